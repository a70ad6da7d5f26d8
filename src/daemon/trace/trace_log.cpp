#include "daemon/trace/trace_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <fmt/format.h>

namespace kestrova {
namespace {

// Unbounded channel to the "trace-logger" thread, open while a logger runs. Never destroyed: detached
// per-request workers may still trace while the process exits, after the logger has ended.
struct TraceChannel {
  std::mutex lock;
  std::condition_variable ready;    // a line came, or the channel closed
  std::condition_variable drained;  // the lines handed over so far are written, or dropped
  std::deque<std::string> lines;    // guarded by lock
  // A logger runs and its file could be opened. Written under lock; read alone only to skip a line early.
  std::atomic<bool> open = false;
  bool writing = false;  // guarded by lock: a line is taken but not yet written
};

TraceChannel& channel() {
  static auto* c = new TraceChannel;
  return *c;
}

// Closes the channel: later lines are dropped, and the logger ends once it has written what it holds.
void close_channel(TraceChannel& c) {
  {
    std::lock_guard g(c.lock);
    c.open = false;
  }
  c.ready.notify_all();
}

// Body of "trace-logger": appends every line until the channel is closed and empty.
void run_trace_logger(const std::string& file_path) {
  TraceChannel& c = channel();
  std::FILE* f = std::fopen(file_path.c_str(), "a");
  if (!f) {  // tracing silently lost
    std::lock_guard g(c.lock);
    c.open = false;
    c.lines.clear();
    c.drained.notify_all();
    return;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);  // each line goes straight to the file
  for (;;) {
    std::string line;
    {
      std::unique_lock g(c.lock);
      c.ready.wait(g, [&] { return !c.lines.empty() || !c.open; });
      if (c.lines.empty()) break;  // closed, and everything handed over is written
      line = std::move(c.lines.front());
      c.lines.pop_front();
      c.writing = true;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
    std::lock_guard g(c.lock);
    c.writing = false;
    if (c.lines.empty()) c.drained.notify_all();
  }
  std::fclose(f);
}

}  // namespace

TraceLogger::~TraceLogger() {
  if (!thread_.joinable()) return;
  close_channel(channel());
  thread_.join();
}

TraceLogger start_trace_logger() {
  const char* path = std::getenv("KESTROVA_TRACE_FILE");
  if (!path || !*path) return {};
  TraceChannel& c = channel();
  {
    std::lock_guard g(c.lock);
    if (c.open) return {};  // one logger per process
    c.open = true;
  }
  auto started = platform::start_joinable_thread(
      "trace-logger", [file_path = std::string(path)] { run_trace_logger(file_path); });
  if (!started) {
    fmt::print(stderr, "[trace] cannot start trace-logger: {}\n", started.error());
    std::lock_guard g(c.lock);
    c.open = false;
    c.lines.clear();
    return {};
  }
  return TraceLogger(std::move(*started));
}

bool trace_enabled() {
  return channel().open.load();
}

void trace_log(std::string_view text) {
  TraceChannel& c = channel();
  if (!c.open.load(std::memory_order_relaxed)) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::string line = fmt::format("{} {}", ms, text);
  {
    std::lock_guard g(c.lock);
    if (!c.open) return;
    c.lines.push_back(std::move(line));
  }
  c.ready.notify_one();
}

void trace_flush(std::chrono::milliseconds limit) {
  TraceChannel& c = channel();
  std::unique_lock g(c.lock);
  c.drained.wait_for(g, limit, [&] { return c.lines.empty() && !c.writing; });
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
