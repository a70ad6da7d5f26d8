#pragma once
// Two diagnostics that cost nothing when off.
//
// Trace log: KESTROVA_TRACE_FILE names a file; `trace_log` hands "{ms since 1970} {text}" to the
// "trace-logger" thread, which appends it. Never blocks on the file; callable from any thread. The thread
// runs while the `TraceLogger` that started it lives (the daemon's entry point keeps it for the whole run);
// lines handed over when none runs are dropped.
//
// Capture timing: KESTROVA_CAPTURE_TIMING present (any value, empty included) makes `timed_step` write
// "[capture-timing] {step}={elapsed}" to standard error. The switch is read once, on first use.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/thread/joinable_thread.h"

namespace kestrova {

// Owns the "trace-logger" thread. Destroying it ends the log: later lines are dropped, the lines handed
// over by then are written, and the thread is joined.
class TraceLogger {
 public:
  TraceLogger() = default;  // none
  TraceLogger(TraceLogger&&) noexcept = default;
  TraceLogger& operator=(TraceLogger&&) = delete;
  ~TraceLogger();

 private:
  friend TraceLogger start_trace_logger();
  explicit TraceLogger(platform::JoinableThread thread) : thread_(std::move(thread)) {}
  platform::JoinableThread thread_;
};

// Reads KESTROVA_TRACE_FILE and, when it names a file, starts the thread (once per process). None when the
// variable is unset or empty, or the thread cannot start (tracing is then off, said on standard error).
[[nodiscard]] TraceLogger start_trace_logger();

void trace_log(std::string_view text);
// Whether a logger runs (and its file could be opened).
[[nodiscard]] bool trace_enabled();
// Waits up to `limit` for the lines handed over so far to reach the file (at daemon exit).
void trace_flush(std::chrono::milliseconds limit);

[[nodiscard]] bool capture_timing_enabled();

// "12.3µs", "4.56ms", "1.2s": for people to read.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
void write_capture_timing(std::string_view step, std::chrono::nanoseconds elapsed);

template <class F>
decltype(auto) timed_step(std::string_view step, F&& f) {
  if (!capture_timing_enabled()) return std::forward<F>(f)();
  struct Report {
    std::string_view step;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Report() { write_capture_timing(step, std::chrono::steady_clock::now() - start); }
  } report{step};
  return std::forward<F>(f)();
}

// Router hook: "route {module} {method}".
void trace_route(std::string_view module, std::string_view method);

}  // namespace kestrova
