// The recording toolbar's session: the start with its countdown, the stop (which hands the recording on
// through video_jobs/recording_handoff.h), and the recorder's errors.

#include "app/windows/recording_control/recording_control.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <QDateTime>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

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
#include "app/video_jobs/recording_handoff.h"
#include "common/expected.h"
#include "common/sync/thread_check.h"
#include "platform/clock/local_time.h"

namespace kestrova {
namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view kFolderSentence = "{} Partial recording files may be available at {}.";
constexpr std::uint64_t kLongCallSeconds = 60;

// fmt::runtime moves the format check from compile time to run time. The sentence must keep to two
// placeholders, message first and folder second; one more would throw when a failure is being
// reported.
std::string with_folder(const std::string& message, const fs::path& folder) {
  return fmt::format(fmt::runtime(kFolderSentence), message, folder.string());
}

}  // namespace

// ---- start ----

void RecordingControl::start_clicked() {
  KESTROVA_CHECK_UI_THREAD();
  // A start is refused while a recording, a countdown or a daemon call is under way, so a double
  // click can't begin two.
  if (recording_ || countdown_active_ || busy_) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  const std::uint32_t delay = start_delay_seconds(settings.recording.start_delay);
  if (delay == 0) {
    start_recording();
    return;
  }
  (void)close_open_menu();
  // Each countdown has its own number. A timer left over from an earlier one carries the old
  // number, and countdown_tick() ignores it.
  const std::uint64_t number = ++countdown_generation_;
  // The end is a fixed point in time, and each tick works out what is left of it. Timers that fire
  // late therefore don't add up to a longer countdown.
  countdown_deadline_ = clock_() + std::chrono::seconds(delay);
  countdown_active_ = true;
  countdown_seconds_ = delay;
  fit_window();
  render();
  countdown_tick(number);
}

void RecordingControl::countdown_tick(std::uint64_t number) {
  if (!countdown_active_ || countdown_generation_ != number) return;
  const auto now = clock_();
  // A timer may fire after the deadline; the difference is held at zero, so a late tick still
  // starts the recording.
  const auto left = countdown_deadline_ > now ? countdown_deadline_ - now : steady_clock::duration::zero();
  if (left == steady_clock::duration::zero()) {
    // The countdown is cleared before the start, because start_recording() can return early with
    // an error and the toolbar must not be left counting.
    countdown_active_ = false;
    countdown_seconds_.reset();
    fit_window();
    render();
    start_recording();
    return;
  }
  // Rounded up, so 2.3 s left shows 3, and the number reaches 0 only when the time is really over.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left);
  const auto shown = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(whole.count(), 0, std::numeric_limits<std::uint32_t>::max()));
  if (countdown_seconds_ != shown) {
    countdown_seconds_ = shown;
    render();
  }
  // Wake when the whole seconds left change.
  auto wait = left - std::chrono::floor<std::chrono::seconds>(left);
  // With exactly 2 s left the remainder is zero, and a zero wait would wake again at once. The
  // next change is a full second away.
  if (wait == steady_clock::duration::zero()) wait = std::chrono::seconds(1);
  // Rounding up keeps the timer from being set short of the change: 300.4 ms becomes 301, not 300.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
  QTimer::singleShot(static_cast<int>(ms.count()), Qt::PreciseTimer, this,
                     [this, number] { countdown_tick(number); });
}

void RecordingControl::start_recording() {
  KESTROVA_CHECK_UI_THREAD();
  AppContext& c = context_;
  if (c.services.release_freeze_for_overlays && !c.services.release_freeze_for_overlays(c)) {
    notify("Recording failed", "Could not release the frozen screen");
    return;
  }
  const SettingsConfig settings = settings_snapshot(c.state.settings);
  const fs::path videos =
      fs::path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
  // The folder is made before any session state is touched, so a failure here has no subscription
  // or generation to undo.
  auto folder = create_recording_project(recordings_folder(settings.storage.recordings_path, videos),
                                         recording_project_name(settings.storage.naming_pattern));
  if (!folder) {
    fmt::print(stderr, "[recorder] {}\n", folder.error());
    if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, true);
    notify("Recording failed", folder.error());
    return;
  }
  // This start's number goes with its background answer and its error events. A failed start and
  // an ended session both raise the counter, which turns anything still queued into an old
  // message.
  const std::uint64_t g = ++task_generation_;

  // The listener only records and queues; the main thread drains the channel.
  recorder_errors_ = std::make_shared<WakeChannel<RecorderErrorEvent>>();
  recorder_error_cell_ = std::make_shared<ErrorCell>();
  // The wake only posts to the main thread. The toolbar is looked up there, when the posted call
  // runs, since it may be destroyed in between.
  recorder_errors_->set_wake([self = QPointer<RecordingControl>(this), g] {
    post_to_main_thread([self, g] {
      if (self) self->drain_recorder_errors(g);
    });
  });
  recorder_event_subscription_ =
      c.state.daemon->subscribe([sender = WakeSender<RecorderErrorEvent>(recorder_errors_),
                                 cell = recorder_error_cell_](std::string_view event, const Json& data) {
        auto error = read_recorder_error(event, data);
        if (!error) return;
        // A closed target is no failure; it leads to a normal stop, so it goes through the queue
        // only. A real error is also kept in the cell, where an answered stop can find it.
        if (error->code != "TARGET_CLOSED") {
          std::lock_guard guard(cell->lock);
          // The first error wins: later ones are often its consequences and must not replace the
          // message shown to the user.
          if (!cell->message) cell->message = error->message;
        }
        sender.send(std::move(*error));
      });

  // Tested after the listener is set up, so start_failed() has the same things to undo as for a
  // refused start. False leaves the new folder on disk and names it in the message.
  if (recording_is_active()) {
    start_failed("a recording is already active", false, *folder);
    return;
  }
  ScreenRecorderStartRequest request = build_start_request(target_, choices_, settings, *folder);

  struct StartFailure {
    std::string text;
    bool daemon_refused = false;  // an error answer other than DAEMON_UNAVAILABLE
  };
  set_busy(true);
  context_.trace.line("recording-control", "start");
  run_in_background([daemon = c.state.daemon, request = std::move(request), folder = *folder,
                     self = QPointer<RecordingControl>(this), g]() mutable {
    // Runs on the background thread and must not touch the toolbar. The daemon is brought up
    // first, and if that fails the error is returned without the call being made.
    auto protection = [&daemon](bool on) -> std::expected<void, DaemonError> {
      RETURN_IF_ERROR(daemon->ensure_running());
      Json params = Json::object();
      params["enabled"] = on;
      return daemon->camera_preview_call("setContentProtection", std::move(params));
    };
    auto roll_back = [&] {
      if (auto off = protection(false); !off)
        fmt::print(stderr, "[recorder] camera content protection rollback failed: {}\n",
                   off.error().display());
    };
    std::optional<StartFailure> failure;
    // Protection goes on before the recorder starts, so the preview is already kept out of the
    // first frames. Each failing branch below switches it off again.
    if (auto on = protection(true); !on) {
      // Rolled back even though switching on failed, because an error answer alone does not prove
      // that nothing was changed.
      roll_back();
      failure = StartFailure{"camera preview protection failed", false};
    } else if (auto invalid = request.validate()) {
      roll_back();
      failure = StartFailure{fmt::format("screen-recorder start failed: {}", *invalid), false};
    } else {
      std::expected<Json, DaemonError> started = Json();
      if (auto running = daemon->ensure_running(); !running) {
        started = std::unexpected(std::move(running.error()));
      } else {
        started =
            daemon->request_with_timeout("screen-recorder", "start", request.to_params(), kLongCallSeconds);
      }
      if (!started) {
        roll_back();
        // The flag is set only when the daemon itself answered with an error code. With no code,
        // or with the code for an unavailable daemon, the recorder may have begun to write, so
        // start_failed() leaves the folder alone.
        const auto code = started.error().rpc_code();
        failure = StartFailure{fmt::format("screen-recorder start failed: {}", started.error().display()),
                               code && *code != kDaemonUnavailable};
      }
    }
    post_to_main_thread([self, g, folder = std::move(folder), failure = std::move(failure)]() mutable {
      if (!self) return;
      // Busy is cleared before the generation test. In the other order a dismissed start would
      // leave a toolbar that still exists busy for good.
      self->set_busy(false);
      if (self->task_generation_ != g) return;  // dismissed meanwhile
      if (failure) {
        self->start_failed(std::move(failure->text), failure->daemon_refused, std::move(folder));
        return;
      }
      self->on_started(std::move(folder));
    });
  });
}

void RecordingControl::start_failed(std::string text, bool remove_empty_folder, fs::path folder) {
  AppContext& c = context_;
  fmt::print(stderr, "[recorder] {}\n", text);
  // Error events already queued for this start carry the old number, and apply_recorder_error()
  // drops them.
  ++task_generation_;
  recorder_event_subscription_.reset();
  recorder_error_cell_.reset();
  if (recorder_errors_) recorder_errors_->close();
  std::string message;
  std::error_code ec;
  // fs::remove deletes a directory only when it is empty. If files were written it fails, the
  // folder stays, and the message tells the user where to look.
  if (remove_empty_folder && fs::remove(folder, ec) && !ec) {
    message = text;
  } else {
    message = with_folder(text, folder);
  }
  project_folder_.reset();
  recording_ = false;
  started_at_.reset();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, true);
  fit_window();
  notify("Recording failed", std::move(message));
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  render();
}

void RecordingControl::on_started(fs::path folder) {
  AppContext& c = context_;
  (void)exchange_recording_state(RecordingState::Recording);
  // The recording already runs here, so a preview that can't be shown is only logged and does not
  // end it.
  if (choices_.camera && !camera_preview_shown_) {
    if (auto shown = show_camera_preview(); !shown)
      fmt::print(stderr, "[recorder] camera-preview show failed: {}\n", shown.error());
  }
  // A recorded window gets an outline of its own. If that fails, or the target is something else,
  // the recording area is shown instead, so the user sees one marking or the other.
  bool outlined = false;
  if (target_.kind == RecordingTargetKind::Window && target_.window_id &&
      c.services.outline_recording_window) {
    outlined = c.services.outline_recording_window(c, *target_.window_id, recording_window_handle(c.windows));
    if (!outlined)
      fmt::print(stderr, "[recording-overlay] failed to outline window {}\n", *target_.window_id);
  }
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, false);
  if (!outlined && c.services.show_recording_area) c.services.show_recording_area(c, target_);
  project_folder_ = std::move(folder);
  recording_ = true;
  camera_enabled_at_start_ = choices_.camera;
  // The clock starts when the daemon has confirmed the start, so the time the start call took is
  // not counted.
  started_at_ = clock_();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  elapsed_seconds_ = 0;
  fit_window();
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  // The ticker is made once, owned by the toolbar and reused by a later recording, so its timeout
  // is connected only once.
  if (!elapsed_ticker_) {
    elapsed_ticker_ = new QTimer(this);
    elapsed_ticker_->setInterval(1000);
    connect(elapsed_ticker_, &QTimer::timeout, this, [this] { tick_elapsed(); });
  }
  elapsed_ticker_->start();
  context_.trace.line("recording-control", "recording");
  render();
}

std::chrono::nanoseconds RecordingControl::elapsed() const {
  // Outside a session the last whole second shown is returned.
  if (!started_at_) return std::chrono::seconds(elapsed_seconds_);
  const auto now = clock_();
  const auto total = now - *started_at_;
  auto paused = paused_total_;
  // A pause still open counts up to now. Started at 0, with 4 s of finished pauses and paused
  // again at 20, the answer at 25 is 25 - (4 + 5) = 16 s, and it stays 16 until the resume.
  if (paused_at_) paused += now - *paused_at_;
  if (paused > total) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(total - paused);
}

void RecordingControl::tick_elapsed() {
  // Ending a session only clears started_at_; the ticker notices at its next tick and stops
  // itself.
  if (!started_at_) {
    if (elapsed_ticker_) elapsed_ticker_->stop();
    return;
  }
  if (recording_state() != RecordingState::Recording) return;
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(elapsed()).count());
  // The timer is not exactly in step with the seconds, so two ticks can fall within the same one.
  // Only a changed number is drawn.
  if (seconds == elapsed_seconds_) return;
  elapsed_seconds_ = seconds;
  render();
}

// ---- stop ----

void RecordingControl::stop_recording(bool discard) {
  KESTROVA_CHECK_UI_THREAD();
  if (busy_) {
    // A stop can't run beside another daemon call, so the wish is remembered. It is not noted when
    // a stop is already under way, and a discard is not remembered at all.
    if (!discard && !stopping_) stop_waiting_ = true;
    return;
  }
  stop_waiting_ = false;
  // Measured before the call, which may take up to a minute, so that waiting time does not end up
  // in the recording's length.
  const auto measured = elapsed();
  if (!recording_is_active()) {
    // Goes through the same path as a failed stop, so an error remembered from the recorder is
    // reported here too.
    stop_answered(discard, std::unexpected(DaemonError::message("no recording is active")), measured);
    return;
  }
  set_busy(true);
  // Tells apply_recorder_error() to leave new events alone: the answer to this stop deals with
  // them.
  stopping_ = true;
  context_.trace.line("recording-control", discard ? "discard" : "stop");
  run_in_background(
      [daemon = context_.state.daemon, self = QPointer<RecordingControl>(this), discard, measured]() mutable {
        auto answer = daemon->request_with_timeout("screen-recorder", "stop", std::nullopt, kLongCallSeconds);
        if (answer) {
          // The camera preview may show in captures again.
          Json params = Json::object();
          params["enabled"] = false;
          auto off = daemon->ensure_running();
          if (off) off = daemon->camera_preview_call("setContentProtection", std::move(params));
          // A failure here is only logged. The recording has already stopped, and its answer goes
          // on unchanged.
          if (!off)
            fmt::print(stderr, "[recorder] camera content protection failed: {}\n", off.error().display());
        }
        post_to_main_thread([self, discard, measured, answer = std::move(answer)]() mutable {
          if (!self) return;
          self->set_busy(false);
          self->stop_answered(discard, std::move(answer), measured);
        });
      });
}

std::optional<std::string> RecordingControl::take_recorder_error() {
  if (!recorder_error_cell_) return std::nullopt;
  std::lock_guard guard(recorder_error_cell_->lock);
  // The message is taken out, not copied, so one error is reported once.
  return std::exchange(recorder_error_cell_->message, std::nullopt);
}

void RecordingControl::stop_answered(bool discard, std::expected<Json, DaemonError> answer,
                                     std::chrono::nanoseconds measured) {
  AppContext& c = context_;
  if (!answer) {
    fmt::print(stderr, "[recorder] stop failed: {}\n", answer.error().display());
    // A remembered error means the recorder itself failed, so the session ends. Without one
    // nothing is cleared: folder, times and controls stay, and the user can stop again.
    if (auto remembered = take_recorder_error()) {
      report_recording_failure(*remembered);
      return;
    }
    notify("Recording not finalized",
           "Stop failed. The recording controls remain available so you can retry.");
    render();
    return;
  }
  double duration = 0;
  if (answer->is_object()) {
    if (auto it = answer->find("duration"); it != answer->end() && it->is_number())
      duration = it->get<double>();
  }
  const bool camera_missing =
      answer->is_object() && answer->value("cameraTrackMissing", Json(false)) == Json(true);
  (void)exchange_recording_state(RecordingState::Idle);
  // A duration that is missing, not a number, zero or negative is replaced by the time measured
  // here, for example 12.5 for 12.5 s on the toolbar's clock without pauses.
  if (!std::isfinite(duration) || duration <= 0) duration = std::chrono::duration<double>(measured).count();
  // Even a stop that succeeded counts as a failure when the recorder reported an error before.
  // This has to be read before end_recording_session(), which drops the cell.
  if (auto remembered = take_recorder_error()) {
    report_recording_failure(*remembered);
    return;
  }
  // No folder means there is nothing to delete or hand on.
  std::optional<fs::path> folder = end_recording_session();
  if (!folder) return;
  if (discard) {
    // The session's window is closed by now, so the job holds the application context and not the
    // toolbar. Deleting a long recording can take time and stays off the main thread.
    run_in_background([context = &c, folder = *folder] {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (!ec) return;
      post_to_main_thread([context, text = fmt::format("Check the recording folder at {}. {}",
                                                       folder.string(), ec.message())]() mutable {
        if (context->notifier)
          show_notification_with_detail(*context->notifier, "Recording could not be discarded",
                                        std::move(text));
      });
    });
    return;
  }
  if (camera_missing) {
    (void)show_message_dialog("Camera recording unavailable",
                              "The recording was saved, but the camera video could not be saved.",
                              MessageLevel::Warning);
  }
  hand_off_recording(c, std::move(*folder), duration);
}

// ---- recorder errors ----

void RecordingControl::drain_recorder_errors(std::uint64_t generation) {
  if (!recorder_errors_) return;
  std::vector<RecorderErrorEvent> events = recorder_errors_->drain();
  // Several sends may each post a wake. The first drain takes all the events, and the later ones
  // find the channel empty.
  if (events.empty()) return;
  apply_recorder_error(pick_recorder_error(events), generation);
}

void RecordingControl::apply_recorder_error(const RecorderErrorEvent& event, std::uint64_t generation) {
  // The events belong to an earlier session or a start that has already failed.
  if (task_generation_ != generation) return;
  if (busy_) {
    // A stop already on its way answers for a closed target, and finds a real error in the cell.
    if (stopping_) return;
    // Any other call (the start among them) is answered first: the event waits for it.
    if (waiting_error_ && waiting_error_generation_ == generation) {
      // Only one event waits. A second one of the same session is weighed against it, so the
      // choice is the same as if both had come in one drain.
      waiting_error_ = pick_recorder_error({*waiting_error_, event});
    } else {
      // Nothing is waiting yet, or what waits is from an older session and may be overwritten.
      waiting_error_ = event;
      waiting_error_generation_ = generation;
    }
    return;
  }
  if (!recording_) return;
  if (event.code == "TARGET_CLOSED") {
    // The window or screen being recorded went away: what was captured so far is kept and handed
    // on like after a click on stop.
    stop_recording(false);
    return;
  }
  report_recording_failure(event.message);
}

void RecordingControl::report_recording_failure(const std::string& message) {
  AppContext& c = context_;
  // The session is ended first because that is what gives out the folder named in the message.
  std::optional<fs::path> folder = end_recording_session();
  std::string text = folder ? with_folder(message, *folder) : message;
  if (c.notifier) show_notification_with_detail(*c.notifier, "Recording failed", std::move(text));
}

// Shared by a finished stop and a failure: everything of the session is dropped and its window
// closed; the folder it recorded into, if any, goes to the caller.
std::optional<fs::path> RecordingControl::end_recording_session() {
  AppContext& c = context_;
  // Raised first, so an answer or event posted before this point no longer matches and can't act
  // on the next session.
  ++task_generation_;
  recorder_event_subscription_.reset();
  recorder_error_cell_.reset();
  hide_camera_preview();
  (void)exchange_recording_state(RecordingState::Idle);
  // The path is moved out and the slot left empty, so a second end finds no folder and can't hand
  // on the same recording twice.
  std::optional<fs::path> folder = std::exchange(project_folder_, std::nullopt);
  started_at_.reset();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  recording_ = false;
  close();
  c.windows.close(WindowKind::RecordingControl);
  end_recording_ui();
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  return folder;
}

}  // namespace kestrova
