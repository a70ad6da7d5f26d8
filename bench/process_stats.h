#pragma once
// What the end-to-end benchmarks read about the processes they drive: CPU time and resident memory from
// /proc, per process or per named thread, the cores they are pinned to, and frame counts from ffprobe.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova::bench {

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Children inherit the mask, so servers, scenes and recorders share these cores.
inline void pin_to_bench_cores() {
  const char* list = std::getenv("KESTROVA_BENCH_CORES");
  std::string cores = list && *list ? list : "0,1";
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(cores);
  for (std::string item; std::getline(in, item, ',');) CPU_SET(std::stoi(item), &set);
  sched_setaffinity(0, sizeof set, &set);
}

// utime + stime from a /proc stat file, in seconds.
inline double stat_cpu_seconds(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::stringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double cpu_seconds(pid_t pid) {
  return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat");
}

// The same in clock ticks, the unit /proc counts in: what an idle process should not use at all.
inline long cpu_ticks(pid_t pid) {
  return std::lround(cpu_seconds(pid) * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// CPU seconds of the threads of `pid` named `name` (summed).
inline double thread_cpu_seconds(pid_t pid, const std::string& name) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) total += stat_cpu_seconds(task.path() / "stat");
  }
  return total;
}

// A field of /proc/<pid>/smaps_rollup ("Pss:", "Rss:") in MiB; 0 when the process is gone.
inline double rollup_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024;
  }
  return 0;
}

inline double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// Frames of the first video stream, counted from its packets (one picture each in our H.264 files): a
// count that decodes takes longer than run_command waits on a ten-minute 1080p file.
inline long frame_count(const std::string& path) {
  auto r = kestrova::test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
  return r.exit_code == 0 ? std::atol(r.out.c_str()) : -1;
}

// Resident memory of a recording child over its run: after its first second, once warm (after a tenth of
// the run, at most a minute: the encoders' look-ahead is full by then), its peak, at the end.
struct RssTrace {
  double first_mib = 0, warm_mib = 0, peak_mib = 0, last_mib = 0;
  std::string events;  // what the child said meanwhile that was not an answer
};

// Lets `child` run for `seconds`, reading its output all the while (a full pipe would stall it on a long
// run) and sampling its resident memory.
inline RssTrace watch_child(kestrova::test::Subprocess& child, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  const auto end =
      began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  RssTrace trace;
  bool first_taken = false, warm_taken = false;
  const auto warm = std::min(std::chrono::duration<double>(seconds / 10), std::chrono::duration<double>(60));
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    if (auto line = child.read_line(std::min(left, std::chrono::milliseconds(500)))) {
      if (trace.events.size() < 4096) trace.events += *line + "\n";
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(500)));
    }
    const double rss = rss_mib(child.pid());
    if (!first_taken && Clock::now() - began >= std::chrono::seconds(1)) {
      trace.first_mib = rss;
      first_taken = true;
    }
    if (!warm_taken && Clock::now() - began >= warm) {
      trace.warm_mib = rss;
      warm_taken = true;
    }
    trace.peak_mib = std::max(trace.peak_mib, rss);
    trace.last_mib = rss;
  }
  return trace;
}

// The longest time a process's main thread was away from its event loop's wait: sampled every half
// millisecond from /proc (the system call it waits in), so a stretch counts whether the thread ran, waited
// for a core or waited for its workers. Waits in poll count as idle, an X reply's wait among them.
class UiBusyWatch {
 public:
  explicit UiBusyWatch(pid_t pid)
      : file_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall"),
        sampler_([this] { run(); }) {}
  UiBusyWatch(const UiBusyWatch&) = delete;
  UiBusyWatch& operator=(const UiBusyWatch&) = delete;
  ~UiBusyWatch() {
    stop_ = true;
    sampler_.join();
  }
  // The longest busy stretch since the last call, in milliseconds (one still under way counts so far).
  double take_longest_ms() {
    std::lock_guard lock(mutex_);
    double longest = longest_ms_;
    if (busy_since_) longest = std::max(longest, since_ms(*busy_since_));
    longest_ms_ = 0;
    if (busy_since_) busy_since_ = Clock::now();
    return longest;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double since_ms(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  void run() {
    while (!stop_) {
      std::ifstream in(file_);
      std::string call;
      if (!(in >> call)) return;  // the process is gone
      // poll, ppoll, epoll_wait, epoll_pwait, epoll_pwait2: the event loop's waits.
      const bool idle = call == "7" || call == "271" || call == "232" || call == "281" || call == "441";
      {
        std::lock_guard lock(mutex_);
        if (idle && busy_since_) {
          longest_ms_ = std::max(longest_ms_, since_ms(*busy_since_));
          busy_since_.reset();
        } else if (!idle && !busy_since_) {
          busy_since_ = Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  const std::string file_;
  std::mutex mutex_;
  std::optional<Clock::time_point> busy_since_;  // guarded by mutex_
  double longest_ms_ = 0;                        // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// The first child of `parent` (whose command name is `name`, unless that is empty), looked for every 20 ms
// until `tries` run out.
inline std::optional<pid_t> child_process(pid_t parent, const std::string& name = {}, int tries = 500) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      std::getline(in, stat);
      const auto open = stat.find('('), close = stat.rfind(')');
      int ppid = 0;
      char st = 0;
      if (open == std::string::npos || close == std::string::npos) continue;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &st, &ppid) == 2 && ppid == parent &&
          (name.empty() || stat.substr(open + 1, close - open - 1) == name)) {
        return std::stoi(pid);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace kestrova::bench
