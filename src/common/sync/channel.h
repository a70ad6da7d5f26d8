#pragma once
// An unbounded first-in first-out channel with any number of senders and one receiver. Sending after the
// receiver is gone fails and drops the value; receiving after every sender is gone reports the end.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova {

template <class T>
class ChannelReceiver;

template <class T>
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;         // guarded by lock
  int senders = 0;             // guarded by lock
  bool receiver_alive = true;  // guarded by lock
};

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ChannelSender& operator=(ChannelSender&&) = delete;
  ~ChannelSender() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      --state_->senders;
    }
    state_->ready.notify_all();
  }

  // False when the receiver is gone; the value is dropped then.
  bool send(T value) const {
    {
      std::lock_guard guard(state_->lock);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void attach() {
    std::lock_guard guard(state_->lock);
    ++state_->senders;
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // The next value, waiting as long as it takes; none once the queue is empty and no sender is left.
  std::optional<T> receive() {
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // The next value without waiting; none when the queue is empty. `closed` (when given) tells whether
  // every sender is gone besides.
  std::optional<T> try_receive(bool* closed = nullptr) {
    std::lock_guard guard(state_->lock);
    if (closed) *closed = state_->queue.empty() && state_->senders == 0;
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // The next value; none after `timeout`, or once the queue is empty and no sender is left.
  std::optional<T> receive(std::chrono::milliseconds timeout) {
    std::unique_lock guard(state_->lock);
    state_->ready.wait_for(guard, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
struct Channel {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;
};

template <class T>
[[nodiscard]] Channel<T> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return Channel<T>{ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kestrova
