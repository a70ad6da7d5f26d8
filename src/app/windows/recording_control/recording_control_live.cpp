// The recording toolbar's live controls: pause, system audio, microphone and camera while recording,
// the camera preview, and the calls from outside the view.

#include "app/windows/recording_control/recording_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <QPointer>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/naming/naming_pattern.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_services.h"
#include "app/system/media_permissions.h"
#include "app/system/notifications.h"
#include "app/ui/menu_host.h"
#include "app/ui/message_dialog.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/video/auto_zoom.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "common/expected.h"
#include "common/sync/thread_check.h"
#include "platform/clock/local_time.h"

namespace kestrova {

// ---- live controls ----

void RecordingControl::run_daemon_call(
    std::move_only_function<std::expected<void, DaemonError>(DaemonClient&)> call,
    std::move_only_function<void(std::expected<void, DaemonError>)> then) {
  // Busy goes up on the calling thread before the job is queued, so the toggles that test busy_
  // refuse a second change until this answer is back.
  set_busy(true);
  run_in_background([daemon = context_.state.daemon, self = QPointer<RecordingControl>(this),
                     call = std::move(call), then = std::move(then)]() mutable {
    auto answer = call(*daemon);
    post_to_main_thread([self, answer = std::move(answer), then = std::move(then)]() mutable {
      // The toolbar may be gone when the answer arrives. Then the continuation is dropped without
      // being called, which is why the ones below can capture a plain this.
      if (!self) return;
      self->set_busy(false);
      then(std::move(answer));
    });
  });
}

void RecordingControl::toggle_pause() {
  if (busy_) return;
  const RecordingState state = recording_state();
  if (state == RecordingState::Idle) {
    render();
    return;
  }
  // Idle is already ruled out, so whatever is not Recording counts as paused and asks the daemon
  // to resume.
  const bool pausing = state == RecordingState::Recording;
  run_daemon_call(
      [pausing](DaemonClient& daemon) {
        return daemon.screen_recorder_call(pausing ? "pause" : "resume", std::nullopt);
      },
      [this, pausing](std::expected<void, DaemonError> answer) {
        if (!answer) {
          fmt::print(stderr, "[recorder] {} failed: {}\n", pausing ? "pause" : "resume",
                     answer.error().display());
        } else if (pausing) {
          (void)exchange_recording_state(RecordingState::Paused);
          // An open pause is only a start mark. elapsed() subtracts it as it grows, and the resume
          // below turns it into a fixed amount.
          paused_at_ = clock_();
        } else {
          (void)exchange_recording_state(RecordingState::Recording);
          // Paused at 10 s and resumed at 14 s adds 4 s to the total, so at 20 s elapsed() gives
          // 16 s. The exchange empties the mark, otherwise the same pause would be subtracted
          // twice.
          if (paused_at_) paused_total_ += clock_() - *std::exchange(paused_at_, std::nullopt);
        }
        render();
      });
}

void RecordingControl::toggle_system_audio() {
  if (countdown_active_ || busy_) return;
  const bool value = !choices_.system_audio;
  // Both paths end in this one step: at once when nothing is recorded, and only after the daemon
  // agreed when a recording runs. A refused change therefore leaves the choice and the button as
  // they were.
  auto apply = [this, value] {
    choices_.system_audio = value;
    persist(RecordingToggle::SystemAudio, value);
    render();
  };
  if (!recording_) {
    apply();
    return;
  }
  run_daemon_call([value](DaemonClient& daemon) { return daemon.recorder_toggle("setSystemAudio", value); },
                  [this, apply](std::expected<void, DaemonError> answer) {
                    if (!answer) {
                      notify("Recording control failed", answer.error().display());
                      return;
                    }
                    apply();
                  });
}

void RecordingControl::set_microphone(bool enabled, std::optional<std::string> device_id, Applied done) {
  // Answers the early exits only. Further down done is moved into the daemon continuation, so this
  // helper must not be used after that.
  auto answer = [&done](bool applied) {
    if (done) done(applied);
  };
  if (busy_ || countdown_active_) return answer(false);
  // Permission is needed only for switching on; switching off has to work without it.
  if (enabled && !ensure_media_permission(MediaKind::Microphone)) return answer(false);
  // The callback comes in as a parameter because the continuation owns it after the move, while
  // apply itself is copied there.
  auto apply = [this, enabled, device_id](Applied& done) {
    choices_.microphone = enabled;
    selected_microphone_id_ = device_id;
    persist(RecordingToggle::Microphone, enabled);
    render();
    if (done) done(true);
  };
  if (!recording_) {
    apply(done);
    return;
  }
  Json params = Json::object();
  params["enabled"] = enabled;
  // Without a chosen device the key is left out altogether, not sent as null.
  if (device_id) params["deviceId"] = *device_id;
  run_daemon_call(
      [params = std::move(params)](DaemonClient& daemon) mutable {
        return daemon.screen_recorder_call("setMicrophone", std::move(params));
      },
      [this, apply, done = std::move(done)](std::expected<void, DaemonError> answer) mutable {
        if (!answer) {
          notify("Recording control failed", answer.error().display());
          if (done) done(false);
          return;
        }
        apply(done);  // the saved choice stays: nothing is stored while recording
      });
}

void RecordingControl::set_camera_enabled(bool enabled, Applied done) {
  auto answer = [&done](bool applied) {
    if (done) done(applied);
  };
  if (busy_ || countdown_active_) return answer(false);
  if (enabled) {
    if (!ensure_media_permission(MediaKind::Camera)) return answer(false);
    // The preview comes up before the recorder is told, so a camera that can't be shown is never
    // switched on. If the recorder then refuses, the continuation below takes the preview down
    // again.
    if (auto shown = show_camera_preview(); !shown) {
      notify("Recording control failed", shown.error());
      return answer(false);
    }
  }
  if (!recording_) {
    if (!enabled) hide_camera_preview();
    choices_.camera = enabled;
    persist(RecordingToggle::Camera, enabled);
    render();
    return answer(true);
  }
  run_daemon_call([enabled](DaemonClient& daemon) { return daemon.recorder_toggle("setCamera", enabled); },
                  [this, enabled, done = std::move(done)](std::expected<void, DaemonError> answer) {
                    if (!answer) {
                      // Only a refused switch-on is undone. After a refused switch-off the camera
                      // is still in use, and its preview stays.
                      if (enabled) hide_camera_preview();
                      notify("Recording control failed", answer.error().display());
                      if (done) done(false);
                      return;
                    }
                    if (!enabled) hide_camera_preview();
                    choices_.camera = enabled;
                    render();
                    if (done) done(true);
                  });
}

// ---- camera preview ----

std::expected<void, std::string> RecordingControl::show_camera_preview() {
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  CameraPreviewRequest request;
  // A camera picked in this toolbar wins over the one in the settings, and its label replaces the
  // stored name when the device is in the list.
  request.device_id =
      selected_camera_id_ ? selected_camera_id_ : settings.recording.camera.selected_device_id;
  request.device_name = settings.recording.camera.selected_device_name;
  if (selected_camera_id_) {
    for (const MediaDevice& camera : cameras_)
      if (camera.id == *selected_camera_id_) request.device_name = camera.label;
  }
  request.resolution = settings.recording.camera.resolution;
  request.flipped = settings.recording.camera.flipped;
  // The position is looked for in three places: where the preview was last reported, then the
  // saved settings, then a default worked out from the recording target.
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  {
    // The listener subscribed below writes the same cell, so both sides take its lock.
    std::lock_guard guard(camera_preview_position_->lock);
    position = camera_preview_position_->position;
  }
  if (!position && settings.recording.camera.position) {
    auto to_i32 = [](double v) -> std::int32_t {
      // Casting NaN or a value outside the range to an integer is undefined, so NaN becomes 0 and
      // the rest is clamped first: 3e9 gives 2147483647.
      if (std::isnan(v)) return 0;
      return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
    };
    position = std::pair{to_i32(settings.recording.camera.position->x),
                         to_i32(settings.recording.camera.position->y)};
  }
  if (!position) position = default_camera_preview_position(target_);
  request.x = position->first;
  request.y = position->second;
  // Subscribed before the preview is shown, so an early move is not missed. The listener holds the
  // cell and not the toolbar, so it needs no check that the toolbar still exists.
  camera_preview_subscription_ = context_.state.daemon->subscribe(
      [cell = camera_preview_position_](std::string_view event, const Json& data) {
        if (event != "camera-preview:position-changed" || !data.is_object()) return;
        auto x = data.find("x"), y = data.find("y");
        // Both coordinates must be present and whole numbers, or the event is ignored; the cell
        // never gets half a position.
        if (x == data.end() || y == data.end() || !x->is_number_integer() || !y->is_number_integer()) return;
        const auto xi = x->get<std::int64_t>(), yi = y->get<std::int64_t>();
        constexpr auto lo = std::numeric_limits<std::int32_t>::min(),
                       hi = std::numeric_limits<std::int32_t>::max();
        if (xi < lo || xi > hi || yi < lo || yi > hi) return;
        std::lock_guard guard(cell->lock);
        cell->position = std::pair{static_cast<std::int32_t>(xi), static_cast<std::int32_t>(yi)};
      });
  // The preview is the daemon's own window: showing it is quick, and its answer decides the camera switch.
  auto shown = context_.state.daemon->camera_preview_show(request);
  if (!shown) {
    // When a first show fails, camera_preview_shown_ stays false and hide_camera_preview() would
    // return early, so the subscription has to end here.
    camera_preview_subscription_.reset();
    return std::unexpected(shown.error().display());
  }
  camera_preview_shown_ = true;
  return {};
}

void RecordingControl::hide_camera_preview() {
  // Makes a repeated call harmless: the switch and the end of the session may both ask for it.
  if (!camera_preview_shown_) return;
  camera_preview_shown_ = false;
  camera_preview_subscription_.reset();
  // The next preview gets a new cell, so a listener call still under way can only write to the old
  // one. During a recording the position is carried over, and a camera switched off and on returns
  // to its place; otherwise the next show starts from the settings or the default.
  auto fresh = std::make_shared<PositionCell>();
  if (recording_) {
    std::lock_guard guard(camera_preview_position_->lock);
    fresh->position = camera_preview_position_->position;
  }
  // The lock was released at the end of the block above. That matters because this assignment may
  // destroy the old cell together with its mutex.
  camera_preview_position_ = std::move(fresh);
  // The job holds the daemon and not the toolbar, so the preview is hidden even if the toolbar is
  // destroyed meanwhile.
  run_in_background([daemon = context_.state.daemon] {
    if (auto hidden = daemon->camera_preview_hide(); !hidden)
      fmt::print(stderr, "[recorder] camera-preview hide failed: {}\n", hidden.error().display());
  });
}

// ---- outside the view ----

void close_recording_control(AppContext& context) {
  RecordingControl* toolbar = RecordingControl::current(context);
  if (!toolbar) return;
  // One request does one thing: an open menu takes it first, and the toolbar itself closes only on
  // a further request.
  if (toolbar->close_open_menu()) return;
  if (toolbar->recording()) return;
  toolbar->close_clicked();
}

void stop_from_capture_action(AppContext& context) {
  // False means the recording is kept, not discarded.
  if (RecordingControl* toolbar = RecordingControl::current(context)) toolbar->stop_recording(false);
}

}  // namespace kestrova
