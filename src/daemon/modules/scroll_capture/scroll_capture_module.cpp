/*
 * Handles the request side of a scroll capture: handlers check and change flags under the state's
 * lock, then post window work to the UI thread. A new start replaces the shared state object
 * instead of clearing it, so tasks of an earlier capture keep the one they were given. Finishing
 * runs on a joinable thread and shares a record with the module, through which a cancel leaves its
 * wish and its request id. An ended finish is joined at the next start, finish or cancel, or by
 * the destructor.
 */
#include "daemon/modules/scroll_capture/scroll_capture_module.h"

#include <cmath>
#include <utility>

#include "common/contract/requests.h"
#include "daemon/modules/scroll_capture/scroll_finish.h"

namespace kestrova {
namespace {

using u64 = std::uint64_t;

HandlerOutcome error_outcome(const HandlerError& e) {
  return HandlerOutcome::error(e.code, e.message);
}

// CancelRequested counts as running, because the thread has yet to wind up and answer its waiters.
// The function takes the record's lock itself, so cancel leaves its own locked block before it
// gets here.
bool is_running(ScrollFinishRecord& record) {
  std::lock_guard g(record.lock);
  return record.status == ScrollFinishStatus::Running || record.status == ScrollFinishStatus::CancelRequested;
}

}  // namespace

// ui_ is built from services_, so services_ must stay declared before it in the class.
ScrollCaptureModule::ScrollCaptureModule(ScrollCaptureServices services)
    : services_(std::make_shared<const ScrollCaptureServices>(std::move(services))),
      ui_(std::make_shared<ScrollCaptureUi>(services_)),
      state_(std::make_shared<LockedScrollCapture>()) {}

ScrollCaptureModule::~ScrollCaptureModule() {
  // Joined first, so that whatever the finish posts to the UI thread is queued ahead of the
  // closing task below. No cancel is requested: a long finish is waited out.
  if (finish_job_) finish_job_->thread.join();
  // Windows belong to the UI thread: they close, and the UI side goes, in a task there.
  services_->post_ui([ui = std::move(ui_)] { ui->take_scroll_capture_windows(); });
}

// The task holds the UI handle and not `this`, so it can still run after the module is gone.
void ScrollCaptureModule::post_ui(std::move_only_function<void(ScrollCaptureUi&)> task) {
  services_->post_ui([ui = ui_, task = std::move(task)]() mutable { task(*ui); });
}

// Returns false at once without a job and true while one runs. An ended job is joined, and its
// record moves to last_finish_, where cancel can still read how it ended.
bool ScrollCaptureModule::finish_running() {
  if (!finish_job_) return false;
  if (is_running(*finish_job_->record)) return true;
  finish_job_->thread.join();
  last_finish_ = std::move(finish_job_->record);
  finish_job_.reset();
  return false;
}

HandlerOutcome ScrollCaptureModule::handle(const Request& request) {
  // state_, finish_job_ and last_finish_ are handles without a lock of their own, so they rely on
  // staying on this one thread.
  KESTROVA_CHECK_THREAD(request_loop_);
  if (request.method == "start") return start(request);
  if (request.method == "startAutoScroll") return start_auto_scroll(request);
  if (request.method == "stopAutoScroll") return stop_auto_scroll(request);
  if (request.method == "finish") return finish(request);
  if (request.method == "cancel") return cancel(request);
  return unknown_method_error(request.method);
}

HandlerOutcome ScrollCaptureModule::start(const Request& request) {
  auto params = read_request_params<ScrollCaptureStartRequest>(request);
  if (!params) return error_outcome(params.error());
  if (finish_running()) return HandlerOutcome::error("ALREADY_CAPTURING", "Scroll capture is already active");
  {
    std::lock_guard g(state_->lock);
    if (state_->state.active)
      return HandlerOutcome::error("ALREADY_CAPTURING", "Scroll capture is already active");
  }
  const CaptureRect& r = params->region.rect;
  const double scale = params->region.scale_factor;
  // Filled in without locking, since no other thread has the new object until the task below is
  // posted.
  auto fresh = std::make_shared<LockedScrollCapture>();
  ScrollCaptureState& s = fresh->state;
  s.bounds = ScrollBounds{r.x, r.y, r.width, r.height};
  s.scale_factor = scale;
  s.speed = params->auto_scroll_speed;
  s.active = true;
  // Values below 2, negative ones included, become 1, so the cast to unsigned never sees a
  // negative number.
  const u64 limit = params->max_height < 2 ? 1 : static_cast<u64>(params->max_height);
  // The limit is never less than the region's own height divided by the scale: 900 pixels at scale
  // 1.5 make 600, so a requested 400 becomes 600.
  s.max_height = std::max(limit, static_cast<u64>(std::ceil(r.height / scale)));
  // Seventy percent of the height, rounded down: 900 gives 630. A height of 1 would give 0 and is
  // raised to 1. Widening before the multiplication keeps large heights from overflowing.
  s.step_px = std::max<u64>(1, static_cast<u64>(r.height) * 70 / 100);
  state_ = fresh;

  // Scale 1.25 gives 120; scales below 1 are held at 96.
  const auto dpi = static_cast<std::uint32_t>(std::max(96.0, std::round(scale * 96)));
  const bool native_controls = params->native_controls.value_or(true);
  // Moving `fresh` moves only the handle, so `s` stays valid for reading the bounds. The id
  // travels along because the request is still unanswered.
  post_ui([id = request.id, state = std::move(fresh), rect = *s.bounds, dpi,
           native_controls](ScrollCaptureUi& ui) {
    ui.open_scroll_capture_windows(id, state, rect, dpi, native_controls);
  });
  return HandlerOutcome::deferred();
}

HandlerOutcome ScrollCaptureModule::start_auto_scroll(const Request& request) {
  auto params = read_request_params<ScrollCaptureAutoScrollRequest>(request);
  if (!params) return error_outcome(params.error());
  {
    std::lock_guard g(state_->lock);
    auto& s = state_->state;
    if (!s.active) return HandlerOutcome::error("NOT_CAPTURING", "Not in capture mode");
    if (s.finishing || s.done_pending)
      return HandlerOutcome::error("ALREADY_FINISHING", "Scroll capture is finishing");
    // Without a speed in the request, the one already in the state stays.
    if (params->speed) s.speed = *params->speed;
  }
  // Whether scrolling started is known only on the UI thread, so the answer is sent from there.
  // The task keeps the state current at posting, even if a later start replaces state_.
  post_ui([id = request.id, state = state_, services = services_](ScrollCaptureUi& ui) {
    auto started = ui.start_auto_scroll(state);
    if (started) {
      services->answer(id, Json{{"autoScrolling", true}});
    } else {
      services->answer_error(id, started.error().code, started.error().message);
    }
  });
  return HandlerOutcome::deferred();
}

// Makes no check for an active capture: a stop with nothing scrolling is answered like any other.
HandlerOutcome ScrollCaptureModule::stop_auto_scroll(const Request& request) {
  post_ui([id = request.id, state = state_, services = services_](ScrollCaptureUi& ui) {
    ui.stop_auto_scroll(state);
    services->answer(id, Json{{"autoScrolling", false}});
  });
  return HandlerOutcome::deferred();
}

HandlerOutcome ScrollCaptureModule::finish(const Request& request) {
  auto params = read_request_params<ScrollCaptureFinishRequest>(request);
  if (!params) return error_outcome(params.error());
  if (finish_running())
    return HandlerOutcome::error("ALREADY_FINISHING", "Scroll capture is already finishing");

  auto record = std::make_shared<ScrollFinishRecord>();
  u64 frame_count = 0;
  {
    std::lock_guard g(state_->lock);
    auto& s = state_->state;
    if (!s.active) return HandlerOutcome::error("NOT_CAPTURING", "Not in capture mode");
    if (s.finishing) return HandlerOutcome::error("ALREADY_FINISHING", "Scroll capture is already finishing");
    // The flags change in one locked step, so others taking the lock see either a capture still
    // open or one fully marked as finishing. The checks above return before anything is changed.
    s.wheel_notches_sent = 0;
    s.finishing = true;
    s.done_pending = true;
    s.auto_scrolling = false;
    s.capture_pending = false;
    s.finish_record = record;
    // Counted under the same lock, so the number belongs to the moment finishing was set.
    frame_count = s.frames.size();
  }
  // Posted before the finish thread starts, so it is queued ahead of that thread's teardown or
  // repaint.
  post_ui([state = state_](ScrollCaptureUi& ui) { ui.stop_auto_scroll(state); });

  // The finish thread reaches the UI thread through these two alone, never through `this`.
  auto post = services_->post_ui;
  auto ui = ui_;
  ScrollFinishJob job{params->output_path,
                      request.id,
                      state_,
                      record,
                      frame_count,
                      *services_,
                      [post, ui] { post([ui] { ui->take_scroll_capture_windows(); }); },
                      [post, ui] { post([ui] { ui->repaint_panel(); }); }};
  // Shared so that teardown and repaint_panel can still be called here if no thread starts. After
  // a successful start the thread moves the job out, and this function must not touch it.
  auto thread_job = std::make_shared<ScrollFinishJob>(std::move(job));
  auto started = services_->start_finish_thread("scroll-capture-finish",
                                                [thread_job] { run_scroll_finish(std::move(*thread_job)); });
  // Without a thread, the finish is concluded right here and its answer is returned instead of
  // deferred.
  if (!started) {
    FinishWaiters waiters;
    FinishAnswer answer =
        conclude_without_writer(*state_, *record, params->output_path, frame_count, started.error(), waiters);
    // Set directly, as there is no FinishJob for finish_running to take the record from later.
    last_finish_ = record;
    // A cancelled finish closes the windows; otherwise they stay and the panel is redrawn to show
    // the new state.
    if (waiters.cancelled) {
      thread_job->teardown();
    } else {
      thread_job->repaint_panel();
    }
    // Waiting cancels are answered after "finish": the router writes this answer when we return, so
    // they go to the UI thread's queue, which runs after it.
    if (!waiters.waiters.empty()) {
      post_ui([services = services_, w = std::move(waiters)](ScrollCaptureUi&) {
        answer_cancel_waiters(*services, w.waiters, w.cancelled);
      });
    }
    if (answer.success) return HandlerOutcome::result(std::move(answer.result));
    return HandlerOutcome::error(answer.code, answer.message);
  }
  // Set only with a started thread, so a filled finish_job_ always has something to join.
  finish_job_ = FinishJob{record, std::move(*started)};
  return HandlerOutcome::deferred();
}

HandlerOutcome ScrollCaptureModule::cancel(const Request& request) {
  if (finish_job_) {
    // Held across the status check and the push, so the id joins the waiters while the finish
    // still counts as running.
    std::lock_guard g(finish_job_->record->lock);
    switch (finish_job_->record->status) {
      case ScrollFinishStatus::Running:
        // Once the file is in place the cancel is too late; it waits and is answered "not cancelled".
        (void)finish_job_->record->request_cancel();
        finish_job_->record->waiters.push_back(request.id);
        return HandlerOutcome::deferred();
      // A repeated cancel only adds its id; the request to stop has already been made.
      case ScrollFinishStatus::CancelRequested:
        finish_job_->record->waiters.push_back(request.id);
        return HandlerOutcome::deferred();
      // Leaves the switch and releases the record's lock, which finish_running then takes again.
      case ScrollFinishStatus::Ended:
      case ScrollFinishStatus::EndedCancelled:
        break;
    }
  }
  (void)finish_running();
  bool was_active = false;
  {
    std::lock_guard g(state_->lock);
    was_active = state_->state.active;
    // Cleared in place, unlike in start, so UI tasks holding this same object see the reset too.
    state_->state = ScrollCaptureState{};
  }
  post_ui([](ScrollCaptureUi& ui) { ui.take_scroll_capture_windows(); });
  // Sent only if a capture was really active, and before the answer, which goes out after this
  // function returns.
  if (was_active) services_->send_event("scroll-capture:cancelled", std::nullopt);
  // A cancel can arrive after an earlier one has already ended the finish; the kept record lets it
  // still answer true.
  bool last_cancelled = false;
  if (last_finish_) {
    std::lock_guard g(last_finish_->lock);
    last_cancelled = last_finish_->status == ScrollFinishStatus::EndedCancelled;
  }
  return HandlerOutcome::result(Json{{"cancelled", was_active || last_cancelled}});
}

}  // namespace kestrova
