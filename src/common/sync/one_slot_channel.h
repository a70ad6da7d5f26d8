#pragma once
// A channel that carries at most one value from any number of senders to one receiver. The first send
// wins; later sends, and sends after the receiver is gone, fail. The receiver learns when every sender
// is gone without sending, so "nobody will ever answer" is told apart from a time-out.
//
// Thread-safety: senders and the receiver may live on different threads; each handle is used by one
// thread at a time.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova {

enum class ReceiveFailure { TimedOut, Closed };

template <class T>
class OneSlotChannel {
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> value;      // guarded by lock
    int senders = 0;             // guarded by lock
    bool receiver_alive = true;  // guarded by lock
    bool sent = false;           // guarded by lock: the one slot was used
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { join(); }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() { reset(); }

    // False when the slot was used already or the receiver is gone.
    bool try_send(T value) {
      if (!state_) return false;
      std::lock_guard g(state_->lock);
      if (state_->sent || !state_->receiver_alive) return false;
      state_->value = std::move(value);
      state_->sent = true;
      state_->changed.notify_all();
      return true;
    }

    void reset() {
      if (!state_) return;
      {
        std::lock_guard g(state_->lock);
        if (--state_->senders == 0) state_->changed.notify_all();
      }
      state_.reset();
    }

   private:
    friend class OneSlotChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { join(); }
    void join() {
      if (!state_) return;
      std::lock_guard g(state_->lock);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      state_ = std::move(o.state_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits until a value arrives, every sender is gone, or `deadline` passes (no deadline: no limit).
    std::expected<T, ReceiveFailure> receive_until(
        std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock g(state_->lock);
      auto done = [&] { return state_->value.has_value() || state_->senders == 0; };
      if (deadline) {
        if (!state_->changed.wait_until(g, *deadline, done)) return std::unexpected(ReceiveFailure::TimedOut);
      } else {
        state_->changed.wait(g, done);
      }
      if (!state_->value) return std::unexpected(ReceiveFailure::Closed);
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }

   private:
    friend class OneSlotChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void close() {
      if (!state_) return;
      std::lock_guard g(state_->lock);
      state_->receiver_alive = false;
      state_->value.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrova
