/*
 * Carries a preview request from the request thread to the UI thread, where the tasks decide what
 * happens to the window and the camera. A task that needs a different camera state takes a new
 * generation, hides the bubble, and lets run_transition stop the old capture on a detached thread
 * before its continuation goes on. Steps that resume after such a gap compare their generation
 * with the shared one and give up when it has moved. Locks nest in a fixed order: transition
 * before capture slot, and lease before phase.
 */
#include "daemon/modules/camera_preview.h"

#include "common/contract/requests.h"
#include "common/sync/thread_check.h"
#include "daemon/camera/camera_preview_steps.h"
#include "daemon/camera/preview_capture.h"
#include "daemon/camera/preview_window.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

using RequestId = std::optional<std::string>;
using Coordinate = std::optional<std::int32_t>;

// Supersedes everything in flight; a held lease moves along and no longer wants the bubble.
std::uint64_t next_preview_generation(CameraPreviewShared& s) {
  // Lease before phase, as in reset_preview and hide_task; taking the two in the opposite order
  // could deadlock with them.
  std::lock_guard lease(s.lease_lock);
  std::lock_guard phase(s.phase_lock);
  ++s.phase.generation;
  // With `ready` cleared, a repeated "show" cannot take the shortcut in show_task and goes through
  // a full transition.
  s.phase.starting = s.phase.ready = s.phase.visible = false;
  if (s.lease.is_held()) {
    s.lease.generation = s.phase.generation;
    s.lease.wanted = false;
  }
  return s.phase.generation;
}

// The answer is a snapshot, since the lock is gone on return; callers ask again after a wait or a
// change of thread.
bool is_current(CameraPreviewShared& s, std::uint64_t generation) {
  std::lock_guard lock(s.phase_lock);
  return s.phase.generation == generation;
}

std::expected<platform::XWindowId, PreviewWindowError> ensure_window(
    const std::shared_ptr<CameraPreviewShared>& s, Coordinate x, Coordinate y, bool mirrored) {
  // The protection setting comes from the slot, so one stored while no window existed is passed
  // along when a window is next ensured.
  return ensure_preview_window(s, x, y, mirrored, preview_window_slot().content_protection);
}

void show_or_cancel(platform::XWindowId window, CameraPreviewShared& s, std::uint64_t g,
                    const RequestId& request) {
  // A false result is answered as a cancellation; a success is sent only if a request is waiting
  // for it.
  if (show_preview_if_ready(window, s, g)) {
    if (request) Responder::send_success(*request, Json{{"visible", true}});
  } else {
    answer_preview_cancelled(request);
  }
}

// The end of a "hide": no camera, no window, no remembered place. Answers whether the bubble may stay
// (a recording took the camera and shows it).
bool reset_preview(CameraPreviewShared& s) {
  {
    // Held across the check and the phase change, so the lease cannot change hands between them.
    std::lock_guard lease(s.lease_lock);
    if (s.lease.is_held()) {
      std::lock_guard phase(s.phase_lock);
      // Leaves before anything is destroyed or forgotten: the visible bubble belongs to the
      // recording now.
      if (s.phase.visible) return false;
      s.lease.wanted = false;
    } else {
      std::lock_guard phase(s.phase_lock);
      s.phase.set_ready(false);
      s.phase.visible = false;
    }
  }
  // Both locks were released with the block above, so neither is held while the window goes.
  destroy_preview_window(s);
  std::lock_guard lock(s.position_lock);
  s.position.known = false;
  return true;
}

// Proceed means the generation was still current both before and after the old capture was
// stopped.
enum class Outcome { Proceed, Replaced };

// Stops the running capture off the UI thread, then hands the outcome back to it.
void run_transition(const std::shared_ptr<CameraPreviewShared>& shared, std::uint64_t g,
                    std::move_only_function<void(Outcome)> after, const RequestId& request) {
  auto body = [shared, g, after = std::move(after)]() mutable {
    Outcome outcome = Outcome::Replaced;
    {
      // Held for the whole stop. start_capture and the module's destructor take the same lock, so
      // neither runs while a camera is still being stopped.
      std::lock_guard transition(shared->transition_lock);
      // A transition already superseded leaves the capture where it is.
      if (is_current(*shared, g)) {
        std::optional<PreviewCapture> capture;
        {
          std::lock_guard slot(shared->capture_lock);
          // The exchange empties the slot, so no one else can stop the same capture, and the slow
          // stop below runs without capture_lock.
          capture = std::exchange(shared->capture, std::nullopt);
        }
        if (capture) stop_preview_capture(std::move(*capture));
        // Asked a second time because a newer task may have raised the generation during the stop.
        if (is_current(*shared, g)) outcome = Outcome::Proceed;
      }
    }
    // Posted for both outcomes, since a replaced request still needs its cancellation from
    // `after`.
    post_preview_task(*shared, [after = std::move(after), outcome]() mutable { after(outcome); });
  };
  // If the thread does not start, `after` never runs, so the error goes out through the separate
  // copy of the request.
  if (auto started = platform::start_detached_thread("", std::move(body)); !started) {
    answer_preview_error(request, "CAMERA_ERROR", started.error());
  }
}

void start_capture(const std::shared_ptr<CameraPreviewShared>& shared, const CameraPreviewConfig& config,
                   std::uint64_t g, RequestId request) {
  // Waits here for a transition that is still stopping a capture, so start and stop do not
  // overlap.
  std::lock_guard transition(shared->transition_lock);
  start_preview_capture(shared, config, g, std::move(request));
}

// A copy of what the request thread read, so the UI task never touches the module's own config_.
// `request` stays empty for "update", which is answered before its task runs.
struct ShowArgs {
  CameraPreviewConfig config;
  // True for a different device or resolution. Mirroring alone does not count, because it is
  // applied to the window and needs no new capture.
  bool changed = false;
  Coordinate x, y;
  RequestId request;
};

void show_task(const std::shared_ptr<CameraPreviewShared>& shared, ShowArgs a) {
  KESTROVA_CHECK_UI_THREAD();
  CameraPreviewShared& s = *shared;
  // The recording's camera comes first; once that path has answered, the request must not be
  // answered again below.
  if (show_with_recording_camera(shared, a.x, a.y, a.config.mirrored, a.request) == RecordingShow::Answered)
    return;
  bool keep = false;
  std::uint64_t g = 0;
  {
    std::lock_guard phase(s.phase_lock);
    // Read together with the generation under one lock, so both describe the same moment. Example:
    // a second "show" that differs only in `flipped` has `changed` false, and with `ready` true it
    // updates the window and leaves the capture running.
    keep = !a.changed && s.phase.ready;
    g = s.phase.generation;
  }
  if (!keep) g = next_preview_generation(s);
  if (!is_current(s, g)) return answer_preview_cancelled(a.request);
  if (keep) {
    auto window = ensure_window(shared, a.x, a.y, a.config.mirrored);
    if (!window) return answer_preview_window_error(a.request, window.error());
    return show_or_cancel(*window, s, g, a.request);
  }
  hide_preview_unless_lease_wants(s, g);
  // Copied first because `a` is moved into the lambda; reading a.request among the same call's
  // arguments would depend on evaluation order.
  RequestId request = a.request;
  run_transition(
      shared, g,
      [shared, g, a = std::move(a)](Outcome outcome) mutable {
        // Proceed was decided on the other thread; a newer task may have run on this one before
        // the continuation did.
        if (outcome == Outcome::Replaced || !is_current(*shared, g))
          return answer_preview_cancelled(a.request);
        auto window = ensure_window(shared, a.x, a.y, a.config.mirrored);
        if (!window) {
          reset_preview(*shared);
          return answer_preview_window_error(a.request, window.error());
        }
        // The request goes with the capture, so this path sends no answer of its own.
        start_capture(shared, a.config, g, std::move(a.request));
      },
      request);
}

// Takes one of two routes: while a recording holds the lease only the window goes, otherwise the
// answer waits until the capture has been stopped.
void hide_task(const std::shared_ptr<CameraPreviewShared>& shared, const std::string& request) {
  KESTROVA_CHECK_UI_THREAD();
  CameraPreviewShared& s = *shared;
  const std::uint64_t g = next_preview_generation(s);
  bool held = false;
  {
    std::lock_guard lease(s.lease_lock);
    held = s.lease.is_held();
    if (held) {
      std::lock_guard phase(s.phase_lock);
      // The locks were free between taking the generation and this point, so a newer one may
      // already be in force.
      if (s.phase.generation != g) return answer_preview_cancelled(request);
      s.phase.visible = false;
      // next_preview_generation cleared this only for a lease held at that moment; repeating it
      // covers one taken since.
      s.lease.wanted = false;
    }
  }
  if (held) {
    // The recording keeps the camera; only the bubble goes.
    destroy_preview_window(s);
    return Responder::send_success(request, Json{{"visible", false}});
  }
  if (!camera_preview_hide_window(s, g)) return answer_preview_cancelled(request);
  run_transition(
      shared, g,
      [shared, g, request](Outcome outcome) {
        // The order matters: reset_preview destroys the window, so it runs only once the hide is
        // known to be current. Its false result means the bubble stays, and the hide counts as
        // cancelled.
        if (outcome == Outcome::Replaced || !is_current(*shared, g) || !reset_preview(*shared)) {
          return answer_preview_cancelled(request);
        }
        Responder::send_success(request, Json{{"visible", false}});
      },
      request);
}

// Reports nothing back: update() has already answered on the request thread.
void update_task(const std::shared_ptr<CameraPreviewShared>& shared, ShowArgs a) {
  KESTROVA_CHECK_UI_THREAD();
  CameraPreviewShared& s = *shared;
  bool held = false;
  {
    std::lock_guard lease(s.lease_lock);
    held = s.lease.is_held();
  }
  if (held) {
    // Only place and mirroring are applied while a recording holds the camera. A changed device or
    // resolution stays in the stored configuration and restarts nothing here.
    if (preview_window_slot().present) (void)ensure_window(shared, a.x, a.y, a.config.mirrored);
    return;
  }
  std::uint64_t g = 0;
  if (a.changed) {
    g = next_preview_generation(s);
  } else {
    std::lock_guard phase(s.phase_lock);
    g = s.phase.generation;
  }
  if (!is_current(s, g) || !preview_window_slot().present) return;  // the config waits for the next show
  // Without a new device or resolution the window alone is adjusted and the running capture goes
  // on.
  if (!a.changed) {
    (void)ensure_window(shared, a.x, a.y, a.config.mirrored);
    return;
  }
  hide_preview_unless_lease_wants(s, g);
  run_transition(
      shared, g,
      [shared, g, a = std::move(a)](Outcome outcome) {
        // The window may have gone while the old capture was stopping; no camera is started
        // without one.
        if (outcome != Outcome::Proceed || !is_current(*shared, g) || !preview_window_slot().present) return;
        if (!ensure_window(shared, a.x, a.y, a.config.mirrored)) {
          reset_preview(*shared);
          return;
        }
        start_capture(shared, a.config, g, std::nullopt);
      },
      std::nullopt);
}

void content_protection_task(const std::string& request, bool enabled) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewWindowSlot& slot = preview_window_slot();
  // The setting is stored only after an existing window accepted it, so a failure leaves the old
  // value in the slot. With no window it is just stored, for ensure_window to pass on later.
  if (slot.present && !apply_content_protection(slot.window, enabled)) {
    return answer_preview_error(request, "CONTENT_PROTECTION_ERROR",
                                "Failed to update camera preview content protection");
  }
  slot.content_protection = enabled;
  Responder::send_success(request, Json{{"protected", enabled}});
}

// An explicit null in "update" clears a device field; an absent one keeps it.
bool is_null_member(const Request& request, const char* key) {
  // The empty optional in the parsed params cannot tell null from absent, so the raw JSON is
  // asked.
  const Json& params = params_or_empty(request);
  return params.is_object() && params.contains(key) && params.at(key).is_null();
}

}  // namespace

CameraPreviewModule::CameraPreviewModule(std::shared_ptr<DaemonUiThread> ui,
                                         std::shared_ptr<CameraPreviewShared> shared)
    : ui_(std::move(ui)), shared_(std::move(shared)) {
  // post_preview_task is given only the shared state, so the UI thread has to be reachable from
  // there.
  std::lock_guard lock(shared_->ui_lock);
  shared_->ui = ui_;
}

CameraPreviewModule::~CameraPreviewModule() {
  // The reader would otherwise outlive the daemon's loop, waiting for a camera nobody stops.
  {
    // Waits for a transition in progress, then takes whatever capture is left.
    std::lock_guard transition(shared_->transition_lock);
    std::optional<PreviewCapture> capture;
    {
      std::lock_guard slot(shared_->capture_lock);
      capture = std::exchange(shared_->capture, std::nullopt);
    }
    if (capture) stop_preview_capture(std::move(*capture));
  }
  // The task owns a reference to the shared state because it may run after the module is gone.
  ui_->post([shared = shared_] { destroy_preview_window(*shared); });
  std::lock_guard lock(shared_->ui_lock);
  shared_->ui.reset();
}

HandlerOutcome CameraPreviewModule::handle(const Request& request) {
  if (request.method == "show") return show(request);
  if (request.method == "hide") {
    // Id and state are captured by value, as the task can run after `request` has ceased to exist.
    ui_->post([shared = shared_, id = request.id] { hide_task(shared, id); });
    return HandlerOutcome::deferred();
  }
  if (request.method == "update") return update(request);
  if (request.method == "setContentProtection") {
    auto params = read_request_params<ContentProtectionRequest>(request);
    if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
    ui_->post([id = request.id, enabled = params->enabled] { content_protection_task(id, enabled); });
    return HandlerOutcome::deferred();
  }
  return unknown_method_error(request.method);
}

HandlerOutcome CameraPreviewModule::show(const Request& request) {
  auto params = read_request_params<CameraPreviewRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  CameraPreviewConfig config;
  config.device_id = params->device_id;
  config.device_name = params->device_name;
  // Omitted fields fall back to defaults, not to earlier values: after a "show" with "1080p", one
  // without a resolution asks for "720p" and counts as changed.
  config.resolution = params->resolution.value_or("720p");
  config.mirrored = params->flipped.value_or(false);
  // Must be compared before config_ is overwritten below.
  const bool changed = config.device_id != config_.device_id || config.device_name != config_.device_name ||
                       config.resolution != config_.resolution;
  config_ = config;
  {
    std::lock_guard lock(shared_->config_lock);
    shared_->config = config;
  }
  ui_->post([shared = shared_, a = ShowArgs{config, changed, params->x, params->y, request.id}]() mutable {
    show_task(shared, std::move(a));
  });
  return HandlerOutcome::deferred();
}

HandlerOutcome CameraPreviewModule::update(const Request& request) {
  auto params = read_request_params<CameraPreviewUpdateRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  bool changed = false;
  // Example with "a" stored: an absent key keeps "a"; null empties the field and sets `changed`;
  // "a" again, or null on an empty field, changes nothing. An earlier change is never reset.
  auto merge = [&](std::optional<std::string>& field, const std::optional<std::string>& given, bool cleared) {
    if (!given && !cleared) return;
    changed = changed || field != given;
    field = given;
  };
  merge(config_.device_id, params->device_id, is_null_member(request, "deviceId"));
  merge(config_.device_name, params->device_name, is_null_member(request, "deviceName"));
  if (params->resolution) {
    changed = changed || *params->resolution != config_.resolution;
    config_.resolution = *params->resolution;
  }
  if (params->flipped) config_.mirrored = *params->flipped;
  {
    std::lock_guard lock(shared_->config_lock);
    shared_->config = config_;
  }
  // The task works on this snapshot, so later requests can alter config_ freely.
  ui_->post([shared = shared_, a = ShowArgs{config_, changed, params->x, params->y, std::nullopt}]() mutable {
    update_task(shared, std::move(a));
  });
  return HandlerOutcome::result(Json{{"updated", true}});
}

}  // namespace kestrova
