#include "app/runtime/main_thread.h"

#include <memory>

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

void run_in_background(std::move_only_function<void()> job) {
  auto started = platform::start_detached_thread("kestrova-job", std::move(job));
  if (!started) fmt::print(stderr, "[startup] cannot start a background task: {}\n", started.error());
}

}  // namespace kestrova
