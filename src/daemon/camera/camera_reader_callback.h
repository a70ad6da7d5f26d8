#pragma once
// The camera reader's callback: turns each completed read and each completed flush into one message on
// the camera worker's queue, and does nothing else. The reader may call it on any of its threads; it
// takes no lock of ours beyond the queue's own, and copies the pixels before it returns, so the reader's
// buffer is unlocked and released by then.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/sync/channel.h"
#include "common/wire/wire.h"
#include "daemon/tracks/recording_publish.h"
#include "daemon/tracks/recording_tracks.h"
#include "platform/camera/camera_reader.h"

namespace kestrova {

using platform::CameraEndOfStream;
using platform::CameraMediaTypeChanged;
using platform::CameraReaderError;
using platform::CameraSample;
using platform::CameraSampleBuffer;

// "{message} (0x{code:08X})", or the code alone when there is no message.
[[nodiscard]] std::string camera_error_text(const CameraReaderError& error);

// The camera worker's one queue: the recorder's commands, each with its own reply channel, and the
// reader's events.
struct CameraWorkerMessage {
  using Reply = ChannelSender<std::expected<void, ModuleError>>;
  struct Synchronize {
    Reply reply;
    SyncAnchor anchor;
  };
  struct Pause {
    Reply reply;
  };
  struct Resume {
    Reply reply;
  };
  struct SetEnabled {
    Reply reply;
    bool enabled = true;
  };
  struct Stop {
    ChannelSender<std::expected<std::vector<RecordingAsset>, ModuleError>> reply;
  };
  struct Shutdown {
    Reply reply;
  };
  struct Frame {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // empty when there was no sample or no data
    std::int64_t sample_time = 0;                            // 100-nanosecond units, as the reader reports
    std::chrono::steady_clock::time_point arrived_at;        // when the callback began with the sample
  };
  struct ReadFailed {
    std::string message;
  };
  struct StreamEnded {};
  struct Flushed {};
  std::variant<Synchronize, Pause, Resume, SetEnabled, Stop, Shutdown, Frame, ReadFailed, StreamEnded,
               Flushed>
      value;
};

class CameraReaderCallback final : public platform::CameraReaderSink {
 public:
  explicit CameraReaderCallback(ChannelSender<CameraWorkerMessage> sender) : sender_(std::move(sender)) {}

  // Posts exactly one message; `status` holds the read's failure, `sample` is null for a sample-less
  // tick. The stream index is not looked at.
  void on_read_sample(const std::expected<void, CameraReaderError>& status, std::uint32_t stream_index,
                      std::uint32_t stream_flags, std::int64_t sample_time, CameraSample* sample) override;
  void on_flush(std::uint32_t stream_index) override;
  void on_event(std::uint32_t /*stream_index*/) {}

 private:
  void post(CameraWorkerMessage::Frame frame) const;
  void post_failed(std::string message) const;

  // Any reader thread; a post after the worker's receiving end is gone is dropped.
  ChannelSender<CameraWorkerMessage> sender_;
};

}  // namespace kestrova
