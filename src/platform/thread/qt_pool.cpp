#include "platform/thread/qt_pool.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <exception>
#include <latch>
#include <mutex>

namespace kestrova::platform {
namespace {

std::mutex g_capacity_lock;
std::atomic<std::uint64_t> g_handoffs{0};  // one step per task handed to the pool

// One more thread allowed while a caller's work holds one: the blends its row workers (threads of ours) still
// hand to the pool find as many free threads as they would without it, so they cannot wait on the work
// that waits on them.
struct ExtraPoolThread {
  explicit ExtraPoolThread(QThreadPool& pool) : pool_(pool) {
    std::lock_guard guard(g_capacity_lock);
    pool_.setMaxThreadCount(pool_.maxThreadCount() + 1);
  }
  ~ExtraPoolThread() {
    std::lock_guard guard(g_capacity_lock);
    pool_.setMaxThreadCount(pool_.maxThreadCount() - 1);
  }
  ExtraPoolThread(const ExtraPoolThread&) = delete;
  ExtraPoolThread& operator=(const ExtraPoolThread&) = delete;

 private:
  QThreadPool& pool_;
};

}  // namespace

void run_on_qt_pool(const std::function<void()>& work) {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool == nullptr || pool->contains(QThread::currentThread())) {
    work();
    return;
  }
  ExtraPoolThread extra(*pool);
  std::exception_ptr error;
  std::latch done(1);
  std::function<void()> task = [&] {
    // First, before the task reads anything of its own (its captures included).
    (void)g_handoffs.load(std::memory_order_acquire);
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done.count_down();
  };
  // Qt's queue orders the hand-over already; the counter shows it to the thread checker, which does not
  // see inside Qt. It lives outside the task, so the task's first read is of no memory the caller wrote.
  g_handoffs.fetch_add(1, std::memory_order_release);
  pool->start(std::move(task));
  done.wait();
  if (error) std::rethrow_exception(error);
}

}  // namespace kestrova::platform
