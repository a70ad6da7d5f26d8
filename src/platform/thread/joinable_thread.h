#pragma once
// Starts a named thread that its owner stops and joins: a service thread of an object, or a helper a
// caller waits for. Any thread may start one; the owner alone joins it. The one way to start a joinable
// thread above platform/ (detached threads: detached_thread.h).

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrova::platform {

// Owns one running thread, or none. Destroying or assigning over a running thread requests its stop and
// joins it, so no owner leaves a thread running behind it; a thread never destroys its own handle.
class JoinableThread {
 public:
  JoinableThread() = default;
  JoinableThread(JoinableThread&&) noexcept = default;
  JoinableThread& operator=(JoinableThread&&) noexcept = default;

  [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
  // Sets the stop token the body was given (a body started without one never sees it).
  void request_stop() noexcept { thread_.request_stop(); }
  // Waits for the body to return; nothing when no thread is held.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  friend std::expected<JoinableThread, std::string> start_joinable_thread(
      std::string name, std::move_only_function<void(std::stop_token)> body);
  explicit JoinableThread(std::jthread thread) : thread_(std::move(thread)) {}

  std::jthread thread_;
};

// Runs `body` on a new thread named `name` (cut to 15 bytes by Linux; an empty name leaves the thread
// unnamed, for per-request workers). The error is the system's text when the thread could not be
// created; `body` is then destroyed without having run.
[[nodiscard]] std::expected<JoinableThread, std::string> start_joinable_thread(
    std::string name, std::move_only_function<void(std::stop_token)> body);
[[nodiscard]] std::expected<JoinableThread, std::string> start_joinable_thread(
    std::string name, std::move_only_function<void()> body);

}  // namespace kestrova::platform
