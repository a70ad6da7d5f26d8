#pragma once
// Handing work between the main thread (Qt's event loop, which owns every window) and blocking work.

#include <chrono>
#include <functional>

class QObject;

namespace kestrova {

// Any thread: runs `job` on the thread of `context` from its event loop; dropped when `context` is
// destroyed first.
void post_to(QObject* context, std::move_only_function<void()> job);

// Any thread: runs `job` on the main thread (the application object's); dropped when the application
// has ended.
void post_to_main_thread(std::move_only_function<void()> job);

// Any thread: runs a blocking closure on a thread of its own, so a long wait (a daemon request, a file)
// never holds up other background work. A thread that cannot start is logged and `job` dropped.
void run_in_background(std::move_only_function<void()> job);

// Any thread but a background job's: waits until no job started by `run_in_background` runs, at most
// `limit`; true when none runs. Before the process exits, since a job may still paint or measure text
// with state that exit destroys.
bool wait_for_background_jobs(std::chrono::milliseconds limit);

}  // namespace kestrova
