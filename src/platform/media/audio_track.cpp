/*
 * Works out which part of a clip is used, where it goes on the track, and how it sounds at another
 * speed. Times in seconds become whole 48 kHz frames and then sample counts, two per frame, so a
 * range does not start between left and right. The stretch changes length while keeping pitch: it
 * lays overlapping blocks of the source at a fixed spacing in the output and shifts each a little
 * to where its waveform continues the block before.
 */
#include "platform/media/audio_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace kestrova::platform {
namespace {

// round(max(seconds, 0) × 48,000) frames; not a number is 0, beyond the range saturates.
std::uint64_t frames_of(double seconds) {
  // Written as a negated test so that not a number, for which every comparison is false, ends up
  // here too.
  if (!(seconds > 0)) return 0;
  const double frames = std::round(seconds * kPcmRate);
  // As a double this literal is 2 to the 64th, the first value that does not fit; converting it
  // would be undefined.
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Frames to samples without wrapping past what a size holds.
std::size_t samples_of(std::uint64_t frames) {
  constexpr std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 2;
  return static_cast<std::size_t>(std::min(frames, limit)) * 2;
}

std::int64_t dot_scalar(const std::int16_t* a, const std::int16_t* b, std::size_t n) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::int64_t{a[i]} * b[i];
  return sum;
}

// The same sum, 8 products at a time: each product fits 32 bits, the sums are kept in 64.
__attribute__((target("avx2"))) std::int64_t dot_avx2(const std::int16_t* a, const std::int16_t* b,
                                                      std::size_t n) {
  __m256i sum = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i y = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const __m256i p = _mm256_mullo_epi32(x, y);
    // Widened before adding: two products of -32768 by -32768 already sum to 2 to the 31st, too
    // much for a signed 32-bit lane.
    sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(p)));
    sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(p, 1)));
  }
  alignas(32) std::int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  // The scalar loop adds the up to seven products that do not fill a vector.
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + dot_scalar(a + i, b + i, n - i);
}

using DotFunction = std::int64_t (*)(const std::int16_t*, const std::int16_t*, std::size_t);

DotFunction dot_for(StretchPath path) {
  // Both functions give the same exact integer sum, so the choice affects speed and not the sound.
  if (path == StretchPath::Best && __builtin_cpu_supports("avx2")) return &dot_avx2;
  return &dot_scalar;
}

}  // namespace

std::pair<std::size_t, std::size_t> clip_source_range(const TrackTiming& timing, std::size_t length) {
  const std::uint64_t total = length / 2;
  const std::uint64_t first = std::min(frames_of(timing.trim_start), total);
  const double kept = std::max(std::isnan(timing.original_duration) ? 0.0 : timing.original_duration, 0.0) -
                      (std::isnan(timing.trim_end) ? 0.0 : timing.trim_end);
  // With 10 s of sound, trim_start 1 and trim_end 2, frames 48,000 to 384,000 are kept, returned
  // as samples 96,000 to 768,000. Trims that overlap give an empty range, since the end cannot
  // fall below the start.
  const std::uint64_t end = std::clamp(frames_of(kept), first, total);
  return {samples_of(first), samples_of(end)};
}

std::pair<std::size_t, std::size_t> clip_placement(double start_time, double end_time,
                                                   std::size_t available) {
  const std::size_t start = samples_of(frames_of(start_time));
  const std::size_t end = samples_of(frames_of(end_time));
  // An end of zero, which negative and not-a-number times also become, means no end: all available
  // samples play.
  if (end == 0) return {start, available};
  const std::size_t first = std::min(end, start);
  // Returns a start and a count. From 2 s to 5 s that is 192,000 and at most 288,000; a start
  // after the end gives a count of 0.
  return {first, std::min(end - first, available)};
}

std::vector<std::int16_t> time_stretch(std::span<const std::int16_t> samples, double speed,
                                       StretchPath path) {
  const std::size_t frames = samples.size() / 2;
  if (frames == 0) return {samples.begin(), samples.end()};
  const double s = std::isnan(speed) ? 1.0 : std::clamp(speed, 0.05, 20.0);
  if (std::abs(s - 1.0) <= std::numeric_limits<double>::epsilon()) return {samples.begin(), samples.end()};

  const DotFunction dot = dot_for(path);
  const std::int64_t total = static_cast<std::int64_t>(frames);
  const std::int64_t block = std::min<std::int64_t>(total, 1024);
  const std::int64_t overlap = std::min<std::int64_t>(block - 1, 768);
  // From 1,024 frames up, blocks of 1,024 overlap by 768 and start every 256. Shorter input
  // shrinks the block; a single frame gives block 1, overlap 0 and hop 1, so the loop below still
  // advances.
  const std::int64_t hop = block - overlap;
  constexpr std::int64_t kRadius = 480;
  const std::int64_t out_frames = std::max<std::int64_t>(std::llround(static_cast<double>(total) / s), 1);
  std::vector<float> sum(static_cast<std::size_t>(out_frames) * 2, 0.0f);
  std::vector<float> weight(static_cast<std::size_t>(out_frames), 0.0f);
  const std::int16_t* src = samples.data();

  std::int64_t previous = -1;
  for (std::int64_t t = 0; t < out_frames; t += hop) {
    // The source position that matches output frame t by speed alone: at speed 2, t = 256 gives
    // 512.
    const std::int64_t nominal = std::llround(static_cast<double>(t) * s);
    if (nominal >= total) break;
    std::int64_t at = nominal;
    if (previous >= 0) {
      const std::int64_t follow = std::min(total - 1, std::max(nominal, previous));
      // The sound that followed the previous block's first hop, which this block will overlap in
      // the output. A good position in the source resembles it.
      const std::int16_t* reference = src + (previous + hop) * 2;
      const std::size_t window = static_cast<std::size_t>(overlap) * 2;
      // The range tests come first because the silence test reads the reference window. A silent
      // reference would score every position alike, so no search is made.
      const bool usable = block > 1 && previous + block <= total && nominal + overlap <= total &&
                          std::any_of(reference, reference + window, [](std::int16_t v) { return v != 0; });
      if (!usable) {
        at = follow;
      } else {
        std::int64_t lowest = std::max<std::int64_t>(nominal - kRadius, 0);
        // When speeding up, the search does not go back before the previous block, so the source
        // is not replayed.
        if (s >= 1) lowest = std::max(lowest, previous);
        const std::int64_t highest = std::min(nominal + kRadius, total - overlap);
        if (highest < lowest) {
          at = s >= 1 ? follow : std::min(total - 1, nominal);
        } else {
          std::int64_t best = std::clamp(nominal, lowest, highest);
          double best_score = -std::numeric_limits<double>::infinity();
          std::int64_t energy = 0;
          for (std::size_t i = 0; i < window; ++i)
            energy += std::int64_t{src[lowest * 2 + i]} * src[lowest * 2 + i];
          for (std::int64_t m = lowest; m <= highest; ++m) {
            if (m > lowest) {
              // Slide the window one frame: the frame that left out, the one that came in.
              for (std::int64_t k : {(m - 1) * 2, (m - 1) * 2 + 1}) energy -= std::int64_t{src[k]} * src[k];
              for (std::int64_t k : {(m + overlap - 1) * 2, (m + overlap - 1) * 2 + 1})
                energy += std::int64_t{src[k]} * src[k];
            }
            // A silent window has no energy to divide by. If all are silent, the position nearest
            // to the nominal one stays.
            if (energy <= 0) continue;
            // Dividing by the root of the window's energy keeps a loud passage from winning by
            // loudness alone. The reference's own energy is the same for all positions and is left
            // out.
            const double score = static_cast<double>(dot(reference, src + m * 2, window)) /
                                 std::sqrt(static_cast<double>(energy));
            // Equal scores go to the position closer to the nominal one, which keeps the timing
            // steady.
            if (score > best_score ||
                (score == best_score && std::abs(m - nominal) < std::abs(best - nominal))) {
              best_score = score;
              best = m;
            }
          }
          at = best;
        }
      }
    }
    const std::int64_t length = std::min({total - at, block, out_frames - t});
    for (std::int64_t i = 0; i < length; ++i) {
      // A Hann window: 0 at both ends and 1 in the middle, so blocks fade into each other. A
      // length of 1 would divide by zero and gets full weight.
      const float g =
          length >= 2
              ? 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / static_cast<float>(length - 1))
              : 1.0f;
      const auto o = static_cast<std::size_t>(t + i);
      sum[o * 2] += g * src[(at + i) * 2];
      sum[o * 2 + 1] += g * src[(at + i) * 2 + 1];
      weight[o] += g;
    }
    previous = at;
  }

  std::vector<std::int16_t> out(sum.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Dividing by the summed window weights evens out the level where few or many blocks overlap.
    // The floor avoids a division by zero at frames with no weight, which come out silent.
    const float v = sum[i] / std::max(weight[i / 2], 0.0001f);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
  return out;
}

}  // namespace kestrova::platform
