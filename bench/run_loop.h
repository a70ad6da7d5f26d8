#pragma once
// Waiting in a window benchmark as the application does: Qt's event loop sleeps between events. A loop of
// `processEvents` calls spins instead and takes a core from the work it waits for.

#include <chrono>

#include <QEventLoop>
#include <QTimer>

namespace kestrova::bench {

// Runs Qt's event loop for `span` without spinning. A precise timer: the default for two seconds or more is
// a coarse one, which may end the span 5 % early (half a second of a 10 s playback).
inline void run_loop_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds, looking every 2 ms; false after `timeout`.
template <class Predicate>
bool run_loop_until(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    run_loop_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kestrova::bench
