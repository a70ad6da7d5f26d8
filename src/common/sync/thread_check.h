#pragma once
// Debug-build checks of a thread contract ("UI thread only", "request-loop thread only"), after Chromium's
// sequence checker. In debug builds (no NDEBUG: the dev and asan presets, so CI) a check made on the wrong
// thread prints the check and its place on standard error and aborts; in release builds every check
// compiles to nothing. A checker is bound to one thread: explicitly (`bind_to_current_thread`), else by the
// first check.

#include <atomic>
#include <thread>

namespace kestrova {

class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // True on the bound thread; the first call on an unbound checker binds it to the calling thread.
  [[nodiscard]] bool on_bound_thread() const noexcept {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id bound{};
    if (bound_.compare_exchange_strong(bound, self)) return true;
    return bound == self;
  }
  // Hands the contract to the calling thread (the owner moved, or the thread starts its role).
  void bind_to_current_thread() noexcept { bound_.store(std::this_thread::get_id()); }
  // The next check binds again (the role ended, as when a test's UI thread goes).
  void unbind() noexcept { bound_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> bound_{};
};

// The process's UI thread: the thread that runs Qt's event loop (the daemon UI thread, or the application's
// main thread). Bound when that thread creates the Qt application.
[[nodiscard]] ThreadChecker& ui_thread_checker() noexcept;

// Prints "thread check failed: {what} ({file}:{line})" and aborts.
[[noreturn]] void thread_check_failed(const char* what, const char* file, int line) noexcept;

}  // namespace kestrova

#if !defined(NDEBUG) && !defined(KESTROVA_THREAD_CHECKS)
#define KESTROVA_THREAD_CHECKS 1
#endif

#ifdef KESTROVA_THREAD_CHECKS
#define KESTROVA_CHECK_THREAD(checker) \
  ((checker).on_bound_thread() ? void() : ::kestrova::thread_check_failed(#checker, __FILE__, __LINE__))
#else
#define KESTROVA_CHECK_THREAD(checker) ((void)0)
#endif
// At the top of every function whose contract is "UI thread only".
#define KESTROVA_CHECK_UI_THREAD() KESTROVA_CHECK_THREAD(::kestrova::ui_thread_checker())
