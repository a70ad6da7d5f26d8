#pragma once
// Row-parallel pixel work: a fan-out of unnamed workers that all end before the call returns, so they may
// borrow the caller's buffers. Any thread.

#include <cstddef>
#include <functional>

namespace kestrova::platform {

// The CPUs this process may run on (its affinity mask), at least 1; 1 when it cannot be read. A test can
// force another value with `ParallelismOverride`.
[[nodiscard]] unsigned available_parallelism();

// Forces `available_parallelism` to `count` while it lives (tests compare parallel with single roads).
class ParallelismOverride {
 public:
  explicit ParallelismOverride(unsigned count);
  ~ParallelismOverride();
  ParallelismOverride(const ParallelismOverride&) = delete;
  ParallelismOverride& operator=(const ParallelismOverride&) = delete;

 private:
  unsigned previous_;
};

// Runs body(0) .. body(count - 1), each on its own worker thread except index 0, which runs on the calling
// thread, and returns once every one has returned. The worker threads are kept a while for later calls. A
// worker that cannot be started runs on the calling thread instead, so the work is always done. `body` must
// not throw.
void run_scoped_workers(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace kestrova::platform
