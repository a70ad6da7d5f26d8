#include "app/windows/recording_control/recording_control_open.h"

#include <shared_mutex>

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/system/notifications.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Calls `changed` after every move or resize of the watched window.
class BoundsWatch : public QObject {
 public:
  BoundsWatch(QWidget& window, std::function<void()> changed)
      : changed_(std::move(changed)), window_(&window) {
    window.installEventFilter(this);
  }
  ~BoundsWatch() override {
    if (window_) window_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
  QPointer<QWidget> window_;
};

}  // namespace

void store_recording_toggle(bool recording_running, bool all_in_one_group, RecordingToggle kind, bool value,
                            const SettingsStore& settings) {
  if (recording_running) return;
  if (all_in_one_group) {
    // The all-in-one bar's switches are its own: without remembering they last as long as the bar, and
    // never become the plain recording defaults.
    {
      std::shared_lock guard(settings.shared->lock);
      if (!settings.shared->config.all_in_one.remember_choices) return;
    }
    update_settings(settings, [&](SettingsConfig& s) {
      AllInOneRecordingChoices& choices = s.all_in_one.recording;
      (kind == RecordingToggle::SystemAudio  ? choices.system_audio
       : kind == RecordingToggle::Microphone ? choices.mic_enabled
                                             : choices.camera_enabled) = value;
    });
    return;
  }
  update_settings(settings, [&](SettingsConfig& s) {
    RecordingSettings& recording = s.recording;
    (kind == RecordingToggle::SystemAudio  ? recording.system_audio
     : kind == RecordingToggle::Microphone ? recording.mic_enabled
                                           : recording.camera.enabled) = value;
  });
}

void finish_recording_control_open(RecordingControlOpening& view, QWidget& window, AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  // The watch holds only the menu step, not the view: it ends with the slot.
  view.bounds_subscription = std::make_unique<BoundsWatch>(window, view.show_pending_device_menu);
  if (!view.camera_on) return;
  auto shown = view.show_camera_preview();
  if (shown) return;
  view.camera_on = false;
  store_recording_toggle(view.recording_running, view.all_in_one_group, RecordingToggle::Camera, false,
                         context.state.settings);
  if (context.notifier)
    show_notification_with_detail(*context.notifier, "Camera preview failed", shown.error());
}

}  // namespace kestrova
