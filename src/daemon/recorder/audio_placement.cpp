/*
 * Places captured audio packets on the recording's media timeline and converts them to 48 kHz
 * stereo 16-bit samples. Packets that come before the timeline has a start are queued; afterwards
 * each is cut into its unpaused segments, and each segment is padded or trimmed to meet what was
 * already written, then mixed, resampled and handed to the sink. The running end of the written
 * audio, `written_`, ties these steps together, so packets must be handled in capture order and
 * finish comes last. AppendingAudioSink turns timed writes into a gapless stream for a consumer
 * that takes no times.
 */
#include "daemon/recorder/audio_placement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/expected.h"

namespace kestrova {
namespace {

// Times are in units of 100 ns, so this is one second.
constexpr std::int64_t T = 10'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
using Wide = __int128;

// Products of a time and a sample rate can exceed 64 bits; they are computed in 128 bits and
// clamped here instead of wrapping.
std::int64_t sat(Wide v) {
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<std::int64_t>(v);
}

// ceil(x / y) for y > 0.
Wide ceil_div(Wide x, Wide y) {
  // Integer division truncates towards zero, which is already the ceiling for a negative x: -7 / 2
  // is -3. floor_div has to correct that case the other way, to -4.
  return x >= 0 ? (x + y - 1) / y : x / y;
}
Wide floor_div(Wide x, Wide y) {
  return x >= 0 ? x / y : -((-x + y - 1) / y);
}

ModuleError format_error(const char* text) {
  return ModuleError::configuration_error(text);
}

// With no known position the first two channels are left and right, and further ones go quietly to
// both. The weights of several channels can add up to more than 1, which is why mix_frame clamps
// its sums.
SpeakerWeights speaker_weights(std::optional<std::uint32_t> position, std::uint32_t index) {
  if (!position) {
    if (index == 0) return {1, 0};
    if (index == 1) return {0, 1};
    return {0.25f, 0.25f};
  }
  switch (*position) {
    case 0:
      return {1, 0};
    case 1:
      return {0, 1};
    case 2:
      return {0.707f, 0.707f};
    case 3:
      return {0.25f, 0.25f};
    case 4:
    case 9:
      return {0.707f, 0};
    case 5:
    case 10:
      return {0, 0.707f};
    case 8:
      return {0.5f, 0.5f};
    default:
      return {0.35f, 0.35f};
  }
}

// A value in [-1, 1] (clamped) as a signed 16-bit sample, rounded half away from zero.
std::int16_t to_s16(double value) {
  const double scaled = std::round(std::clamp(value, -1.0, 1.0) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// One sample at `p`, which holds its whole container.
float decode_sample(const std::uint8_t* p, const CaptureFormat& format) {
  const unsigned width = (format.container_bits + 7) / 8;
  if (format.is_float) {
    // Bytes are assembled as little-endian, whatever the alignment of `p`. A NaN becomes silence,
    // since it would otherwise spread through the whole mix of the frame.
    std::uint32_t bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24;
    const float v = std::bit_cast<float>(bits);
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -1.0f, 1.0f);
  }
  // 8-bit PCM is unsigned with its middle at 128: 128 gives 0 and 0 gives -1. The wider formats
  // below are signed.
  if (width == 1) return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
  std::uint64_t raw = 0;
  for (unsigned i = 0; i < width; ++i) raw |= std::uint64_t{p[i]} << (8 * i);
  const unsigned shift = 64 - width * 8;
  // The sample's top bit is moved to bit 63 so that the arithmetic shift back copies the sign. For
  // 24 bits the shift is 40, and 0xFFFFFF becomes -1.
  std::int64_t value = static_cast<std::int64_t>(raw << shift) >> shift;  // sign-extended
  // The valid bits sit at the top of the container. With 24 valid bits in 32, the low 8 are
  // dropped and the scale is 2^23.
  value >>= (format.container_bits - format.valid_bits);
  const double scale = std::ldexp(1.0, static_cast<int>(format.valid_bits) - 1);
  return static_cast<float>(std::clamp(static_cast<double>(value) / scale, -1.0, 1.0));
}

// The speaker weights of every channel of `format`, in channel order.
std::vector<SpeakerWeights> channel_weights(const CaptureFormat& format) {
  // The mask is trusted only when it names at least as many positions as there are channels;
  // otherwise all channels fall back to their index.
  const bool positioned =
      format.extensible && static_cast<std::uint32_t>(std::popcount(format.channel_mask)) >= format.channels;
  std::vector<SpeakerWeights> out;
  out.reserve(format.channels);
  std::uint32_t mask = format.channel_mask;
  for (std::uint32_t i = 0; i < format.channels; ++i) {
    std::optional<std::uint32_t> position;
    if (positioned) {
      // Channels take the mask's set bits from the lowest up. With four channels and mask 0x33 the
      // positions are 0, 1, 4 and 5.
      position = static_cast<std::uint32_t>(std::countr_zero(mask));
      mask &= mask - 1;
    }
    out.push_back(speaker_weights(position, i));
  }
  return out;
}

// Left and right of one frame at `p` with the channels' weights.
std::pair<float, float> mix_frame(const std::uint8_t* p, const CaptureFormat& format,
                                  std::span<const SpeakerWeights> weights) {
  // Mono goes to both sides at full level; by the weights for index 0 it would be heard on the
  // left only.
  if (format.channels == 1) {
    const float v = decode_sample(p, format);
    return {v, v};
  }
  const std::uint32_t stride = format.block_align / format.channels;
  float left = 0, right = 0;
  for (std::uint32_t i = 0; i < format.channels; ++i) {
    const float v = decode_sample(p + std::size_t{i} * stride, format);
    left += v * weights[i].left;
    right += v * weights[i].right;
  }
  return {std::clamp(left, -1.0f, 1.0f), std::clamp(right, -1.0f, 1.0f)};
}

}  // namespace

// Later code divides by the channel count and reads whole containers without checking again, so a
// CaptureFormat should come from here. The zero test comes first because the alignment tests
// divide by `channels`.
std::expected<CaptureFormat, ModuleError> check_capture_format(const MixFormat& mix) {
  if (mix.sample_rate == 0 || mix.channels == 0 || mix.block_align == 0) {
    return std::unexpected(format_error("Audio device reported an invalid capture format"));
  }
  CaptureFormat f;
  f.sample_rate = mix.sample_rate;
  f.channels = mix.channels;
  f.block_align = mix.block_align;
  f.container_bits = mix.bits_per_sample;
  if (mix.tag == MixFormat::kPcm || mix.tag == MixFormat::kFloat) {
    f.valid_bits = f.container_bits;
    f.is_float = mix.tag == MixFormat::kFloat;
  } else if (mix.tag == MixFormat::kExtensible && mix.extra_size >= 22 &&
             mix.sub_format != MixFormat::SubFormat::Other) {
    f.extensible = true;
    f.is_float = mix.sub_format == MixFormat::SubFormat::Float;
    // A valid-bit count of 0 is read as the full container width.
    f.valid_bits = mix.valid_bits != 0 ? mix.valid_bits : f.container_bits;
    f.channel_mask = mix.channel_mask;
  } else {
    return std::unexpected(format_error("Audio device uses an unsupported capture sample format"));
  }
  if (f.is_float && f.container_bits != 32) {
    return std::unexpected(format_error("Audio device uses an unsupported floating-point format"));
  }
  if (!f.is_float && f.container_bits != 8 && f.container_bits != 16 && f.container_bits != 24 &&
      f.container_bits != 32) {
    return std::unexpected(format_error("Audio device uses an unsupported PCM sample width"));
  }
  if (f.valid_bits == 0 || f.valid_bits > f.container_bits) {
    return std::unexpected(format_error("Audio device reported invalid sample precision"));
  }
  if (f.block_align % f.channels != 0) {
    return std::unexpected(format_error("Audio device reported invalid channel alignment"));
  }
  // Each channel's slot may be wider than its sample, but not narrower, or the last channel would
  // be read past the frame.
  if (f.block_align / f.channels < (f.container_bits + 7) / 8) {
    return std::unexpected(format_error("Audio device reported invalid sample alignment"));
  }
  return f;
}

std::expected<float, ModuleError> read_capture_sample(std::span<const std::uint8_t> buffer,
                                                      std::uint32_t frame, std::uint32_t channel,
                                                      const CaptureFormat& format) {
  const std::uint64_t stride = format.channels ? format.block_align / format.channels : 0;
  const std::uint64_t width = (format.container_bits + 7) / 8;
  // 64-bit operands of at most 32 bits each: the sums cannot wrap.
  const std::uint64_t offset = std::uint64_t{frame} * format.block_align + std::uint64_t{channel} * stride;
  if (offset + width > buffer.size()) {
    return std::unexpected(ModuleError::capture_error("Captured audio sample is truncated"));
  }
  return decode_sample(buffer.data() + offset, format);
}

std::expected<std::pair<float, float>, ModuleError> downmix_frame_to_stereo(
    std::span<const std::uint8_t> buffer, std::uint32_t frame, const CaptureFormat& format) {
  // Every channel's sample of the frame must be there (the last one ends the frame's samples).
  if (auto last = read_capture_sample(buffer, frame, format.channels - 1, format); !last) {
    return std::unexpected(last.error());
  }
  const std::vector<SpeakerWeights> weights = channel_weights(format);
  return mix_frame(buffer.data() + std::uint64_t{frame} * format.block_align, format, weights);
}

// Take 480 frames at 48 kHz over [0, 100000), a start of 0 and a pause of [20000, 50000). The
// result is frames 0-96 at media time 0 and frames 240-480 at media time 20000, so the pause
// leaves no gap in the output.
std::vector<AudioSegment> audio_segments(std::int64_t a, std::int64_t d, std::uint32_t frames,
                                         std::uint32_t rate, const TimelineCopy& timeline) {
  std::vector<AudioSegment> out;
  if (!timeline.start || *timeline.start >= d) return out;
  const std::int64_t s = *timeline.start;
  const Wide rate_nz = std::max<std::uint32_t>(rate, 1);
  std::vector<std::pair<std::int64_t, std::int64_t>> pauses = timeline.pauses;
  // A pause still running has no end yet, so it cuts everything after its beginning.
  if (timeline.open_pause) pauses.emplace_back(*timeline.open_pause, kMax);
  std::stable_sort(pauses.begin(), pauses.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });

  // The active ranges: [max(a, s), d) with every pause cut out.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t l = std::max(a, s);
  for (const auto& [ps, pe] : pauses) {
    if (l >= d) break;
    if (pe <= l || ps >= d) continue;
    if (ps > l) ranges.emplace_back(l, ps);
    // Taking the larger end merges overlapping pauses, so no range is given out twice.
    l = std::max(l, pe);
  }
  if (l < d) ranges.emplace_back(l, d);

  for (const auto& [lo, hi] : ranges) {
    // The first frame rounds up and the end rounds down, so a frame that straddles the edge of a
    // pause is left out.
    const Wide f = lo <= a ? 0 : ceil_div((Wide{lo} - a) * rate, T);
    // A range that reaches the packet's end takes its last frame too: d is rounded down, and the frame
    // count from it would drop one frame of every packet whose length is no whole number of 100 ns.
    const Wide e = hi >= d ? Wide{frames} : std::min<Wide>(frames, floor_div((Wide{hi} - a) * rate, T));
    if (f >= e) continue;
    const std::int64_t t = sat(Wide{a} + f * T / rate_nz);
    Wide paused = 0;
    for (const auto& [ps, pe] : pauses) {
      if (ps >= t) continue;
      paused += Wide{std::min(t, pe)} - std::max(ps, s);
    }
    AudioSegment seg;
    seg.media_time = std::max<std::int64_t>(sat(Wide{t} - s - paused), 0);
    seg.first_frame = static_cast<std::uint32_t>(f);
    seg.frame_count = static_cast<std::uint32_t>(e - f);
    out.push_back(seg);
  }
  return out;
}

// Without a start no media time can be worked out, so the packet is copied, as `data` is only
// borrowed. Once the start is known, the queue is placed ahead of the current packet to keep
// capture order.
std::expected<void, ModuleError> AudioPlacement::handle_packet(std::span<const std::uint8_t> data,
                                                               std::uint32_t frames, std::int64_t position,
                                                               std::uint32_t flags,
                                                               const TimelineCopy& timeline) {
  if (!timeline.start) {
    Pending p;
    p.position = position;
    p.frames = frames;
    p.flags = flags;
    // A silent packet is kept as its frame count and position only; its data is not looked at.
    if (!(flags & AudioPacketFlags::kSilent)) {
      const std::uint64_t size = std::uint64_t{frames} * format_.block_align;
      if (data.size() < size) {
        return std::unexpected(ModuleError::capture_error("Captured audio packet is invalid"));
      }
      p.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    }
    pending_bytes_ += p.bytes.size();
    pending_.push_back(std::move(p));
    // The oldest packets go first. The new packet is already in the queue, so one larger than the
    // limit by itself is dropped as well.
    while (pending_bytes_ > kPendingLimit && !pending_.empty()) {
      pending_bytes_ -= pending_.front().bytes.size();
      pending_.pop_front();
    }
    return {};
  }
  if (auto flushed = flush_pending(timeline); !flushed) return flushed;
  return place_packet(data, frames, position, flags, timeline);
}

std::expected<void, ModuleError> AudioPlacement::flush_pending(const TimelineCopy& timeline) {
  // The queue is emptied before anything is placed, so a failure part-way does not lead to packets
  // being placed twice.
  std::deque<Pending> kept = std::move(pending_);
  pending_.clear();
  pending_bytes_ = 0;
  for (const Pending& p : kept) {
    if (auto placed = place_packet(p.bytes, p.frames, p.position, p.flags, timeline); !placed) return placed;
  }
  return {};
}

std::expected<void, ModuleError> AudioPlacement::place_packet(std::span<const std::uint8_t> data,
                                                              std::uint32_t frames, std::int64_t position,
                                                              std::uint32_t flags,
                                                              const TimelineCopy& timeline) {
  const std::uint32_t rate = format_.sample_rate;
  const Wide rate_nz = std::max<std::uint32_t>(rate, 1);
  std::int64_t a = position;
  // A packet whose timestamp is marked wrong is taken to follow directly on the one before. With
  // no earlier packet its own position has to do.
  if ((flags & AudioPacketFlags::kTimestampError) && previous_end_) a = *previous_end_;
  const std::int64_t d = sat(Wide{a} + Wide{frames} * T / rate_nz);
  // Updated even when the packet yields no segment, for instance inside a pause, so that a
  // following packet with a bad timestamp still lines up.
  previous_end_ = d;

  for (AudioSegment seg : audio_segments(a, d, frames, rate, timeline)) {
    if (written_ < seg.media_time) RETURN_IF_ERROR(pad_silence_until(seg.media_time));
    // Audio that overlaps what is already written loses its leading frames. With written_ at 30000
    // and a segment at 20000, 48 frames go at 48 kHz and the segment moves to 30000. Rounding up
    // keeps the rest from starting too early.
    if (seg.media_time < written_) {
      const Wide k = std::min<Wide>(ceil_div((Wide{written_} - seg.media_time) * rate, T), seg.frame_count);
      seg.first_frame += static_cast<std::uint32_t>(k);
      seg.frame_count -= static_cast<std::uint32_t>(k);
      seg.media_time = sat(Wide{seg.media_time} + k * T / rate_nz);
    }
    if (seg.frame_count == 0) continue;
    // Rounded to the nearest output frame: 441 frames at 44.1 kHz become 480. At high rates a tiny
    // segment can round to 0, as one frame at 192 kHz does, and is skipped.
    const Wide n_wide =
        std::min<Wide>((Wide{seg.frame_count} * kOutputRate + rate / 2) / rate_nz, 4'294'967'295);
    const auto n = static_cast<std::uint32_t>(n_wide);
    if (n == 0) continue;
    if (!sink_) return std::unexpected(ModuleError::capture_error("Audio encoder is unavailable"));
    if (flags & AudioPacketFlags::kSilent) {
      RETURN_IF_ERROR(write_silent(n, seg.media_time));
    } else {
      const std::uint64_t bytes = std::uint64_t{seg.frame_count} * format_.block_align;
      if (data.empty() || bytes > 4'294'967'295u) {
        return std::unexpected(ModuleError::capture_error("Captured audio packet is invalid"));
      }
      const std::uint64_t offset = std::uint64_t{seg.first_frame} * format_.block_align;
      // Checked before subspan, whose behaviour is undefined for an offset beyond the data.
      if (offset > data.size()) {
        return std::unexpected(ModuleError::capture_error("Captured audio sample is truncated"));
      }
      const auto part = data.subspan(static_cast<std::size_t>(offset));
      const std::uint32_t count = seg.frame_count;
      // Each source frame is mixed once, then interpolated from: the resampler reads most frames twice.
      RETURN_IF_ERROR(read_capture_sample(part, count - 1, format_.channels - 1, format_));
      // The weights are kept between packets. The size alone would not reveal a new format with
      // the same channel count, so switch_format clears them.
      if (weights_.size() != format_.channels) weights_ = channel_weights(format_);
      stereo_.resize(std::size_t{count});
      for (std::uint32_t j = 0; j < count; ++j) {
        stereo_[j] = mix_frame(part.data() + std::size_t{j} * format_.block_align, format_, weights_);
      }
      out_.resize(std::size_t{n} * 2);
      if (n == count) {
        // At 48 kHz every output frame lands on a source frame: nothing to interpolate.
        for (std::uint32_t i = 0; i < n; ++i) {
          out_[std::size_t{i} * 2] = to_s16(stereo_[i].first);
          out_[std::size_t{i} * 2 + 1] = to_s16(stereo_[i].second);
        }
      } else {
        for (std::uint32_t i = 0; i < n; ++i) {
          // The first and last output frames land exactly on the first and last source frames: for
          // 441 in and 480 out, i = 479 gives 440. The guard avoids dividing by n - 1 = 0.
          const double p = (count == 1 || n == 1) ? 0.0 : double(i) * double(count - 1) / double(n - 1);
          const auto j = static_cast<std::uint32_t>(std::floor(p));
          const auto v0 = stereo_[j];
          const auto v1 = stereo_[std::min(j + 1, count - 1)];
          const double frac = p - j;
          out_[std::size_t{i} * 2] = to_s16(v0.first + (v1.first - v0.first) * frac);
          out_[std::size_t{i} * 2 + 1] = to_s16(v0.second + (v1.second - v0.second) * frac);
        }
      }
      RETURN_IF_ERROR(sink_(out_, n, seg.media_time));
    }
    // Advanced by the frames really written, not by the segment's source length, so rounding shows
    // up as a small gap or overlap that the next segment corrects.
    written_ = sat(Wide{seg.media_time} + Wide{n} * T / kOutputRate);
  }
  return {};
}

std::expected<void, ModuleError> AudioPlacement::pad_silence_until(std::int64_t target) {
  while (written_ < target) {
    const Wide gap = (Wide{target} - written_) * kOutputRate;
    // Less than one output frame is missing, so the gap is left open. A frame lasts about 208.3
    // units: a gap of 208 stops here, one of 209 writes a frame.
    if (gap <= T - 1) break;
    // Long gaps are written in blocks of at most 4096 frames, which bounds the buffer.
    const auto n = static_cast<std::uint32_t>(std::min<Wide>(gap / T, 4096));
    if (!sink_) return std::unexpected(ModuleError::capture_error("Audio encoder is unavailable"));
    RETURN_IF_ERROR(write_silent(n, written_));
    written_ = sat(Wide{written_} + Wide{n} * T / kOutputRate);
  }
  return {};
}

// The caller must have checked `sink_` already. Each frame takes 4 bytes, two samples of 16 bits,
// and their total must fit 32 bits.
std::expected<void, ModuleError> AudioPlacement::write_silent(std::uint32_t frames, std::int64_t time) {
  if (std::uint64_t{frames} * 4 > 4'294'967'295u) {
    return std::unexpected(ModuleError::capture_error("Silent audio packet is too large"));
  }
  out_.assign(std::size_t{frames} * 2, 0);
  return sink_(out_, frames, time);
}

// Queued packets are placed before the padding, which would otherwise move written_ past them and
// have them trimmed. A duration that is not finite or not positive adds no silence, and audio
// already beyond the end is not cut.
std::expected<void, ModuleError> AudioPlacement::finish(double duration, const TimelineCopy& timeline) {
  RETURN_IF_ERROR(flush_pending(timeline));
  std::int64_t end = 0;
  if (std::isfinite(duration) && duration > 0) {
    const double ticks = std::round(duration * double(T));
    // The cast would be undefined for a value beyond 64 bits, so very long durations are capped
    // first.
    end = ticks >= 9.2e18 ? kMax : static_cast<std::int64_t>(ticks);
  }
  return pad_silence_until(end);
}

std::expected<void, ModuleError> AppendingAudioSink::operator()(std::span<const std::int16_t> samples,
                                                                std::uint32_t frames, std::int64_t time) {
  // The output frame this write starts on, rounded to the nearest.
  const Wide at = time <= 0 ? 0 : (Wide{time} * AudioPlacement::kOutputRate + T / 2) / T;
  // A gap is filled by holding the last sample pair, which avoids a jump in level. A write that
  // starts at or before the appended end is simply added after it, with nothing removed.
  while (at > Wide{appended_}) {
    const auto n = static_cast<std::uint32_t>(std::min<Wide>(at - Wide{appended_}, 4096));
    fill_.resize(std::size_t{n} * 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      fill_[std::size_t{i} * 2] = last_[0];
      fill_[std::size_t{i} * 2 + 1] = last_[1];
    }
    RETURN_IF_ERROR(append_(fill_, n));
    appended_ += n;
  }
  if (frames == 0) return {};
  RETURN_IF_ERROR(append_(samples, frames));
  appended_ += frames;
  // Remembered only after a successful append, as the level that the next gap holds.
  last_[0] = samples[std::size_t{frames} * 2 - 2];
  last_[1] = samples[std::size_t{frames} * 2 - 1];
  return {};
}

// Queued bytes are laid out in the old format and could not be decoded with the new one, so they
// are discarded. written_ is left alone: the output timeline carries on across the switch.
void AudioPlacement::switch_format(const CaptureFormat& format) {
  format_ = format;
  weights_.clear();
  pending_.clear();
  pending_bytes_ = 0;
  previous_end_.reset();
}

}  // namespace kestrova
