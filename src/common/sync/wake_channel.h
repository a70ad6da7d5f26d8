#pragma once
// The channel of the foreground loops: any number of senders on any thread, one receiver that is woken
// and then pulls. It carries the commands of later copies, the theme watchers' changes, the native-shell
// thread's events to the main thread, and the main thread's commands to the native-shell thread.
//
// The wake hook runs on the sending thread with the channel's lock held, right after the value is queued:
// it must only post work to the receiver or signal a descriptor (never call back into the channel). A
// closed channel refuses every send (the value is dropped) and never calls its hook again, which is how a
// sender learns that the receiver has gone.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrova {

template <class T>
class WakeChannel {
 public:
  using Wake = std::function<void()>;

  // Any thread. False once the channel is closed (the value is dropped then).
  bool send(T value) {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    if (wake_) wake_();
    return true;
  }

  // Receiver. When values already wait, `wake` runs once at once.
  void set_wake(Wake wake) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    wake_ = std::move(wake);
    if (wake_ && !queue_.empty()) wake_();
  }

  // Receiver: every waiting value, oldest first.
  [[nodiscard]] std::vector<T> drain() {
    std::lock_guard guard(lock_);
    std::vector<T> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

  // Receiver: later sends fail, waiting values are dropped and the hook is released.
  void close() {
    Wake released;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      queue_.clear();
      released = std::move(wake_);
      wake_ = nullptr;
    }
  }

 private:
  std::mutex lock_;
  std::deque<T> queue_;  // guarded by lock_
  Wake wake_;            // guarded by lock_
  bool closed_ = false;  // guarded by lock_
};

// The sending end handed to a producer thread; copies share the channel.
template <class T>
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeChannel<T>> channel) : channel_(std::move(channel)) {}
  // Any thread. False once the receiver is gone.
  bool send(T value) const { return channel_->send(std::move(value)); }

 private:
  std::shared_ptr<WakeChannel<T>> channel_;
};

// The receiving end; dropping it closes the channel, so senders stop.
template <class T>
class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<WakeChannel<T>> channel) : channel_(std::move(channel)) {}
  WakeReceiver(WakeReceiver&&) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~WakeReceiver() {
    if (channel_) channel_->close();
  }

  void set_wake(typename WakeChannel<T>::Wake wake) { channel_->set_wake(std::move(wake)); }
  [[nodiscard]] std::vector<T> drain() { return channel_->drain(); }

 private:
  std::shared_ptr<WakeChannel<T>> channel_;
};

template <class T>
[[nodiscard]] std::pair<WakeSender<T>, WakeReceiver<T>> make_wake_channel() {
  auto channel = std::make_shared<WakeChannel<T>>();
  return {WakeSender<T>(channel), WakeReceiver<T>(channel)};
}

}  // namespace kestrova
