#pragma once
// "Has the requester moved on?": the requester keeps a `CancelSource`; whoever works for it holds
// `CancelToken`s of it and tests them, or asks to be woken when the source closes. Dropping the source
// closes it, so a requester that goes away cancels without saying so.
//
// Thread-safety: any thread. A close callback runs on the closing thread under the source's lock: it must
// only wake someone (notify a condition variable), never block or touch the token.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kestrova {

namespace cancel_detail {
struct State {
  std::mutex lock;
  // Written under lock, read without it: a waiter tests it while holding its own lock, which a waker
  // takes under this one.
  std::atomic<bool> closed{false};
  std::uint64_t next_id = 0;                              // guarded by lock
  std::map<std::uint64_t, std::function<void()>> wakers;  // guarded by lock

  void close() {
    std::lock_guard guard(lock);
    if (closed.load()) return;
    closed.store(true);
    for (auto& [id, wake] : wakers) wake();
    wakers.clear();
  }
};
}  // namespace cancel_detail

// Removes its waker when it goes; after that the waker is never called.
class CancelWatch {
 public:
  CancelWatch() = default;
  CancelWatch(std::shared_ptr<cancel_detail::State> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelWatch(CancelWatch&&) noexcept = default;
  CancelWatch& operator=(CancelWatch&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    return *this;
  }
  ~CancelWatch() { reset(); }

 private:
  void reset() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->wakers.erase(id_);
    state_.reset();
  }
  std::shared_ptr<cancel_detail::State> state_;
  std::uint64_t id_ = 0;
};

class CancelToken {
 public:
  explicit CancelToken(std::shared_ptr<cancel_detail::State> state) : state_(std::move(state)) {}

  [[nodiscard]] bool closed() const { return state_->closed.load(); }
  // Calls `wake` once the source closes (at once, on this thread, when it already has).
  [[nodiscard]] CancelWatch watch(std::function<void()> wake) const {
    std::unique_lock guard(state_->lock);
    if (state_->closed.load()) {
      guard.unlock();
      wake();
      return {};
    }
    const std::uint64_t id = state_->next_id++;
    state_->wakers.emplace(id, std::move(wake));
    return CancelWatch(state_, id);
  }

 private:
  std::shared_ptr<cancel_detail::State> state_;
};

class CancelSource {
 public:
  CancelSource() : state_(std::make_shared<cancel_detail::State>()) {}
  CancelSource(CancelSource&&) noexcept = default;
  CancelSource& operator=(CancelSource&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~CancelSource() { close(); }

  [[nodiscard]] CancelToken token() const { return CancelToken(state_); }
  void close() {
    if (state_) state_->close();
  }

 private:
  std::shared_ptr<cancel_detail::State> state_;
};

}  // namespace kestrova
