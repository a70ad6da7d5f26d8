#pragma once
// The key-click track: one click per key press of the recording, at the moment the press lies on the
// edited output, as interleaved 16-bit stereo at 48 kHz. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/video/project/editor_state.h"
#include "app/video/project/recording_data.h"

namespace kestrova {

// The four decoded press samples of one sound type; a variant that did not decode is empty.
using ClickSamples = std::array<std::optional<std::vector<std::int16_t>>, 4>;

// Output seconds of each key-down event inside [0, duration), in event order. A press maps through the
// first segment (in list order) whose source range holds it; one in no segment is dropped. Without
// segments the output is the source, so a press keeps its time.
[[nodiscard]] std::vector<double> key_press_output_times(const std::vector<KeyboardKeyEvent>& events,
                                                         const std::vector<Segment>& segments,
                                                         double duration);

// The click track over `duration` seconds, or none when the duration is not positive, no press lands in
// it or no sample decoded. The variant of a press depends only on its time in whole milliseconds, so the
// same edit builds the same bytes.
[[nodiscard]] std::optional<std::vector<std::int16_t>> render_keyboard_track(
    const std::vector<KeyboardKeyEvent>& events, const std::vector<Segment>& segments,
    const ClickSamples& samples, double duration);

}  // namespace kestrova
