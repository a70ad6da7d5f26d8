// Which pids count as alive: the ones kill(2) must never be asked about, and real processes.

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process/process_alive.h"

namespace kestrova::platform {
namespace {

TEST(ProcessAlive, AnswersWithoutEverSignallingAGroup) {
  std::uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  ASSERT_GT(pid_max, 1u);
  const struct {
    std::uint32_t pid;
    bool alive;
  } cases[] = {
      {0, true},  // never asked
      {static_cast<std::uint32_t>(::getpid()), true},
      {1, true},             // init: ours to signal or EPERM, alive either way
      {pid_max, false},      // the kernel hands out pids below pid_max
      {2147483648u, false},  // a negative pid_t: a process group
      {4294967295u, false},  // -1: every process we may signal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_is_alive(c.pid), c.alive) << c.pid;
  }
}

}  // namespace
}  // namespace kestrova::platform
