#include "platform/thread/scoped_workers.h"

#include <sched.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrova::platform {
namespace {

std::atomic<unsigned> g_parallelism_override{0};

}  // namespace

unsigned available_parallelism() {
  if (unsigned forced = g_parallelism_override.load(std::memory_order_relaxed); forced != 0) return forced;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

ParallelismOverride::ParallelismOverride(unsigned count)
    : previous_(g_parallelism_override.exchange(count, std::memory_order_relaxed)) {}

ParallelismOverride::~ParallelismOverride() {
  g_parallelism_override.store(previous_, std::memory_order_relaxed);
}

void run_scoped_workers(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  std::vector<std::thread> workers;
  workers.reserve(count - 1);
  std::vector<std::size_t> not_started;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      workers.emplace_back([&body, i] { body(i); });
    } catch (const std::system_error&) {
      not_started.push_back(i);
    }
  }
  body(0);
  for (std::size_t i : not_started) body(i);
  for (auto& worker : workers) worker.join();
}

}  // namespace kestrova::platform
