#pragma once
// Helpers for the daemon client tests: the client's stderr log, and the events its listeners saw.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/daemon/daemon_client.h"
#include "support/poll.h"

namespace kestrova::test {

// Sends this process's fd 2 to a private file while alive; `text()` reads what was written so far.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    char name[] = "/tmp/kestrova-stderr-XXXXXX";
    file_ = ::mkostemp(name, O_CLOEXEC);
    ::unlink(name);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    ::dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  [[nodiscard]] std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(file_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }
  [[nodiscard]] int count(std::string_view needle) const {
    std::string t = text();
    int n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

// Polls `done` every 10 ms until it holds or `limit` passes.
constexpr PollEvery wait_until{std::chrono::milliseconds(10)};

// Records every event a listener receives. The record is shared with the listener, which a reader thread
// may still be running when the test ends.
class EventLog {
 public:
  DaemonEventListener listener() {
    return [state = state_](std::string_view name, const Json& data) {
      std::lock_guard g(state->lock);
      state->events.emplace_back(std::string(name), data);
      state->changed.notify_all();
    };
  }
  // The data of the `nth` (1-based) event named `name`, waiting up to `limit` for it.
  std::optional<Json> wait_for(std::string_view name, int nth = 1,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(state_->lock);
    std::optional<Json> found;
    state_->changed.wait_for(g, limit, [&] {
      int seen = 0;
      for (auto& [n, data] : state_->events) {
        if (n == name && ++seen == nth) {
          found = data;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> names() {
    std::lock_guard g(state_->lock);
    std::vector<std::string> out;
    for (auto& [n, data] : state_->events) out.push_back(n);
    return out;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> events;  // guarded by lock
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kestrova::test
