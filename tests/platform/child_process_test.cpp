// Child processes over real pipes, with real programs.

#include <chrono>
#include <filesystem>
#include <string>

#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/child_process.h"

namespace kestrova::platform {
namespace {

// Everything the child writes until its output closes; nullopt when it stays open past `limit`.
std::optional<std::string> read_all(const UniqueFd& fd, std::chrono::milliseconds limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(ChildProcess, GetsOnlyItsOwnStandardStreams) {
  // A second child started while the first one's pipes are open must not hold them.
  auto first = ChildProcess::spawn("/bin/cat", {});
  ASSERT_TRUE(first);
  auto second = ChildProcess::spawn(
      "/bin/sh", {"-c", "for f in /proc/self/fd/*; do echo \"${f##*/} $(readlink $f)\"; done; sleep 30"});
  ASSERT_TRUE(second);

  // What our ends of the first child's pipes are, to look for them in the second child.
  auto link = [](const UniqueFd& fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get())).string();
  };
  const std::string first_in = link(first->stdin_write), first_out = link(first->stdout_read);

  // cat sees the end of its input as soon as we close our end, and its output ends with it.
  ASSERT_TRUE(write_all(first->stdin_write.get(), "hello\n"));
  first->stdin_write.reset();
  EXPECT_EQ(read_all(first->stdout_read, std::chrono::seconds(10)), "hello\n");
  EXPECT_TRUE(first->child.wait());

  // The shell's descriptors: its own pipes and /dev/null on 0 to 2, none of the first child's pipes.
  std::string listing;
  char buf[4096];
  while (listing.find("\n2 /dev/null\n") == std::string::npos) {
    pollfd p{second->stdout_read.get(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0) << "no stderr on /dev/null in:\n" << listing;
    ssize_t n = ::read(second->stdout_read.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    listing.append(buf, static_cast<size_t>(n));
  }
  // Give the rest of the listing (a few short lines) a moment to arrive.
  for (pollfd p{second->stdout_read.get(), POLLIN, 0}; ::poll(&p, 1, 300) > 0;) {
    ssize_t n = ::read(second->stdout_read.get(), buf, sizeof buf);
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
  }
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr(first_in)));
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr(first_out)));

  auto running = second->child.has_ended();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  EXPECT_TRUE(second->child.terminate());
  EXPECT_TRUE(second->child.wait());
  EXPECT_EQ(second->child.has_ended(), true);
  EXPECT_TRUE(second->child.terminate());  // ended already: still a success
}

TEST(ChildProcess, ReportsAProgramThatCannotRun) {
  auto missing = ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(ChildProcess, NoticesItsEndWithoutWaiting) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(child);
  const int pid = child->child.pid();
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    auto r = child->child.has_ended();
    ASSERT_TRUE(r);
    ended = *r;
    if (!ended) ::usleep(10000);
  }
  EXPECT_TRUE(ended);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: no zombie left
}

}  // namespace
}  // namespace kestrova::platform
