/*
 * Appends timestamped lines to a trace file through one shared sink. Copies of an AppTrace share
 * its mutex and stream, and the last copy to go closes the file.
 */
#include "app/runtime/app_trace.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

namespace kestrova {

AppTrace::Sink::~Sink() {
  if (file) std::fclose(file);
}

AppTrace AppTrace::from_environment() {
  AppTrace trace;
  const char* path = std::getenv("KESTROVA_APP_TRACE_FILE");
  if (!path || !*path) return trace;
  // "a": every write lands at the end, so lines of several processes sharing a file stay whole.
  std::FILE* file = std::fopen(path, "ae");
  if (!file) {
    fmt::print(stderr, "[startup] cannot open the trace file {}\n", path);
    return trace;
  }
  trace.sink_ = std::make_shared<Sink>();
  trace.sink_->file = file;
  return trace;
}

void AppTrace::line(std::string_view kind, std::string_view detail) const {
  if (!sink_) return;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  std::string text =
      detail.empty() ? fmt::format("{} {}\n", now, kind) : fmt::format("{} {} {}\n", now, kind, detail);
  // The clock is read and the text built before the lock, so lines of two threads may land
  // slightly out of time order, but never mixed.
  std::lock_guard guard(sink_->lock);
  std::fwrite(text.data(), 1, text.size(), sink_->file);
  std::fflush(sink_->file);
}

}  // namespace kestrova
