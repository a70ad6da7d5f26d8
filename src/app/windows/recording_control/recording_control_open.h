#pragma once
// The recording control window's steps right after it opens: its pending device menu follows every change
// of the window's bounds, and a camera that is switched on gets its preview; a preview that fails switches
// the camera off (also in the settings, unless a recording runs) and says why. The window stays open.
//
// Main thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QWidget;

namespace kestrova {

struct AppContext;
struct SettingsStore;

enum class RecordingToggle : std::uint8_t { SystemAudio = 0, Microphone = 1, Camera = 2 };

// Writes `value` into the stored switch of `kind`: with `all_in_one_group` the all-in-one bar's remembered
// choices, and only when the settings remember them; else the recording settings. Nothing while a
// recording runs (its choices are fixed until it ends).
void store_recording_toggle(bool recording_running, bool all_in_one_group, RecordingToggle kind, bool value,
                            const SettingsStore& settings);

// What the step reads and changes of the recording control's view.
struct RecordingControlOpening {
  bool camera_on = false;
  bool recording_running = false;
  bool all_in_one_group = false;
  // The view's subscription slot: storing a new one ends the one held before.
  std::unique_ptr<QObject> bounds_subscription;
  std::function<void()> show_pending_device_menu;
  std::function<std::expected<void, std::string>()> show_camera_preview;
};

void finish_recording_control_open(RecordingControlOpening& view, QWidget& window, AppContext& context);

}  // namespace kestrova
