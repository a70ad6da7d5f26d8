/*
 * Covers the displays with still pictures of themselves and takes them down again, with the
 * overlay state touched only in tasks on the UI thread. A freeze first releases the previous
 * overlay, then has a detached thread capture through a shared channel while the UI thread waits
 * up to a limit. Each delivered picture becomes a window, and the frames that got one go into the
 * frozen frame cache. Release empties the windows, the cache and the Space listener, whether a
 * request, the key or the next freeze asks for it.
 */
#include "daemon/modules/freeze_screen.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/sync/thread_check.h"
#include "daemon/capture/frame_source.h"
#include "daemon/capture/frozen_frames.h"
#include "daemon/trace/trace_log.h"
#include "daemon/ui/ui_thread.h"
#include "daemon/ui/window_services.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {

// What the freeze tasks share. The pieces of the context are set once at registration.
struct FreezeState {
  std::shared_ptr<DaemonUiThread> ui;
  std::shared_ptr<CaptureGate> gate;
  std::shared_ptr<FrozenFrameCache> frozen;
  std::shared_ptr<FrameSource> source;
  // UI thread only:
  std::vector<std::pair<FrozenFrame, XWindowId>> windows;  // one per covered display, arrival order
  // Set only while an overlay asked to be released by the Space key.
  std::optional<std::uint64_t> space_listener;
};

namespace {

using Clock = std::chrono::steady_clock;
// Bounds the time the UI thread is blocked by one freeze.
constexpr auto kFreezeCaptureLimit = std::chrono::seconds(10);
constexpr std::string_view kOverlayClass = "KestrovaFreezeOverlay";

void release_freeze_overlay(FreezeState& s) {
  KESTROVA_CHECK_UI_THREAD();
  // Windows and listener are moved out of the state first, so a repeated release finds nothing to
  // do.
  auto windows = std::exchange(s.windows, {});
  auto listener = std::exchange(s.space_listener, std::nullopt);
  if (!windows.empty()) {
    if (auto ws = ui_window_system()) {
      for (auto& [frame, window] : windows) (*ws)->destroy_window(window);
      (*ws)->sync();  // gone from the screen before anyone captures it live
    }
  }
  s.frozen->replace({});
  // Segments, pictures and frame buffers stay for the next freeze; the idle reaper decides about them.
  s.source->touch_capture_devices();
  // The Space listener itself calls this function, so removal can happen from within its own
  // callback.
  if (listener) remove_key_listener(*listener);
  if (!windows.empty()) {
    // The pairs still hold their frames; dropping them first lets the call below give that memory
    // back.
    windows.clear();
    platform::release_process_memory();
  }
}

// Empty when the pointer or its display cannot be found; the capture request then goes out without
// one.
std::optional<MonitorHandle> display_under_pointer() {
  auto pointer = platform::pointer_position();
  if (!pointer) return std::nullopt;
  auto display = nearest_display(platform::list_monitors(), *pointer);
  if (!display) return std::nullopt;
  return display->monitor;
}

// Covers the frame's display, from the device's picture when there is one; false (nothing kept) when
// the window cannot be made.
bool cover_display(FreezeState& s, platform::XWindowSystem& ws, const FrozenFrame& frame,
                   std::optional<std::uint32_t> picture) {
  auto window = ws.create_popup_window(kOverlayClass, frame->rect);
  if (!window) return false;
  // A picture already on the device is used as it is; otherwise the frame's pixels are uploaded,
  // which can fail and then costs the window.
  if (picture) {
    ws.set_window_pixmap(*window, *picture);
  } else if (!ws.set_window_picture(*window, *frame)) {
    ws.destroy_window(*window);
    return false;
  }
  ws.make_window_opaque(*window);
  // Recorded before it is shown, so a release can find every window that reached the screen.
  s.windows.emplace_back(frame, *window);
  ws.show_window_no_activate(*window);
  ws.set_window_topmost(*window);
  return true;
}

void show_freeze_overlay(const std::shared_ptr<FreezeState>& state, const std::string& id,
                         bool watch_space_key) {
  FreezeState& s = *state;
  // The old overlay must be off the screen first, or the new capture would photograph it.
  release_freeze_overlay(s);
  const std::shared_ptr<CaptureGate>& gate = s.gate;
  const auto start = Clock::now();
  auto channel = std::make_shared<FrozenCaptureChannel>();
  FrozenCaptureRequest request{display_under_pointer(), channel, gate->next_ticket(), make_cancel_flag()};
  // Ticket and flag are copied out because `request` moves into the thread, and giving up needs
  // both.
  const std::uint64_t ticket = request.ticket;
  CancelFlag cancelled = request.cancelled;
  // Unnamed, like the per-request workers; without it nothing is captured and no overlay shows.
  const bool started =
      platform::start_detached_thread({}, [request = std::move(request), gate, source = s.source]() mutable {
        run_frozen_capture(std::move(request), *gate, *source);
      }).has_value();
  const auto deadline = start + kFreezeCaptureLimit;
  // On a timeout the capture is abandoned, yet displays delivered by then are still covered below.
  // If the thread did not start there is nothing to wait for.
  if (started && !channel->wait_complete_until(deadline)) gate->abandon(ticket, cancelled);
  auto shown_at = Clock::now() - start;

  std::vector<FrozenFrame> covered;
  auto ws = ui_window_system();
  for (FrozenGrab& grab : channel->take_and_close()) {
    if (!ws) break;
    // A display without a window is left out of the cache too, so cache and screen agree.
    if (!cover_display(s, **ws, grab.frame, grab.picture)) continue;
    covered.push_back(std::move(grab.frame));
    shown_at = Clock::now() - start;
  }
  if (ws && !covered.empty()) (*ws)->sync();  // on screen before the answer
  // Copied, not moved, because `covered` still decides the answer below.
  s.frozen->replace(covered);
  if (capture_timing_enabled()) {
    // `shown_at` is when the last display was covered: with 120 ms there and 135 ms in total, the
    // line reports 15 ms for presenting.
    auto total = Clock::now() - start;
    std::string line =
        fmt::format("[freeze-timing] capture={} present={} total={}\n", format_elapsed(shown_at),
                    format_elapsed(total - shown_at), format_elapsed(total));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // A capture that brought nothing is answered as a success with "frozen" false, not as an error.
  const bool frozen = !covered.empty();
  if (frozen && watch_space_key) {
    auto listener = add_key_listener(VirtualKey::Space, [state] { release_freeze_overlay(*state); });
    if (!listener) {
      // The caller counted on Space to end the freeze, so the overlay does not stay up without it.
      release_freeze_overlay(s);
      Responder::send_error(id, "UI_ERROR", listener.error());
      return;
    }
    s.space_listener = *listener;
  }
  Responder::send_success(id, Json{{"frozen", frozen}});
  dispatch_key_presses();
}

// Succeeds even when nothing was frozen, since releasing an empty state does nothing harmful to
// the answer.
void run_release_task(FreezeState& s, const std::string& id) {
  release_freeze_overlay(s);
  Responder::send_success(id, Json{{"frozen", false}});
  dispatch_key_presses();
}

bool watch_space_key(const Request& request) {
  if (!request.params || !request.params->is_object()) return false;
  auto it = request.params->find("watchSpaceKey");
  // Only a real boolean true counts; a missing key, a number or the string "true" means no
  // watching.
  return it != request.params->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

FreezeScreenModule::FreezeScreenModule(DaemonContext& context)
    : state_(std::make_shared<FreezeState>()), calibration_(context.display_calibration()) {
  state_->ui = context.ui_thread();
  state_->gate = context.capture_gate();
  state_->frozen = context.frozen_frames();
  state_->source = context.frame_source();
}

HandlerOutcome FreezeScreenModule::handle(const Request& request) {
  if (request.method == "freeze") {
    // The task holds its own reference to the state, and the flag is read now, while the request
    // still exists.
    state_->ui->post([state = state_, id = request.id, watch = watch_space_key(request)] {
      show_freeze_overlay(state, id, watch);
    });
    return HandlerOutcome::deferred();
  }
  if (request.method == "release") {
    state_->ui->post([state = state_, id = request.id] { run_release_task(*state, id); });
    return HandlerOutcome::deferred();
  }
  if (request.method == "prewarm") {
    (void)calibration_.start_display_calibration();  // nothing when one runs already
    (void)start_capture_prewarm(state_->source);     // a failed start is not reported
    // Answered at once on the calling thread, without waiting for the two starts to finish their
    // work.
    return HandlerOutcome::result(Json{{"prewarmed", true}});
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
