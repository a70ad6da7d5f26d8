#include "platform/io/output_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

// Captures are written from several worker threads at once: none of them may disturb the process's
// umask, and every file gets 0666 less that umask.
TEST(OutputFile, ConcurrentWritersKeepTheUmaskAndItsPermissions) {
  test::TempDir dir;
  const mode_t before = ::umask(022);
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string path = (dir.path() / ("shot-" + std::to_string(t) + "-" + std::to_string(i))).string();
        auto file = OutputFile::create(path);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->commit());
      }
    });
  }
  writers.clear();
  EXPECT_EQ(::umask(before), 022);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0644u) << entry.path();
  }
}

}  // namespace
}  // namespace kestrova::platform
