#pragma once
// The editor documents on their way into the history: each background write counts itself in and out, and
// quitting waits until none is left, so a document closed a moment before the quit is not lost.
//
// Any thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrova {

class PendingWrites {
 public:
  void begin();
  void end();
  // Blocks until every write that began has ended.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// The process's editor writes.
[[nodiscard]] PendingWrites& pending_editor_writes();

}  // namespace kestrova
