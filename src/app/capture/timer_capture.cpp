/*
 * Runs one countdown between the choice of an area and its capture. The hand-off claims the busy
 * flag, listens to the daemon, then has the control shown in the background; the answer comes back
 * to the main thread, and only then does the wait begin. Events travel as single bytes through a
 * wake channel, and the first one, or the silence timer, ends the wait. The control is then hidden
 * in the background before the main thread frees the flag and passes the area on or gives up the
 * icons hold. The posted tasks share one run object, which keeps the state alive across these
 * thread changes.
 */
#include "app/capture/timer_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <QTimer>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_mode.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "app/theme/theme.h"
#include "common/sync/thread_check.h"
#include "common/sync/wake_channel.h"
#include "platform/x11/monitors.h"

namespace kestrova {
namespace {

constexpr int kCountdownSeconds = 5;
// Counted from the moment the control is shown, so a 5 s countdown leaves 5 s for its completion
// event to arrive.
constexpr int kSilenceLimitMs = 10'000;
constexpr std::uint8_t kCompleted = 1;
constexpr std::uint8_t kStop = 0;

// Converting an out-of-range double to an integer is undefined, so the limits are tested before
// the cast: 3e9 gives 2147483647, not a number gives 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
std::int32_t round_sat(float v) {
  return saturate(std::round(static_cast<double>(v)));
}
// A double holds the sum of two 32-bit integers exactly, so nothing overflows before the clamp:
// 2147483647 + 1 stays 2147483647.
std::int32_t add_sat(std::int32_t a, std::int32_t b) {
  return saturate(static_cast<double>(a) + b);
}
std::int32_t sub_sat(std::int32_t a, std::int32_t b) {
  return saturate(static_cast<double>(a) - b);
}

// Main thread only: the state of one countdown from the hand-off to its end.
struct TimerRun : std::enable_shared_from_this<TimerRun> {
  explicit TimerRun(AppContext& c) : context(c) {}
  AppContext& context;
  // Weak, so a countdown does not keep the receiver alive; it is locked again when the area is
  // due.
  std::weak_ptr<AreaCaptureRoad> road;
  CaptureHandoff handoff;  // region, excluded windows and the icons hold travel on to the capture
  std::uint64_t cycle = 0;
  std::shared_ptr<DaemonClient> daemon;
  std::shared_ptr<WakeChannel<std::uint8_t>> events = std::make_shared<WakeChannel<std::uint8_t>>();
  DaemonEventSubscription subscription;
  // Set only when the hand-off brought an icons hold, and dropped after that hold or once the hold
  // moves on.
  std::optional<CaptureCleanup> cleanup;
  bool waiting = false;  // the control is shown and nothing has ended the wait yet

  // True while the selection's cycle is current; its overlays are dismissed then. No coordinator: true.
  bool dismiss_if_current() { return !context.capture || context.capture->dismiss_if_current(cycle); }
  void end_wait(bool completed);
  void finish(bool completed);
};

void give_up_hold(std::optional<DesktopIconsGuard> hold, std::optional<CaptureCleanup> cleanup) {
  // The last drop of a hold shows the icons, which blocks for the daemon.
  run_in_background([hold = std::move(hold), cleanup = std::move(cleanup)]() mutable {
    // The hold goes first, so the cleanup registration is still in place during the blocking call
    // that shows the icons.
    hold.reset();
    cleanup.reset();
  });
}

// Blocks on the daemon, so it belongs in the background. A daemon that does not start skips the
// request; either failure is printed and returned as false.
bool show_timer_control(DaemonClient& daemon, const Json& params) {
  std::optional<std::string> failure;
  if (auto started = daemon.ensure_running(); !started) {
    failure = started.error().display();
  } else if (auto shown = daemon.request("timer-control", "show", params); !shown) {
    failure = shown.error().display();
  }
  if (failure) std::fputs(fmt::format("[timer] failed to show control: {}\n", *failure).c_str(), stderr);
  return !failure;
}

void hide_timer_control(DaemonClient& daemon) {
  if (!daemon.child_alive()) return;  // not started only to hide
  if (auto hidden = daemon.request("timer-control", "hide"); !hidden) {
    std::fputs(fmt::format("[timer] failed to hide control: {}\n", hidden.error().display()).c_str(), stderr);
  }
}

// Completion, a stop and the silence timer may all call this; `waiting` lets the first one through
// and turns the others into no-ops.
void TimerRun::end_wait(bool completed) {
  if (!waiting) return;
  waiting = false;
  subscription.reset();
  events->close();
  // `finish` is posted after the hide request has returned, even with an error. The busy flag
  // stays set until then, so a second timer capture cannot show its control while this one is
  // being hidden.
  run_in_background([self = shared_from_this(), completed] {
    hide_timer_control(*self->daemon);
    post_to_main_thread([self, completed] { self->finish(completed); });
  });
}

void TimerRun::finish(bool completed) {
  TIMER_CAPTURE_BUSY = false;
  // Evaluated before the test below, because `!completed ||` would skip the dismissal after a
  // cancel and leave the overlays up.
  const bool current = dismiss_if_current();
  auto target = road.lock();
  if (!completed || !current || !target) {
    // A moved-from optional still counts as engaged. The exchange empties the run's own fields,
    // which matters because the silence timer can keep the run alive well past this point.
    give_up_hold(std::exchange(handoff.icons_hold, std::nullopt), std::exchange(cleanup, std::nullopt));
    return;
  }
  cleanup.reset();
  // Built anew with just the fields the capture needs; the owning cycle, already dismissed, is not
  // carried along.
  CaptureHandoff area;
  area.region = handoff.region;
  area.mode = CaptureMode::Area;
  area.excluded_window_ids = std::move(handoff.excluded_window_ids);
  area.icons_hold = std::exchange(handoff.icons_hold, std::nullopt);
  // After the dismissal above, whose overlays leave the screen first.
  auto shared = std::make_shared<CaptureHandoff>(std::move(area));
  post_to_main_thread([road = this->road, shared] {
    // The receiver may have gone between posting and running, hence the second lock; the hold is
    // then released in the background instead of being dropped on the main thread.
    if (auto target = road.lock()) {
      target->confirm_selection(std::move(*shared));
    } else if (shared->icons_hold) {
      give_up_hold(std::move(shared->icons_hold), std::nullopt);
    }
  });
}

}  // namespace

// At scale 1, a selection at x 100, y 300, 400 wide, gives x 100 + 200 - 70 = 230 and y 300 - 52 -
// 20 = 228. With its top at 30 the result would be y -42, which known bounds starting at 0 lift to
// 20.
std::pair<std::int32_t, std::int32_t> place_timer_control(const DisplayRegion& region,
                                                          const std::optional<DeviceBounds>& bounds) {
  float s = static_cast<float>(region.scale_factor);
  // Written as a negation so that a scale that is not a number is replaced too.
  if (!(s >= 0.01f)) s = 0.01f;
  const std::int32_t cw = round_sat(140 * s);
  const std::int32_t ch = round_sat(52 * s);
  const std::int32_t m = round_sat(20 * s);
  const auto& r = region.rect;
  const std::int32_t x0 =
      round_sat(static_cast<float>(r.width) * 0.5f + static_cast<float>(r.x) - static_cast<float>(cw) * 0.5f);
  const std::int32_t y0 = sub_sat(sub_sat(r.y, ch), m);
  if (bounds && bounds->width > 0 && bounds->height > 0) {
    // The inner `max` keeps the upper limit from falling below the lower one when the display is
    // smaller than the control; `std::clamp` requires that order.
    const std::int32_t xmax = add_sat(bounds->x, std::max(sub_sat(bounds->width, cw), 0));
    const std::int32_t ymax = add_sat(bounds->y, std::max(sub_sat(bounds->height, ch), 0));
    // On a display 60 high the lowest top edge is 60 - 52 = 8, so the margin of 20 shrinks to 8.
    const std::int32_t ymin = std::min(add_sat(bounds->y, m), ymax);
    return {std::clamp(x0, bounds->x, xmax), std::clamp(y0, ymin, ymax)};
  }
  return {std::max(x0, region.display_origin_x), std::max(y0, add_sat(region.display_origin_y, m))};
}

std::string color_to_hex(const QColor& color) {
  const QColor rgb = color.toRgb();
  // Rounds to the nearest step: 0.5 becomes 127.5, then 128, written as "80".
  auto channel = [](float c) { return std::clamp(static_cast<int>(std::lround(c * 255.0f)), 0, 255); };
  return fmt::format("#{:02x}{:02x}{:02x}", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

std::optional<DeviceBounds> selection_display_bounds(const DisplayRegion& region) {
  if (!region.display_id) return std::nullopt;
  // The region names the display as the overlays list it (a RandR monitor), whose rectangle is already
  // in root pixels: scaling Qt's screen geometry instead would be wrong past the first screen, where Qt
  // keeps the origin in root pixels and scales only the size.
  for (const DisplayInfo& monitor : platform::list_monitors()) {
    if (monitor.monitor != *region.display_id) continue;
    const DeviceBounds b{monitor.rect.left, monitor.rect.top,
                         saturate(static_cast<double>(monitor.rect.width())),
                         saturate(static_cast<double>(monitor.rect.height()))};
    // A different origin means the monitor no longer lies where the selection was made; the
    // placement then falls back to the origin stored in the region.
    if (b.x != region.display_origin_x || b.y != region.display_origin_y || b.width < 1 || b.height < 1)
      return std::nullopt;
    return b;
  }
  return std::nullopt;
}

void hand_off_timer_capture(AppContext& context, CaptureHandoff handoff,
                            std::weak_ptr<AreaCaptureRoad> road) {
  KESTROVA_CHECK_UI_THREAD();
  handoff.reservation.reset();  // a countdown never reads a frozen screen
  if (!handoff.owning_cycle) {
    std::fputs("[timer] a timer selection without its overlay cycle\n", stderr);
    give_up_hold(std::move(handoff.icons_hold), std::nullopt);
    return;
  }
  auto run = std::make_shared<TimerRun>(context);
  run->cycle = *handoff.owning_cycle;
  bool idle = false;
  // Claims the flag in one atomic step. From here on, each path that ends the run has to clear it
  // again.
  if (!TIMER_CAPTURE_BUSY.compare_exchange_strong(idle, true)) {
    if (run->dismiss_if_current() && context.notifier) {
      show_notification(*context.notifier, "Timer Capture Failed",
                        "Another timer capture is still finishing");
    }
    give_up_hold(std::move(handoff.icons_hold), std::nullopt);
    return;
  }
  run->daemon = context.state.daemon;
  run->road = std::move(road);
  // Lets the end of the overlay cycle use the same channel as the daemon's events. On false
  // nothing has been shown yet, so the hold and the flag are all there is to give back.
  if (context.capture && !context.capture->set_cycle_events(run->cycle, WakeSender(run->events))) {
    give_up_hold(std::move(handoff.icons_hold), std::nullopt);
    TIMER_CAPTURE_BUSY = false;
    return;
  }
  // Subscribed before the show request, so an event sent as soon as the control exists finds a
  // listener. The listener holds a sender and leaves the run's state alone.
  run->subscription =
      run->daemon->subscribe([sender = WakeSender(run->events)](std::string_view event, const Json&) {
        if (event == "timer-control:completed") {
          sender.send(kCompleted);
        } else if (event == "timer-control:cancel" || event == "system:exit") {
          sender.send(kStop);
        }
      });
  const ThemePalette palette = current_theme_palette();
  const auto [x, y] = place_timer_control(handoff.region, selection_display_bounds(handoff.region));
  Json params{{"x", x},
              {"y", y},
              {"duration", kCountdownSeconds},
              {"color", color_to_hex(palette[9])},
              {"foregroundColor", color_to_hex(palette[10])}};
  if (handoff.icons_hold) run->cleanup = register_capture_cleanup();
  run->handoff = std::move(handoff);

  run_in_background([run, params = std::move(params)] {
    const bool shown = show_timer_control(*run->daemon, params);
    post_to_main_thread([run, shown] {
      if (!shown) {
        // `end_wait` would return at once here, since `waiting` is still false, so this path
        // closes the channel and frees the flag itself.
        run->subscription.reset();
        run->events->close();
        TIMER_CAPTURE_BUSY = false;
        if (run->dismiss_if_current() && run->context.notifier) {
          show_notification(*run->context.notifier, "Timer Capture Failed",
                            "The countdown control could not be started");
        }
        give_up_hold(std::exchange(run->handoff.icons_hold, std::nullopt),
                     std::exchange(run->cleanup, std::nullopt));
        return;
      }
      // Set before the wake function and the timer are installed, as `end_wait` ignores calls made
      // while it is false.
      run->waiting = true;
      std::weak_ptr<TimerRun> weak = run;
      // The channel holds the run until the wait ends and closes it.
      run->events->set_wake([weak] {
        post_to_main_thread([weak] {
          auto self = weak.lock();
          if (!self) return;
          auto values = self->events->drain();
          // The first byte decides: a cancel followed by a completion in the same batch counts as
          // a cancel. An empty batch means an earlier wake already took the values.
          if (!values.empty()) self->end_wait(values.front() == kCompleted);
        });
      });
      QTimer::singleShot(kSilenceLimitMs, [run] { run->end_wait(false); });
    });
  });
}

}  // namespace kestrova
