/*
 * Turns key presses into a mixed click track in two passes: key_press_output_times maps each press
 * to its time on the edited output, then render_keyboard_track adds a click sample at each of
 * those times and clamps the sum to 16 bits.
 */
#include "app/video/keyboard_track.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::vector<double> key_press_output_times(const std::vector<KeyboardKeyEvent>& events,
                                           const std::vector<Segment>& segments, double duration) {
  std::vector<double> times;
  for (const auto& event : events) {
    if (event.type != "down") continue;
    const double b = event.timestamp;
    double t = b;  // no segments: the output is the source
    if (!segments.empty()) {
      double sum = 0;
      bool inside = false;
      for (const auto& s : segments) {
        const double v = s.speed ? std::max(*s.speed, 0.01) : 1.0;
        if (s.original_start <= b && b <= s.original_end) {
          // sum is the output length of the segments before this one. After a 4 s segment at speed
          // 2, a press 1 s into a normal-speed segment lands at 4 / 2 + 1 = 3 s.
          t = sum + (b - s.original_start) / v;
          inside = true;
          break;
        }
        sum += (s.original_end - s.original_start) / v;
      }
      if (!inside) t = sum;
    }
    if (t >= 0 && t < duration) times.push_back(t);
  }
  return times;
}

std::optional<std::vector<std::int16_t>> render_keyboard_track(const std::vector<KeyboardKeyEvent>& events,
                                                               const std::vector<Segment>& segments,
                                                               const ClickSamples& samples, double duration) {
  if (!(duration > 0)) return std::nullopt;
  const auto presses = key_press_output_times(events, segments, duration);
  if (presses.empty()) return std::nullopt;
  if (std::ranges::none_of(samples, [](const auto& s) { return s.has_value(); })) return std::nullopt;
  const double frames = std::round(duration * 48'000);
  if (!(frames < 1e10)) return std::nullopt;  // beyond any real recording
  std::vector<float> sum(static_cast<std::size_t>(frames) * 2, 0.0f);
  for (const double t : presses) {
    // The multiplier leaves remainder 1 when divided by 4, so while the product is exact the
    // variant is the millisecond count modulo 4: 1.234 s gives 1234 and variant 2.
    const auto variant =
        static_cast<std::size_t>(std::fmod(std::abs(std::round(t * 1000) * 2654435761.0), 4.0));
    const auto& sample = samples[variant];
    if (!sample) continue;
    // Doubling the rounded frame number keeps the index even, so left and right samples stay
    // paired.
    const auto start = static_cast<std::size_t>(std::round(std::max(t * 48'000, 0.0))) * 2;
    if (start >= sum.size()) continue;
    const std::size_t count = std::min(sample->size(), sum.size() - start);
    for (std::size_t i = 0; i < count; ++i) sum[start + i] += static_cast<float>((*sample)[i]);
  }
  std::vector<std::int16_t> track(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    track[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768.0f, 32767.0f));
  return track;
}

}  // namespace kestrova
