#include "daemon/trace/trace_log.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

// Unbounded channel to the "trace-logger" thread. Lives for the whole process (never destroyed, so
// threads tracing during exit never touch a dead object).
struct TraceSink {
  std::mutex lock;
  std::condition_variable ready;
  std::condition_variable drained;
  std::deque<std::string> lines;  // guarded by lock
  bool writing = false;           // guarded by lock: a line is taken but not yet written
  bool dead = false;              // guarded by lock: the file could not be opened
};

TraceSink* start_sink() {
  const char* path = std::getenv("KESTROVA_TRACE_FILE");
  if (!path || !*path) return nullptr;
  auto* sink = new TraceSink;
  auto started = platform::start_detached_thread("trace-logger", [sink, file_path = std::string(path)] {
    std::FILE* f = std::fopen(file_path.c_str(), "a");
    if (!f) {  // tracing silently lost
      std::lock_guard g(sink->lock);
      sink->dead = true;
      sink->lines.clear();
      sink->drained.notify_all();
      return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);  // each line goes straight to the file
    for (;;) {
      std::string line;
      {
        std::unique_lock g(sink->lock);
        sink->ready.wait(g, [&] { return !sink->lines.empty(); });
        line = std::move(sink->lines.front());
        sink->lines.pop_front();
        sink->writing = true;
      }
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), f);
      std::lock_guard g(sink->lock);
      sink->writing = false;
      if (sink->lines.empty()) sink->drained.notify_all();
    }
  });
  if (!started) {
    delete sink;
    return nullptr;
  }
  return sink;
}

TraceSink* sink() {
  static TraceSink* s = start_sink();
  return s;
}

}  // namespace

bool trace_enabled() { return sink() != nullptr; }

void trace_log(std::string_view text) {
  TraceSink* s = sink();
  if (!s) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::string line = fmt::format("{} {}", ms, text);
  {
    std::lock_guard g(s->lock);
    if (s->dead) return;
    s->lines.push_back(std::move(line));
  }
  s->ready.notify_one();
}

void trace_flush(std::chrono::milliseconds limit) {
  TraceSink* s = sink();
  if (!s) return;
  std::unique_lock g(s->lock);
  s->drained.wait_for(g, limit, [&] { return s->lines.empty() && !s->writing; });
}

void trace_route(std::string_view module, std::string_view method) {
  if (trace_enabled()) trace_log(fmt::format("route {} {}", module, method));
}

bool capture_timing_enabled() {
  static const bool enabled = std::getenv("KESTROVA_CAPTURE_TIMING") != nullptr;
  return enabled;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  double ns = static_cast<double>(elapsed.count());
  if (ns < 1e3) return fmt::format("{}ns", elapsed.count());
  if (ns < 1e6) return fmt::format("{:.3f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

void write_capture_timing(std::string_view step, std::chrono::nanoseconds elapsed) {
  std::string line = fmt::format("[capture-timing] {}={}\n", step, format_elapsed(elapsed));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kestrova
