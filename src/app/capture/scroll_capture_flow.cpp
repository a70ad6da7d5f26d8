/*
 * Takes one scroll capture from the chosen region to a published picture, as a state machine on
 * the main thread. `hand_off_scroll_capture` subscribes to the daemon, claims
 * `SCROLL_CAPTURE_ACTIVE` and sends the start from the background; `ScrollRun::started` then
 * connects two channels to `pump`. Each daemon event or worker report is recorded by `handle`,
 * after which `after_message` decides whether to cancel or end. Requests that wait for the daemon
 * run off the main thread and answer through the worker channel. `end` publishes or discards the
 * file in the background, and `release` closes the channels.
 */
#include "app/capture/scroll_capture_flow.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_files.h"
#include "app/capture/screenshot_jobs.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "common/sync/thread_check.h"
#include "common/sync/wake_channel.h"
#include "platform/fs/exclusive_file.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kModule = "scroll-capture";
constexpr std::string_view kFailedTitle = "Scroll Capture Failed";
constexpr std::string_view kNotStarted = "The scroll capture could not be started";

void log_line(const std::string& text) {
  std::fputs(text.c_str(), stderr);
}

// What the daemon's events are reduced to. Done asks for a finish and Cancelled for dropping the
// capture; ScrollEnded only tells the user why the scrolling stopped and leaves the capture open.
enum class ScrollEventKind : std::uint8_t { Done, Cancelled, ScrollEnded };
struct ScrollEvent {
  ScrollEventKind kind = ScrollEventKind::Done;
  std::string message;  // ScrollEnded
};

// Sent before the daemon is asked, so the run knows which file to discard whatever happens next.
struct TempPath {
  fs::path path;
};
// The finish request is on its way, so a cancel sent from now on comes after it.
struct FinishRequested {};
// The last message of a finish worker. If no `FinishRequested` came before it, the daemon was
// never asked.
struct Finished {
  std::expected<void, Error> outcome;
  bool timed_out = false;  // no reply within the limit
};
// No error means that the cancel was answered, or that no child was there to tell.
struct CancelFinished {
  std::optional<std::string> error;
};
using ScrollWorkerMessage = std::variant<TempPath, FinishRequested, Finished, CancelFinished>;

using EventChannel = WakeChannel<ScrollEvent>;
using WorkerChannel = WakeChannel<ScrollWorkerMessage>;

// Uses the steady clock, so a change of the system time does not move the deadline. The optional
// is never empty, which is why the finish worker may dereference it.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::milliseconds limit) {
  return Clock::now() + limit;
}

// "cancel" when a daemon child is alive; nothing to do without one.
std::optional<std::string> send_scroll_cancel(DaemonClient& daemon, std::chrono::milliseconds limit) {
  if (!daemon.child_alive()) return std::nullopt;
  auto pending = daemon.send_request(kModule, "cancel");
  if (!pending) return pending.error().display();
  auto reply = daemon.wait_reply(std::move(*pending), kModule, "cancel", deadline_after(limit));
  if (!reply) return reply.error().display();
  return std::nullopt;
}

// All five fields must be present with the right type, though only "success" is used: the path is
// the one the worker asked for. A well-formed reply with "success" false becomes `kScrollNoImage`.
std::expected<void, Error> read_finish_result(const Json& value) {
  if (!value.is_object()) return std::unexpected(Error("invalid type: expected an object"));
  // Presence is tested for each key first, so the lookups below find them all.
  for (const char* key : {"success", "outputPath", "width", "height", "frameCount"}) {
    if (!value.contains(key)) return std::unexpected(Error(fmt::format("missing field `{}`", key)));
  }
  if (!value["success"].is_boolean() || !value["outputPath"].is_string() ||
      !value["width"].is_number_unsigned() || !value["height"].is_number_unsigned() ||
      !value["frameCount"].is_number_unsigned()) {
    return std::unexpected(Error("invalid scroll capture result"));
  }
  if (!value["success"].get<bool>()) return std::unexpected(Error(std::string(kScrollNoImage)));
  return {};
}

// Reports by messages alone: `TempPath`, `FinishRequested` and `Finished` on the full course. A
// failure cuts the sequence short, but each way out sends exactly one `Finished`, without which
// the run would wait for ever.
void scroll_capture_finish_worker(std::shared_ptr<DaemonClient> daemon, fs::path target,
                                  std::shared_ptr<WorkerChannel> out, std::chrono::milliseconds limit) {
  auto temp = temp_capture_path(target);
  if (!temp) {
    out->send(Finished{std::unexpected(std::move(temp).error())});
    return;
  }
  out->send(TempPath{*temp});
  if (auto started = daemon->ensure_running(); !started) {
    out->send(Finished{std::unexpected(Error::from_daemon(started.error()))});
    return;
  }
  auto pending = daemon->send_request(kModule, "finish", Json{{"outputPath", temp->string()}});
  if (!pending) {
    out->send(Finished{std::unexpected(Error::from_daemon(pending.error()))});
    return;
  }
  // Only sent once the request went out, because `after_message` holds a cancel back until it sees
  // this or a result.
  out->send(FinishRequested{});
  // Counted from after the send, so the time spent on starting the daemon does not use up the
  // limit.
  const auto deadline = deadline_after(limit);
  auto reply = daemon->wait_reply(std::move(*pending), kModule, "finish", deadline);
  if (!reply) {
    // A failed wait is a time-out only if the deadline has passed; an earlier failure is reported
    // as an ordinary error.
    out->send(Finished{std::unexpected(Error::from_daemon(reply.error())), Clock::now() >= *deadline});
    return;
  }
  out->send(Finished{read_finish_result(reply->value)});
}

// Main thread only, but for the members marked otherwise.
struct ScrollRun : std::enable_shared_from_this<ScrollRun> {
  ScrollRun(AppContext& c, ScrollFlowHooks h) : context(c), hooks(std::move(h)) {}
  AppContext& context;
  ScrollFlowHooks hooks;
  std::shared_ptr<DaemonClient> daemon;
  ScrollCaptureStartRequest request;
  ScreenshotName name;
  fs::path target;
  std::optional<DesktopIconsGuard> hold;
  std::optional<CaptureCleanup> cleanup;
  std::shared_ptr<EventChannel> events = std::make_shared<EventChannel>();    // any thread sends
  std::shared_ptr<WorkerChannel> worker = std::make_shared<WorkerChannel>();  // any thread sends
  DaemonEventSubscription subscription;

  // Set by the first Done and cleared only when the stitching may be retried, so that one finish
  // worker runs at a time.
  bool finishing = false;
  bool finish_requested = false;
  // Never cleared: once a cancel is seen, a picture that still arrives is discarded.
  bool cancelling = false;
  // The daemon was never asked to finish or did not reply in time, so it may still hold the
  // capture and is sent a cancel.
  bool worker_failed = false;
  bool cancel_started = false;
  bool finish_timed_out = false;
  bool cancel_timed_out = false;
  bool ended = false;
  std::optional<fs::path> temp;
  std::optional<std::expected<void, Error>> result;
  // The outer optional says whether the cancel worker has reported, the inner one holds its error,
  // if any.
  std::optional<std::optional<std::string>> cancel_outcome;

  void started(bool ok);
  void pump();
  void handle(ScrollEvent event);
  void handle(ScrollWorkerMessage message);
  void after_message();
  void drop_hold();
  void start_finish();
  void start_cancel();
  void end();
  void release();
};

// Both are dropped off the main thread, the icons hold before the cleanup mark. `std::exchange`
// empties the members, so a second call finds nothing to do.
void ScrollRun::drop_hold() {
  if (!hold && !cleanup) return;
  run_in_background(
      [hold = std::exchange(hold, std::nullopt), cleanup = std::exchange(cleanup, std::nullopt)]() mutable {
        hold.reset();
        cleanup.reset();
      });
}

// Run, channel and wake callback refer to each other in a circle, which closing the channels
// breaks. It is fine to call this after `drop_hold`, as the failed start does.
void ScrollRun::release() {
  subscription.reset();
  events->close();
  worker->close();
  drop_hold();
}

// Continues after the start request: it failed, the application began to quit meanwhile, or the
// run goes live. The first two release the run and report no file through `finished`.
void ScrollRun::started(bool ok) {
  if (!ok) {
    drop_hold();
    // `start_scroll_capture` also gives false when the icons are closed, and that is no failure to
    // tell the user about.
    if (!desktop_icons_closed() && context.notifier)
      show_notification(*context.notifier, kFailedTitle, kNotStarted);
    release();
    if (hooks.finished) hooks.finished(std::nullopt);
    return;
  }
  if (desktop_icons_closed()) {
    // Quitting: the capture that just started is cancelled quietly.
    run_in_background([daemon = daemon, limit = hooks.limits.cancel] {
      if (!SCROLL_CAPTURE_ACTIVE) return;
      auto error = send_scroll_cancel(*daemon, limit);
      // Cleared only after the cancel returned, so no new capture claims the flag while the old
      // one is still being cancelled.
      SCROLL_CAPTURE_ACTIVE = false;
      if (error) log_line(fmt::format("[scroll-capture] cancel failed: {}\n", *error));
    });
    release();
    if (hooks.finished) hooks.finished(std::nullopt);
    return;
  }
  // The channels keep the run alive until `release` closes them.
  auto wake = [self = shared_from_this()] { post_to_main_thread([self] { self->pump(); }); };
  events->set_wake(wake);
  worker->set_wake(wake);
}

void ScrollRun::pump() {
  // A wake posted before the end may still arrive after it.
  if (ended) return;
  // Events first: a "done" or "cancel" of the user; then what the workers report.
  for (ScrollEvent& event : events->drain()) {
    handle(std::move(event));
    // Decided after each message rather than after the batch, so the one that ends the run keeps
    // those behind it from being handled.
    after_message();
    if (ended) return;
  }
  for (ScrollWorkerMessage& message : worker->drain()) {
    handle(std::move(message));
    after_message();
    if (ended) return;
  }
}

void ScrollRun::handle(ScrollEvent event) {
  switch (event.kind) {
    case ScrollEventKind::Done:
      // A second Done during a finish would start another worker for the same capture, and after a
      // cancel there is nothing to save.
      if (finishing || cancelling) return;
      finishing = true;
      start_finish();
      return;
    case ScrollEventKind::Cancelled:
      // Only marks the wish; `after_message` sends the cancel when it may go out. The icons come
      // back at once, unless a finish has already taken the hold.
      cancelling = true;
      drop_hold();
      return;
    case ScrollEventKind::ScrollEnded:
      if (context.notifier) show_notification(*context.notifier, "Scroll Capture Stopped", event.message);
      return;
  }
}

void ScrollRun::handle(ScrollWorkerMessage message) {
  if (auto* t = std::get_if<TempPath>(&message)) {
    temp = std::move(t->path);
  } else if (std::holds_alternative<FinishRequested>(message)) {
    finish_requested = true;
  } else if (auto* f = std::get_if<Finished>(&message)) {
    const DaemonRpcError* rpc = f->outcome ? nullptr : f->outcome.error().innermost_rpc();
    // With a cancel pending the same error is kept as the result instead, since the run then needs
    // one to end.
    if (rpc && rpc->code == "STITCH_RETRYABLE" && !cancelling) {
      // The capture stays open; a later "done" finishes into a new file.
      if (auto partial = std::exchange(temp, std::nullopt)) {
        run_in_background([partial = std::move(*partial)] {
          std::error_code ec;
          // `symlink_status` does not follow links, so only a regular file at this very path is
          // removed.
          if (fs::is_regular_file(fs::symlink_status(partial, ec))) (void)platform::remove_file(partial);
        });
      }
      // Back to the state before the Done. `result` stays empty, so the run does not end, and the
      // next Done is accepted again.
      finishing = false;
      finish_requested = false;
      return;
    }
    // An error that the daemon itself replied with in time needs no cancel; a request that never
    // left, or got no reply within the limit, does.
    if (!finish_requested || f->timed_out) worker_failed = true;
    finish_timed_out = f->timed_out;
    result = std::move(f->outcome);
  } else if (auto* c = std::get_if<CancelFinished>(&message)) {
    cancel_outcome = std::move(c->error);
  }
}

// Picks the next step from the flags. A plain save ends as soon as `result` is there. A cancel
// without a finish ends on `cancel_outcome`, and one during a finish needs both. A failed worker
// has already set `result`, so its run sends the cancel and ends when that is answered.
void ScrollRun::after_message() {
  if (result && !cancelling) {
    // A last look for a cancel queued behind the result, which must win before the file is
    // published. Other events drained here are dropped, as the finish is already decided.
    for (const ScrollEvent& event : events->drain()) {
      if (event.kind == ScrollEventKind::Cancelled) cancelling = true;
    }
  }
  if ((cancelling || worker_failed) && !cancel_started) {
    // A cancel never overtakes a finish whose request is still being prepared.
    if (!(finishing && !finish_requested && !result)) {
      // Set before the worker starts, so later messages do not send a second cancel.
      cancel_started = true;
      start_cancel();
    }
  }
  if (result && ((!cancelling && !worker_failed) || cancel_outcome)) {
    end();
  } else if (cancel_outcome && !finishing) {
    end();
  }
}

void ScrollRun::start_finish() {
  // The icons come back first; the finish thread starts once they did.
  run_in_background([hold = std::exchange(hold, std::nullopt), cleanup = std::exchange(cleanup, std::nullopt),
                     daemon = daemon, target = target, worker = worker,
                     limit = hooks.limits.finish]() mutable {
    hold.reset();
    cleanup.reset();
    auto spawned = platform::start_detached_thread("scroll-capture-finish", [daemon, target, worker, limit] {
      scroll_capture_finish_worker(daemon, target, worker, limit);
    });
    // Reported as a result so that the run can end. As no `FinishRequested` came before it, it
    // counts as a failed worker and the daemon is sent a cancel.
    if (!spawned) worker->send(Finished{std::unexpected(Error(spawned.error()))});
  });
}

void ScrollRun::start_cancel() {
  // Captures the daemon and the channel but not the run, so it does not depend on the run's
  // lifetime.
  auto body = [daemon = daemon, worker = worker, limit = hooks.limits.cancel] {
    worker->send(CancelFinished{send_scroll_cancel(*daemon, limit)});
  };
  auto spawned = platform::start_detached_thread("scroll-capture-cancel", body);
  if (!spawned) {
    log_line(fmt::format("[scroll-capture] failed to spawn cancel worker: {}\n", spawned.error()));
    // The run cannot end without a `CancelFinished`, so the same body runs on the background
    // runner when no thread can be had.
    run_in_background(body);
  }
}

void ScrollRun::end() {
  // Set first, so `pump` ignores messages that are still queued.
  ended = true;
  subscription.reset();
  // Cleared before the file is published, so a new capture can start meanwhile.
  SCROLL_CAPTURE_ACTIVE = false;
  if (cancel_outcome && *cancel_outcome) {
    log_line(fmt::format("[scroll-capture] cancel failed: {}\n", **cancel_outcome));
    // A daemon that never answered the cancel is told apart from one that refused it.
    cancel_timed_out = cancel_outcome->value().starts_with("Request timeout");
  }
  using Outcome = std::variant<std::monostate, Error, fs::path>;
  // Works on its own copies, so it can run off the main thread. Its outcome is nothing to show, an
  // error for the user, or the path of the published picture.
  auto output = [result = std::move(result), target = target, temp = temp, cancelling = cancelling,
                 finish_timed_out = finish_timed_out]() mutable -> Outcome {
    std::error_code ec;
    if (cancelling || finish_timed_out) {
      // A file that is already gone is what was wanted, so only other errors are logged.
      if (temp && !fs::remove(*temp, ec) && ec && ec != std::errc::no_such_file_or_directory) {
        log_line(fmt::format("[scroll-capture] failed to discard temporary output: {}\n", ec.message()));
      }
      // A time-out is told to the user even when a cancel came too; a plain cancel ends without a
      // message.
      if (finish_timed_out && result && !*result) return std::move(*result).error();
      return std::monostate{};
    }
    if (!result) return std::monostate{};
    if (!*result) {
      Error error = std::move(*result).error();
      // The finish failed before a file was reserved, so the error has no path to add.
      if (!temp) return error;
      // The size decides the message: unknown says the data "may be" at the path, 2048 bytes would
      // say it "is", and 0 removes the file and reports that there is no image.
      const auto size = fs::file_size(*temp, ec);
      if (ec)
        return Error(fmt::format("{}. Capture data may be available at {}", error.display(), temp->string()));
      if (size > 0)
        return Error(fmt::format("{}. Capture data is available at {}", error.display(), temp->string()));
      (void)platform::remove_file(*temp);
      return Error(std::string(kScrollNoImage));
    }
    if (!temp) return Error("The scroll capture produced no temporary image");
    auto published = finalize_capture_file(*temp, target, kScrollNoImage);
    if (!published) return std::move(published).error();
    return *published;
  };
  run_in_background([self = shared_from_this(), output = std::move(output)]() mutable {
    auto outcome = std::make_shared<Outcome>(output());
    post_to_main_thread([self, outcome] {
      // Closes the channels that kept the run alive; from here on the `self` of this task does.
      self->release();
      if (auto* error = std::get_if<Error>(outcome.get())) {
        if (self->context.notifier)
          show_notification_owned(*self->context.notifier, std::string(kFailedTitle), error->display());
      } else if (self->cancel_timed_out && self->context.notifier) {
        // Reached only without an error of the finish, so at most one failure notice appears.
        // `cancel_timed_out` is set only when the inner string exists, which makes the double
        // dereference valid.
        show_notification_owned(*self->context.notifier, std::string(kFailedTitle), **self->cancel_outcome);
      }
      auto* path = std::get_if<fs::path>(outcome.get());
      if (path && self->hooks.deliver) {
        // Here `finished` is left to the delivery's callback; without a path or a `deliver` hook
        // it is called directly below.
        self->hooks.deliver(*path, [self, path = *path] {
          if (self->hooks.finished) self->hooks.finished(path);
        });
        return;
      }
      if (self->hooks.finished) self->hooks.finished(path ? std::optional(*path) : std::nullopt);
    });
  });
}

// Background: the target path, then "start"; false clears `SCROLL_CAPTURE_ACTIVE`.
bool start_scroll_capture(DaemonClient& daemon, const ScrollCaptureStartRequest& request) {
  // The flag was claimed by `hand_off_scroll_capture`. `started` does not clear it after a failed
  // start, so each failing way out of this function must, or later captures would be refused.
  if (desktop_icons_closed()) {
    SCROLL_CAPTURE_ACTIVE = false;
    return false;
  }
  std::optional<std::string> failure;
  if (auto running = daemon.ensure_running(); !running) {
    failure = running.error().display();
  } else if (auto answer = daemon.request(kModule, "start", request.to_params()); !answer) {
    failure = answer.error().display();
  }
  if (failure) {
    log_line(fmt::format("[scroll-capture] start failed: {}\n", *failure));
    SCROLL_CAPTURE_ACTIVE = false;
    return false;
  }
  return true;
}

}  // namespace

ScrollCaptureStartRequest scroll_start_request(const DisplayRegion& region, const SettingsConfig& settings) {
  ScrollCaptureStartRequest request;
  request.region = region;
  request.auto_scroll_speed = auto_scroll_speed_from_text(settings.scroll_capture.auto_scroll_speed);
  // Rounded, then clamped to 1..2147483647, because casting a double outside the range of the
  // integer is undefined: 1999.6 gives 2000, 0.2 gives 1 and 1e12 gives 2147483647. NaN has no
  // order for the clamp to use, so it is taken out first and becomes 0.
  const double height = std::round(settings.scroll_capture.max_height);
  if (std::isnan(height)) {
    request.max_height = 0;
  } else {
    request.max_height = static_cast<std::int32_t>(
        std::clamp(height, 1.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  }
  request.native_controls = true;
  return request;
}

// An absent or unknown reason gives nothing; the subscriber then queues no event and the user sees
// no notice.
std::optional<std::string> scroll_ended_message(const Json& data) {
  if (!data.is_object() || !data.contains("reason") || !data["reason"].is_string()) return std::nullopt;
  const std::string reason = data["reason"].get<std::string>();
  const Json* frames = data.contains("frameCount") ? &data["frameCount"] : nullptr;
  // Only an integer count of 0 means that there is nothing to save. A missing count keeps the
  // wording that offers the captured portion.
  const bool none_captured = frames && frames->is_number_integer() && *frames == 0;
  if (reason == "no-overlap")
    return "The latest frame could not be aligned. You can save the captured portion.";
  if (reason == "page-changed")
    return "The page changed while scrolling, so it could not be joined. You can save the captured portion.";
  if (reason == "capture-error") {
    return none_captured ? "The first frame could not be captured. Try auto-scroll again."
                         : "A frame could not be captured. You can save the captured portion.";
  }
  if (reason == "input-error") {
    return none_captured ? "Auto Scroll could not send input."
                         : "Scrolling could not be continued. You can save the captured portion.";
  }
  return std::nullopt;
}

void hand_off_scroll_capture(AppContext& context, CaptureHandoff handoff, ScrollFlowHooks hooks) {
  KESTROVA_CHECK_UI_THREAD();
  handoff.reservation.reset();  // a scroll capture reads the live screen
  const SettingsConfig settings = settings_snapshot(context.state.settings);
  auto run = std::make_shared<ScrollRun>(context, std::move(hooks));
  run->daemon = context.state.daemon;
  // Subscribed before the start is sent, so an event that follows it at once is not missed. The
  // callback only queues, as it may run on another thread, and it treats "system:exit" like a
  // cancel.
  run->subscription =
      run->daemon->subscribe([events = WakeSender(run->events)](std::string_view event, const Json& data) {
        if (event == "scroll-capture:done") {
          events.send(ScrollEvent{ScrollEventKind::Done, {}});
        } else if (event == "scroll-capture:cancelled" || event == "system:exit") {
          events.send(ScrollEvent{ScrollEventKind::Cancelled, {}});
        } else if (event == "scroll-capture:scroll-ended") {
          if (auto message = scroll_ended_message(data))
            events.send(ScrollEvent{ScrollEventKind::ScrollEnded, std::move(*message)});
        }
      });
  // `exchange` tests and claims in one step, so of two hand-offs only one gets the flag. The other
  // leaves it set, as it belongs to the running capture, gives its hold back and reports no file.
  if (SCROLL_CAPTURE_ACTIVE.exchange(true)) {
    run->hold = std::move(handoff.icons_hold);
    run->drop_hold();
    if (context.notifier) show_notification(*context.notifier, kFailedTitle, kNotStarted);
    run->release();
    if (run->hooks.finished) run->hooks.finished(std::nullopt);
    return;
  }
  run->request = scroll_start_request(handoff.region, settings);
  run->name = screenshot_record_name(context.state.settings);
  // Fixed before the start, so a settings change during the scrolling does not move the picture.
  run->target = capture_target_path(run->name, pictures_folder());
  run->hold = std::move(handoff.icons_hold);
  // Without a hold there is nothing for waiters to wait for, so no cleanup is registered.
  if (run->hold) run->cleanup = register_capture_cleanup();
  // The captured `run` keeps the object alive until `started` hands that role to the channels.
  run_in_background([run] {
    const bool ok = start_scroll_capture(*run->daemon, run->request);
    post_to_main_thread([run, ok] { run->started(ok); });
  });
}

}  // namespace kestrova
