#pragma once
// The pure rules of an audio track: the capture-format check, reading and downmixing samples, and
// placing captured packets on the recording clock (pauses cut out, gaps filled with silence, linear
// resampling to 48 kHz 16-bit stereo). No I/O: what is placed goes to a sink. One thread (a worker's).

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/wire/wire.h"

namespace kestrova {

// A capture device's format in the terms of a WAVEFORMATEX(TENSIBLE), as a device describes it.
struct MixFormat {
  static constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
  enum class SubFormat : std::uint8_t { Pcm, Float, Other };
  std::uint16_t tag = kPcm;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t extra_size = 0;  // bytes after the base record; 22 for an extensible format
  std::uint16_t valid_bits = 0;  // extensible only
  std::uint32_t channel_mask = 0;
  SubFormat sub_format = SubFormat::Pcm;
};

struct CaptureFormat {
  bool extensible = false;
  std::uint32_t channel_mask = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t container_bits = 0;
  std::uint32_t valid_bits = 0;
  std::uint32_t block_align = 0;
  bool is_float = false;
  friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// CONFIGURATION_ERROR for a format the reader cannot take.
[[nodiscard]] std::expected<CaptureFormat, ModuleError> check_capture_format(const MixFormat& mix);

// One sample in [-1, 1]; CAPTURE_ERROR "Captured audio sample is truncated" past the buffer's end.
[[nodiscard]] std::expected<float, ModuleError> read_capture_sample(std::span<const std::uint8_t> buffer,
                                                                    std::uint32_t frame,
                                                                    std::uint32_t channel,
                                                                    const CaptureFormat& format);

// Left and right of one frame with the speaker weights.
[[nodiscard]] std::expected<std::pair<float, float>, ModuleError> downmix_frame_to_stereo(
    std::span<const std::uint8_t> buffer, std::uint32_t frame, const CaptureFormat& format);

// How much of one channel goes to the left and to the right.
struct SpeakerWeights {
  float left, right;
};

// A copy of the shared timeline (100 ns units of the monotonic clock).
struct TimelineCopy {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> open_pause;
  std::vector<std::pair<std::int64_t, std::int64_t>> pauses;
};

struct AudioSegment {
  std::int64_t media_time = 0;
  std::uint32_t first_frame = 0;
  std::uint32_t frame_count = 0;
  friend bool operator==(const AudioSegment&, const AudioSegment&) = default;
};

// The parts of a packet [a, d) of `frames` frames at `rate` that fall inside the recording.
[[nodiscard]] std::vector<AudioSegment> audio_segments(std::int64_t a, std::int64_t d, std::uint32_t frames,
                                                       std::uint32_t rate, const TimelineCopy& timeline);

struct AudioPacketFlags {
  static constexpr std::uint32_t kSilent = 2, kTimestampError = 4;
};

// Where placed audio goes: `frames` stereo 16-bit frames at media time `time`.
using AudioSink = std::function<std::expected<void, ModuleError>(std::span<const std::int16_t> samples,
                                                                 std::uint32_t frames, std::int64_t time)>;

// Puts placed audio on a writer that only appends. The placement leaves gaps of less than one output
// frame unfilled; a writer that places by time would close them, an appending one loses them, and over a
// long recording the track falls short and out of step. So a write whose media time lies past the frames
// appended so far is first preceded by copies of the last frame.
class AppendingAudioSink {
 public:
  using Append = std::function<std::expected<void, ModuleError>(std::span<const std::int16_t> samples,
                                                                std::uint32_t frames)>;
  explicit AppendingAudioSink(Append append) : append_(std::move(append)) {}
  std::expected<void, ModuleError> operator()(std::span<const std::int16_t> samples, std::uint32_t frames,
                                              std::int64_t time);
  [[nodiscard]] std::uint64_t appended() const { return appended_; }

 private:
  Append append_;
  std::uint64_t appended_ = 0;
  std::int16_t last_[2] = {0, 0};
  std::vector<std::int16_t> fill_;
};

// One track's placement state: packets kept before the recording's first frame, the last packet's end,
// the written position. `sink` may be cleared (the writer taken): placing then fails.
class AudioPlacement {
 public:
  static constexpr std::size_t kPendingLimit = 16 * 1024 * 1024;
  static constexpr std::uint32_t kOutputRate = 48000;

  AudioPlacement(CaptureFormat format, AudioSink sink) : format_(format), sink_(std::move(sink)) {}

  // A captured packet: `data` holds frames x block alignment bytes, or nothing for a silent packet.
  std::expected<void, ModuleError> handle_packet(std::span<const std::uint8_t> data, std::uint32_t frames,
                                                 std::int64_t position, std::uint32_t flags,
                                                 const TimelineCopy& timeline);
  std::expected<void, ModuleError> flush_pending(const TimelineCopy& timeline);
  std::expected<void, ModuleError> place_packet(std::span<const std::uint8_t> data, std::uint32_t frames,
                                                std::int64_t position, std::uint32_t flags,
                                                const TimelineCopy& timeline);
  std::expected<void, ModuleError> pad_silence_until(std::int64_t target);
  // Places what is kept and pads to `duration` seconds (no padding for 0, negative or NaN).
  std::expected<void, ModuleError> finish(double duration, const TimelineCopy& timeline);

  // A new device: its format; kept packets and the previous-packet mark are dropped, the written
  // position stays.
  void switch_format(const CaptureFormat& format);
  void drop_sink() { sink_ = nullptr; }

  [[nodiscard]] std::int64_t written() const { return written_; }
  [[nodiscard]] std::size_t pending_bytes() const { return pending_bytes_; }
  [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }
  [[nodiscard]] const CaptureFormat& format() const { return format_; }

 private:
  struct Pending {
    std::vector<std::uint8_t> bytes;
    std::int64_t position = 0;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
  };
  std::expected<void, ModuleError> write_silent(std::uint32_t frames, std::int64_t time);

  CaptureFormat format_;
  AudioSink sink_;
  std::deque<Pending> pending_;
  std::size_t pending_bytes_ = 0;
  std::optional<std::int64_t> previous_end_;
  std::int64_t written_ = 0;
  std::vector<std::int16_t> out_;
  std::vector<std::pair<float, float>> stereo_;  // a segment's frames, mixed
  std::vector<SpeakerWeights> weights_;          // of format_'s channels
};

}  // namespace kestrova
