#pragma once
// Still frames of a video file on request. Each open video has one "video-decoder" thread that owns the
// demuxer and the codec; callers only queue requests and wait for answers. Forward stepping (export,
// playback) decodes on without seeking; a jump seeks once and decodes forward to the wanted time. The
// thread keeps the frame answered last and the one read after it, so a repeated or slightly later request
// costs nothing, and it recycles the pixel buffers of frames handed back (two unless asked otherwise).
//
// Times at this interface are seconds; inside, ticks of 100 ns from the video stream's start.
// Thread-safety: every method may be called from any thread; requests are served one at a time in the
// order they were queued. The owner of a `VideoDecoder` (or `PendingVideoDecoder`) joins the thread when
// it drops it; frames handed out stay valid after that.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/sync/cancel_token.h"
#include "platform/media/decoded_video_frame.h"

namespace kestrova::platform {

struct VideoStreamInfo {
  double duration = 0;    // seconds; 0 when the file does not state it
  double frame_rate = 0;  // frames per second; 0 when unknown
  std::uint32_t width = 0, height = 0;
  bool has_audio = false;  // the file carries an audio stream besides
};

// What the thread has done so far (tests and benchmarks read it).
struct VideoDecoderCounters {
  std::uint64_t frames_decoded = 0;   // frames out of the codec
  std::uint64_t seeks = 0;            // demuxer seeks
  std::uint64_t buffers_made = 0;     // pixel buffers allocated rather than reused
  std::uint64_t requests_served = 0;  // requests that reached the frame search
  std::uint64_t frames_converted = 0;  // frames turned into pixels handed over
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  [[nodiscard]] virtual const VideoStreamInfo& info() const = 0;

  // The frame shown at `seconds` (negative or not a number: 0; past a known duration: the last frame).
  // Waits at most 10 s. None on time-out, when the file has no frame there, when the thread has failed,
  // or when `first` or `second` closes first (then the queued request is skipped by the thread, and a
  // seek it started stops decoding at the next frame).
  [[nodiscard]] virtual std::optional<DecodedVideoFrame> request_frame(
      double seconds, const CancelToken* first = nullptr, const CancelToken* second = nullptr) = 0;

  // Queues a forward decode to `seconds` without waiting for it, so that requests from there on are read
  // on without a seek. Skipped when `cancel` has closed by the time the thread reaches it. False when the
  // thread has stopped.
  virtual bool start_stream(double seconds, CancelToken cancel) = 0;

  // Lets go of the cached frames and the spare buffers; the next request seeks again.
  virtual void clear_frames() = 0;

  [[nodiscard]] virtual VideoDecoderCounters counters() const = 0;
};

enum class DecoderWait { Cancelled, Failed };

// A decoder thread that has started but may not have opened its file yet.
class PendingVideoDecoder {
 public:
  virtual ~PendingVideoDecoder() = default;

  // Waits for the stream information, at most until 10 s after the start. Cancelled when `first` or
  // `second` closes first: wait again later. Failed when the file could not be opened, has no video or
  // a zero size, or the time ran out; the pending decoder is spent then.
  [[nodiscard]] virtual std::expected<std::unique_ptr<VideoDecoder>, DecoderWait> wait(
      const CancelToken* first = nullptr, const CancelToken* second = nullptr) = 0;
};

// A part of the stream's picture, in its pixels.
struct FrameRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

enum class DecodeFidelity {
  Exact,  // every frame as the stream codes it
  // For a small picture played forward only: the codec skips its deblocking filter and takes its fast
  // shortcuts, which costs a little sharpness that a downscaled frame does not show, and decodes on one
  // thread, which keeps up with a few frames a tick at less CPU than frame threads.
  Preview,
};

// How a decoder hands its frames over. By default the whole picture at the stream's size; a view that
// shows a small part of it asks for that here, and each frame is cut and scaled in one libswscale pass
// from the stream's own planes.
struct VideoDecoderOptions {
  FramePixels pixels = FramePixels::Bgra;
  // The part to keep, worked out from the stream's size on the decoder's thread; an empty or unset one
  // keeps the whole picture, and one reaching past the picture is clipped to it.
  std::function<FrameRect(std::uint32_t width, std::uint32_t height)> crop;
  std::uint32_t width = 0, height = 0;  // the frames' size; 0: the kept part's own
  DecodeFidelity fidelity = DecodeFidelity::Exact;
  // Handed-back frames whose buffers are kept for later frames (at least 1). A caller that holds several
  // frames at once (the export's queue) asks for that many: a buffer freed and made again costs its zeroing
  // and page faults, a few milliseconds a 1080p frame.
  std::size_t spare_buffers = 2;
};

[[nodiscard]] std::unique_ptr<PendingVideoDecoder> spawn_video_decoder_with(const std::filesystem::path& path,
                                                                            VideoDecoderOptions options);
// `spawn_video_decoder_with` and its wait: none when the file cannot be decoded.
[[nodiscard]] std::unique_ptr<VideoDecoder> open_video_decoder_with(const std::filesystem::path& path,
                                                                    VideoDecoderOptions options);

// Starts the decoder thread for `path` without waiting, handing frames over in `pixels` (I420 lets a
// yuv420p recording go to an encoder unconverted); none when the thread cannot be started.
[[nodiscard]] std::unique_ptr<PendingVideoDecoder> spawn_video_decoder_as(const std::filesystem::path& path,
                                                                          FramePixels pixels);
// `spawn_video_decoder_as` and its wait: none when the file cannot be decoded.
[[nodiscard]] std::unique_ptr<VideoDecoder> open_video_decoder_as(const std::filesystem::path& path,
                                                                  FramePixels pixels);

// The same with BGRA frames.
[[nodiscard]] std::unique_ptr<PendingVideoDecoder> spawn_video_decoder(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<VideoDecoder> open_video_decoder(const std::filesystem::path& path);

}  // namespace kestrova::platform
