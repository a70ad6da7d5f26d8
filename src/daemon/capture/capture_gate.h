#pragma once
// The daemon's capture gate (one, in the daemon context): live capture workers and the frozen capture take
// turns. A caller waits at most a fixed time for its worker and then abandons its turn, so a capture that
// hangs in the X server holds up later captures only for that long.
//
// Tickets come from an atomic counter; the `cancelled` flag is shared by a caller and its worker. The
// gate's lock is held only while entering, leaving or abandoning, never together with another lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/thread/detached_thread.h"

namespace kestrova {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CaptureGate {
 public:
  [[nodiscard]] std::uint64_t next_ticket() { return counter_.fetch_add(1) + 1; }
  // Blocks until the gate is free (then takes it: true) or `cancelled` is set (false).
  bool enter(std::uint64_t ticket, const CancelFlag& cancelled);
  // Frees the gate when `ticket` holds it; wakes all waiters.
  void leave(std::uint64_t ticket);
  // Sets `cancelled` and frees the gate when `ticket` holds it; wakes all waiters.
  void abandon(std::uint64_t ticket, const CancelFlag& cancelled);

 private:
  std::atomic<std::uint64_t> counter_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  bool busy_ = false;         // guarded by lock_
  std::uint64_t holder_ = 0;  // guarded by lock_
};

[[nodiscard]] inline CancelFlag make_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// A caller's wait for its worker that ended without a result.
enum class WorkerFailure { TimedOut, NotStarted };

// Runs `work` on a fresh unnamed thread inside the gate and waits up to `limit` for its result. On time
// out the turn is abandoned; the worker, if still running, ends on its own and its result is dropped.
// A worker whose caller gave up before it entered the gate never runs `work`. The worker holds the gate,
// since it may outlive its caller.
template <class T, class Work>
std::expected<T, WorkerFailure> run_gated_worker(const std::shared_ptr<CaptureGate>& gate, Work work,
                                                 std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<T> value;  // guarded by lock
  };
  auto slot = std::make_shared<Slot>();
  const std::uint64_t ticket = gate->next_ticket();
  CancelFlag cancelled = make_cancel_flag();
  auto started =
      platform::start_detached_thread({}, [gate, slot, ticket, cancelled, work = std::move(work)]() mutable {
        if (!gate->enter(ticket, cancelled)) return;
        T result = work();
        {
          std::lock_guard g(slot->lock);
          slot->value.emplace(std::move(result));
        }
        slot->ready.notify_all();
        gate->leave(ticket);
      });
  if (!started) return std::unexpected(WorkerFailure::NotStarted);
  std::unique_lock g(slot->lock);
  if (!slot->ready.wait_for(g, limit, [&] { return slot->value.has_value(); })) {
    g.unlock();
    gate->abandon(ticket, cancelled);
    return std::unexpected(WorkerFailure::TimedOut);
  }
  return std::move(*slot->value);
}

}  // namespace kestrova
