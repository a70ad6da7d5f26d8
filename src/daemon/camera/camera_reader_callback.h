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

namespace kestrova {

// A failure the camera reader reports: its code and the system's text for it (may be empty).
struct CameraReaderError {
  std::uint32_t code = 0;
  std::string message;
};
// "{message} (0x{code:08X})", or the code alone when there is no message.
[[nodiscard]] std::string camera_error_text(const CameraReaderError& error);

// Stream flags of one read, with the reader's values.
enum CameraStreamFlags : std::uint32_t {
  kCameraEndOfStream = 0x2,
  kCameraMediaTypeChanged = 0x20,
};

// One sample's data, locked for reading. Destroying it releases the buffer.
class CameraSampleBuffer {
 public:
  virtual ~CameraSampleBuffer() = default;
  // The current length's bytes (the pointer may be null, the length 0).
  [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() = 0;
  [[nodiscard]] virtual std::expected<void, CameraReaderError> unlock() = 0;
};

class CameraSample {
 public:
  virtual ~CameraSample() = default;
  // The sample's data as one contiguous buffer.
  [[nodiscard]] virtual std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError>
  contiguous_buffer() = 0;
};

// The camera worker's queue carries these reader events; the recorder's own commands join them there.
struct CameraWorkerMessage {
  struct Frame {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // empty when there was no sample or no data
    std::int64_t sample_time = 0;                            // 100-nanosecond units, as the reader reports
    std::chrono::steady_clock::time_point arrived_at;        // when the callback began with the sample
  };
  struct Failed {
    std::string message;
  };
  struct EndOfStream {};
  struct Flushed {};
  std::variant<Frame, Failed, EndOfStream, Flushed> value;
};

class CameraReaderCallback {
 public:
  explicit CameraReaderCallback(ChannelSender<CameraWorkerMessage> sender) : sender_(std::move(sender)) {}

  // Posts exactly one message; `status` holds the read's failure, `sample` is null for a sample-less
  // tick. The stream index is not looked at.
  void on_read_sample(const std::expected<void, CameraReaderError>& status, std::uint32_t stream_index,
                      std::uint32_t stream_flags, std::int64_t sample_time, CameraSample* sample);
  void on_flush(std::uint32_t stream_index);
  void on_event(std::uint32_t /*stream_index*/) {}

 private:
  void post(CameraWorkerMessage::Frame frame) const;
  void post_failed(std::string message) const;

  // Any reader thread; a post after the worker's receiving end is gone is dropped.
  ChannelSender<CameraWorkerMessage> sender_;
};

}  // namespace kestrova
