#pragma once
// The "screen-recorder" module: checks a start, keeps the recorder's state, starts one recording worker
// per recording and relays the later commands to it. "start" and "stop" are answered by waiter threads
// once the worker has encoded its first frame or published the files; "pause" and "resume" write their
// answer before their event.
//
// Thread: `handle` runs on the request thread; it waits at most 5 s (pause, resume) or 15 s (the three
// changes) for the worker's reply and otherwise never blocks. The worker and the waiters are detached
// threads started through `start_thread`; they end on their own.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/router/router.h"
#include "daemon/context/daemon_context.h"
#include "daemon/recorder/recorder_state.h"

namespace kestrova {

struct ScreenRecorderServices {
  std::function<void(std::string_view id, Json result)> answer;
  std::function<void(std::string_view id, std::string_view code, std::string_view message)> answer_error;
  std::function<void(std::string_view event, std::optional<Json> data)> send_event;
  // Starts `body` on a detached thread; the system's text when it could not.
  std::function<std::expected<void, std::string>(std::string name, std::move_only_function<void()> body)>
      start_thread;
  // The body of one recording worker (the real one runs the capture, encoding and publishing).
  std::function<void(RecorderWorkerArgs)> run_worker;
  std::function<void()> release_memory;  // after every stop answer
};

// Bound to Responder, emit_event, detached threads and the real recording worker, whose camera track asks
// the context's UI thread for the bubble's repaints.
[[nodiscard]] ScreenRecorderServices daemon_screen_recorder_services(const DaemonContext& context);

class ScreenRecorderModule final : public DaemonModule {
 public:
  explicit ScreenRecorderModule(ScreenRecorderServices services);
  // At the daemon's exit ("quit", end of input): a recording in progress is stopped, finalised and
  // published as a stop would, and a stop under way is answered; waits at most 8 s, then leaves the
  // partial files as they are.
  ~ScreenRecorderModule() override;
  [[nodiscard]] std::string_view name() const override { return "screen-recorder"; }
  HandlerOutcome handle(const Request& request) override;

  // For tests: the shared state the worker writes.
  [[nodiscard]] const SharedRecorderState& state() const { return state_; }

 private:
  HandlerOutcome start(const Request& request);
  HandlerOutcome pause_or_resume(const Request& request, bool pause);
  HandlerOutcome stop(const Request& request);
  HandlerOutcome change(const Request& request);
  void finish_at_exit();

  ScreenRecorderServices services_;
  SharedRecorderState state_;
};

// The checks of a start request in their order, up to the built `RecordingOptions`; no state is read.
[[nodiscard]] std::expected<RecordingOptions, HandlerError> check_start_request(const Request& request);

}  // namespace kestrova
