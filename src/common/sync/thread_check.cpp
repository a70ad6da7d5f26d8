#include "common/sync/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace kestrova {

ThreadChecker& ui_thread_checker() noexcept {
  static ThreadChecker checker;  // trivially destroyed: checks during exit still find it
  return checker;
}

void thread_check_failed(const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "thread check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestrova
