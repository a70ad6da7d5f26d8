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
#include "daemon/trace_log.h"
#include "daemon/ui/window_services.h"
#include "daemon/ui_thread.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFreezeCaptureLimit = std::chrono::seconds(10);
constexpr std::string_view kOverlayClass = "KestrovaFreezeOverlay";

// UI thread only.
struct FreezeOverlayState {
  std::vector<std::pair<FrozenFrame, XWindowId>> windows;  // one per covered display, arrival order
  std::optional<std::uint64_t> space_listener;
};

FreezeOverlayState& overlay_state() {
  KESTROVA_CHECK_UI_THREAD();
  static auto* s = new FreezeOverlayState;
  return *s;
}

void release_freeze_overlay() {
  auto& s = overlay_state();
  auto windows = std::exchange(s.windows, {});
  auto listener = std::exchange(s.space_listener, std::nullopt);
  if (!windows.empty()) {
    if (auto ws = ui_window_system()) {
      for (auto& [frame, window] : windows) (*ws)->destroy_window(window);
      (*ws)->sync();  // gone from the screen before anyone captures it live
    }
  }
  replace_frozen_frames({});
  release_capture_buffers();
  touch_capture_devices();
  if (listener) remove_key_listener(*listener);
  if (!windows.empty()) {
    windows.clear();
    platform::release_process_memory();
  }
}

void on_freeze_space_key() {
  release_freeze_overlay();
}

std::optional<MonitorHandle> display_under_pointer() {
  auto pointer = platform::pointer_position();
  if (!pointer) return std::nullopt;
  auto display = nearest_display(platform::list_monitors(), *pointer);
  if (!display) return std::nullopt;
  return display->monitor;
}

// Covers the frame's display; false (nothing kept) when the window cannot be made.
bool cover_display(platform::XWindowSystem& ws, FrozenFrame frame) {
  auto window = ws.create_popup_window(kOverlayClass, frame->rect);
  if (!window) return false;
  if (!ws.set_window_picture(*window, *frame)) {
    ws.destroy_window(*window);
    return false;
  }
  ws.make_window_opaque(*window);
  overlay_state().windows.emplace_back(std::move(frame), *window);
  ws.show_window_no_activate(*window);
  ws.set_window_topmost(*window);
  return true;
}

void show_freeze_overlay(const std::string& id, bool watch_space_key,
                         const std::shared_ptr<CaptureGate>& gate) {
  release_freeze_overlay();
  const auto start = Clock::now();
  auto channel = std::make_shared<FrozenCaptureChannel>();
  FrozenCaptureRequest request{display_under_pointer(), channel, gate->next_ticket(), make_cancel_flag()};
  const std::uint64_t ticket = request.ticket;
  CancelFlag cancelled = request.cancelled;
  // Unnamed, like the per-request workers; without it nothing is captured and no overlay shows.
  const bool started = platform::start_detached_thread({}, [request = std::move(request), gate]() mutable {
                         run_frozen_capture(std::move(request), *gate);
                       }).has_value();
  const auto deadline = start + kFreezeCaptureLimit;
  if (started && !channel->wait_complete_until(deadline)) gate->abandon(ticket, cancelled);
  auto shown_at = Clock::now() - start;

  std::vector<FrozenFrame> covered;
  auto ws = ui_window_system();
  for (CapturedPixels& pixels : channel->take_and_close()) {
    if (!ws) break;
    auto frame = std::make_shared<const CapturedPixels>(std::move(pixels));
    if (!cover_display(**ws, frame)) continue;
    covered.push_back(std::move(frame));
    shown_at = Clock::now() - start;
  }
  if (ws && !covered.empty()) (*ws)->sync();  // on screen before the answer
  replace_frozen_frames(covered);
  if (capture_timing_enabled()) {
    auto total = Clock::now() - start;
    std::string line =
        fmt::format("[freeze-timing] capture={} present={} total={}\n", format_elapsed(shown_at),
                    format_elapsed(total - shown_at), format_elapsed(total));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  const bool frozen = !covered.empty();
  if (frozen && watch_space_key) {
    auto listener = add_key_listener(VirtualKey::kSpace, on_freeze_space_key);
    if (!listener) {
      release_freeze_overlay();
      Responder::send_error(id, "UI_ERROR", listener.error());
      return;
    }
    overlay_state().space_listener = *listener;
  }
  Responder::send_success(id, Json{{"frozen", frozen}});
  dispatch_key_presses();
}

void run_release_task(const std::string& id) {
  release_freeze_overlay();
  Responder::send_success(id, Json{{"frozen", false}});
  dispatch_key_presses();
}

bool watch_space_key(const Request& request) {
  if (!request.params || !request.params->is_object()) return false;
  auto it = request.params->find("watchSpaceKey");
  return it != request.params->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

HandlerOutcome FreezeScreenModule::handle(const Request& request) {
  if (request.method == "freeze") {
    post_ui_task([id = request.id, watch = watch_space_key(request), gate = gate_] {
      show_freeze_overlay(id, watch, gate);
    });
    return HandlerOutcome::deferred();
  }
  if (request.method == "release") {
    post_ui_task([id = request.id] { run_release_task(id); });
    return HandlerOutcome::deferred();
  }
  if (request.method == "prewarm") {
    (void)calibration_.start_display_calibration();  // nothing when one runs already
    (void)start_capture_prewarm();                   // a failed start is not reported
    return HandlerOutcome::result(Json{{"prewarmed", true}});
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
