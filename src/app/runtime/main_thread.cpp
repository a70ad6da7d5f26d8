/*
 * Queues jobs on a Qt object's event loop and runs blocking jobs on detached threads. A count
 * behind one mutex follows each background job from before its thread starts until its closure is
 * released, and wait_for_background_jobs sleeps until that count is zero or the limit passes.
 */
#include "app/runtime/main_thread.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <QCoreApplication>
#include <QMetaObject>

#include "platform/thread/detached_thread.h"

namespace kestrova {

void post_to(QObject* context, std::move_only_function<void()> job) {
  if (!context) return;
  // Qt copies the functor: share the move-only job.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(job));
  QMetaObject::invokeMethod(
      context, [shared] { (*shared)(); }, Qt::QueuedConnection);
}

void post_to_main_thread(std::move_only_function<void()> job) {
  post_to(QCoreApplication::instance(), std::move(job));
}

namespace {

struct RunningJobs {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
};

// Never destroyed: a job may end while the process exits.
RunningJobs& running_jobs() {
  static auto* const jobs = new RunningJobs;
  return *jobs;
}

}  // namespace

void run_in_background(std::move_only_function<void()> job) {
  RunningJobs& jobs = running_jobs();
  {
    // Counted here, not on the new thread: a wait that begins right after this call already sees
    // the job.
    std::lock_guard lock(jobs.mutex);
    ++jobs.count;
  }
  auto done = [&jobs] {
    std::lock_guard lock(jobs.mutex);
    if (--jobs.count == 0) jobs.idle.notify_all();
  };
  auto started = platform::start_detached_thread("kestrova-job", [job = std::move(job), done]() mutable {
    job();
    job = nullptr;  // what the job holds goes before the count says it ended
    done();
  });
  if (!started) {
    fmt::print(stderr, "[startup] cannot start a background task: {}\n", started.error());
    // No thread will run the body, so the count is taken back here; otherwise later waits would
    // last their full limit.
    done();
  }
}

bool wait_for_background_jobs(std::chrono::milliseconds limit) {
  RunningJobs& jobs = running_jobs();
  std::unique_lock lock(jobs.mutex);
  return jobs.idle.wait_for(lock, limit, [&jobs] { return jobs.count == 0; });
}

}  // namespace kestrova
