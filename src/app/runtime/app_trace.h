#pragma once
// The application's test trace: when KESTROVA_APP_TRACE_FILE names a file, one line is appended per
// intent dispatched, window opened (or found missing) and notification sent, each starting with the
// monotonic clock in nanoseconds, so tests and benchmarks can order and time what the application did.
// Line: "{ns} {kind} {detail}". Any thread; whole lines never interleave.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

namespace kestrova {

class AppTrace {
 public:
  // Opens the file named by KESTROVA_APP_TRACE_FILE for appending; tracing is off when it is unset,
  // empty or cannot be opened (the last is logged once).
  [[nodiscard]] static AppTrace from_environment();
  AppTrace() = default;

  [[nodiscard]] bool enabled() const { return sink_ != nullptr; }
  void line(std::string_view kind, std::string_view detail = {}) const;

 private:
  struct Sink {
    std::mutex lock;
    std::FILE* file = nullptr;  // guarded by lock
    ~Sink();
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace kestrova
