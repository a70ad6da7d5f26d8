#pragma once
// The edited video's encoder: a "video-encoder" thread that owns an H.264 writer (with an AAC stream when
// the export has sound), fed finished BGRA frames and one block of sound in order, so composing the next
// frame overlaps with encoding the one before. The file is a plain one of the muxer its name ends in
// (".mp4", ".m4v", ".mov", ".mkv"; "mp4" for any other name), whole only once `finish` succeeded.
//
// Thread: one producer thread calls the methods; the encoder's thread is joined when the handle is
// dropped, which leaves an unfinished file as it is (the caller deletes it).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "platform/media/decoded_video_frame.h"

namespace kestrova::platform {

struct EncoderConfig {
  std::filesystem::path path;           // created new
  std::uint32_t width = 0, height = 0;  // even, at least 2
  std::uint32_t fps = 30;               // 0 counts as 1
  std::uint32_t bitrate = 0;            // bit/s; at least 100,000 is used
  bool has_audio = false;               // an AAC stream at 128 kbit/s
  FramePixels pixels = FramePixels::Bgra;  // the layout of the frames sent
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // A written frame's buffer handed back for reuse, without waiting; none when none is waiting.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> try_take_buffer() = 0;
  // The next frame (`frame_byte_size(config.pixels, width, height)` bytes in the configured layout, rows
  // from the top), shown for 1/fps s after the one before. Blocks while three commands wait. Errors:
  // "frame is {} bytes, expected {}" (nothing sent), "the encoder stopped".
  [[nodiscard]] virtual std::expected<void, std::string> send_frame(std::vector<std::uint8_t> bgra) = 0;
  // The same for a frame shared read-only (a decoder's): the encoder's thread lets go of it once written,
  // so it crosses threads without a copy.
  [[nodiscard]] virtual std::expected<void, std::string> send_shared_frame(
      std::shared_ptr<const std::vector<std::uint8_t>> frame) = 0;
  // The whole sound (interleaved 16-bit stereo at 48 kHz), starting `first_frame_hold` seconds into the
  // file. An empty block is not sent. Error: "the encoder stopped".
  [[nodiscard]] virtual std::expected<void, std::string> send_audio(std::span<const std::int16_t> samples,
                                                                    double first_frame_hold) = 0;
  // Finishes the file and waits for it (at most 120 s), checking `should_cancel` every 25 ms: cancelled
  // once it says so, else failed with the first failed write, "could not finalize the file: {}", "the
  // encoder did not finish", "the encoder stopped". The thread has ended when it returns, whatever the
  // outcome.
  [[nodiscard]] virtual std::expected<void, JobStop> finish(const std::function<bool()>& should_cancel) = 0;
};

// Starts the encoder thread and waits (at most 30 s) until the file is open. Errors: "could not start the
// encoder: {}", "the encoder did not start", or the writer's own text.
[[nodiscard]] std::expected<std::unique_ptr<VideoEncoder>, std::string> start_video_encoder(
    const EncoderConfig& config);

// The muxer a file name asks for: by its known ending, else "mp4".
[[nodiscard]] const char* muxer_for_path(const std::filesystem::path& path);

}  // namespace kestrova::platform
