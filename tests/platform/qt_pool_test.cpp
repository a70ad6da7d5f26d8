// Frames drawn on a thread of Qt's global pool: where the work runs, what it throws, and that threads of ours
// inside it can still hand work to a pool of one thread.
#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/thread/qt_pool.h"

namespace kestrova::platform {
namespace {

TEST(QtPool, WorkRunsOnAPoolThreadAndNestedCallsStayThere) {
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int capacity = pool.maxThreadCount();
  bool on_pool = false, nested_on_pool = false;
  QThread* outer = nullptr;
  QThread* inner = nullptr;
  run_on_qt_pool([&] {
    on_pool = pool.contains(QThread::currentThread());
    outer = QThread::currentThread();
    run_on_qt_pool([&] {
      nested_on_pool = pool.contains(QThread::currentThread());
      inner = QThread::currentThread();
    });
  });
  EXPECT_TRUE(on_pool);
  EXPECT_TRUE(nested_on_pool);
  EXPECT_EQ(outer, inner);
  EXPECT_EQ(pool.maxThreadCount(), capacity);
}

TEST(QtPool, AnExceptionReachesTheCaller) {
  const int capacity = QThreadPool::globalInstance()->maxThreadCount();
  EXPECT_THROW(run_on_qt_pool([] { throw std::runtime_error("no frame"); }), std::runtime_error);
  EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), capacity);
}

// Row workers of ours blend through Qt, which hands the pieces to the pool. With a pool of one thread held
// by the frame itself, they would wait on the frame that waits on them.
TEST(QtPool, OurThreadsInsideTheWorkCanUseAPoolOfOne) {
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int capacity = pool.maxThreadCount();
  pool.setMaxThreadCount(1);
  bool piece_ran = false;
  run_on_qt_pool([&] {
    std::thread worker([&] {
      std::latch piece(1);
      pool.start([&] {
        piece_ran = true;
        piece.count_down();
      });
      piece.wait();
    });
    worker.join();
  });
  EXPECT_TRUE(piece_ran);
  EXPECT_EQ(pool.maxThreadCount(), 1);
  pool.setMaxThreadCount(capacity);
}

}  // namespace
}  // namespace kestrova::platform
