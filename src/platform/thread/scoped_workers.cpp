#include "platform/thread/scoped_workers.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrova::platform {
namespace {

std::atomic<unsigned> g_parallelism_override{0};

// Threads a fan-out has finished with wait here for the next one instead of ending: a stage raster fans
// out several times per job, and starting fresh threads each time cost more than the bands under load. A
// waiting thread that gets no work within kIdleLife ends, as do those beyond kMaxIdle.
constexpr auto kIdleLife = std::chrono::seconds(10);
constexpr std::size_t kMaxIdle = 32;

// What the caller waits on; shared, so a worker's last touch never outlives it.
struct Pending {
  std::mutex lock;
  std::condition_variable done;
  std::size_t running = 0;  // guarded by lock
};

struct Piece {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t index = 0;
  std::shared_ptr<Pending> pending;
};

class ThreadCache {
 public:
  // Hands `piece` to a waiting thread, or starts one; false when no thread could be started.
  bool run(Piece piece) {
    {
      std::lock_guard g(lock_);
      if (!idle_.empty()) {
        Slot* slot = idle_.back();
        idle_.pop_back();
        slot->piece = std::move(piece);
        slot->wake.notify_one();
        return true;
      }
    }
    try {
      std::thread([this, first = std::move(piece)]() mutable { serve(std::move(first)); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  struct Slot {
    std::optional<Piece> piece;  // guarded by lock_; set while the slot is out of idle_
    std::condition_variable wake;
  };

  void serve(Piece piece) {
    Slot slot;
    for (;;) {
      (*piece.body)(piece.index);
      bool kept = false;
      {
        std::lock_guard g(lock_);
        if (idle_.size() < kMaxIdle) {
          idle_.push_back(&slot);
          kept = true;
        }
      }
      // Back among the waiting before the caller hears of it, so its next fan-out finds this thread.
      {
        std::lock_guard g(piece.pending->lock);
        if (--piece.pending->running == 0) piece.pending->done.notify_all();
      }
      piece = Piece{};
      if (!kept) return;
      std::unique_lock g(lock_);
      if (!slot.wake.wait_for(g, kIdleLife, [&] { return slot.piece.has_value(); })) {
        std::erase(idle_, &slot);
        return;
      }
      piece = std::move(*slot.piece);
      slot.piece.reset();
    }
  }

  std::mutex lock_;
  std::vector<Slot*> idle_;  // guarded by lock_
};

// Never destroyed: waiting threads may outlive static destruction. A forked child has none of its
// parent's threads, so it starts an empty cache (the parent's, maybe locked, is left alone).
std::atomic<ThreadCache*> g_cache{nullptr};

ThreadCache& thread_cache() {
  static const bool once = [] {
    g_cache.store(new ThreadCache, std::memory_order_release);
    pthread_atfork(nullptr, nullptr, [] { g_cache.store(new ThreadCache, std::memory_order_release); });
    return true;
  }();
  (void)once;
  return *g_cache.load(std::memory_order_acquire);
}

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
  if (count == 1) {
    body(0);
    return;
  }
  ThreadCache& cache = thread_cache();
  auto pending = std::make_shared<Pending>();
  std::vector<std::size_t> not_started;
  for (std::size_t i = 1; i < count; ++i) {
    {
      std::lock_guard g(pending->lock);
      ++pending->running;
    }
    const bool started = cache.run(Piece{&body, i, pending});
    if (!started) {
      std::lock_guard g(pending->lock);
      --pending->running;
      not_started.push_back(i);
    }
  }
  body(0);
  for (std::size_t i : not_started) body(i);
  std::unique_lock g(pending->lock);
  pending->done.wait(g, [&] { return pending->running == 0; });
}

}  // namespace kestrova::platform
