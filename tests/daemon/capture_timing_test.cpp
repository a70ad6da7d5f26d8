// Capture timing, switched on by KESTROVA_CAPTURE_TIMING with any value. The switch is read once per
// process, on first use: ctest runs every test in a process of its own.

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "daemon/trace/trace_log.h"

namespace kestrova {
namespace {

// What `body` writes to standard error.
template <class Body>
std::string stderr_of(Body body) {
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  const int saved = dup(fileno(stderr));
  dup2(fileno(file), fileno(stderr));
  body();
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(CaptureTiming, AnEmptyValueSwitchesItOn) {
  ::setenv("KESTROVA_CAPTURE_TIMING", "", 1);
  ASSERT_TRUE(capture_timing_enabled());
  int result = 0;
  std::string log = stderr_of([&] { result = timed_step("frame", [] { return 7; }); });
  EXPECT_EQ(result, 7);  // the step's own result passes through
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[capture-timing\] frame=[0-9.]+(ns|µs|ms|s)\n)"))) << log;
}

TEST(CaptureTiming, OffWithoutTheVariable) {
  ::unsetenv("KESTROVA_CAPTURE_TIMING");
  ASSERT_FALSE(capture_timing_enabled());
  EXPECT_EQ(stderr_of([] { timed_step("read", [] {}); }), "");
}

}  // namespace
}  // namespace kestrova
