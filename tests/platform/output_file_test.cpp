#include "platform/io/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/small_files.h"
#include "support/special_files.h"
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

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::names_in;

std::expected<void, std::string> write_whole(const std::string& path, std::string_view text) {
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto ok = file->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !ok)
    return ok;
  return file->commit();
}

// A file appears whole at commit and not before; a dropped one leaves nothing; an existing file is
// replaced, and a link to a regular file is written through (the link itself replaced, as rename does).
TEST(OutputFile, AppearsWholeAtCommitAndLeavesNothingElse) {
  test::TempDir dir;
  const std::string path = (dir.path() / "out.png").string();
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>("abc"), 3}));
    EXPECT_TRUE(names_in(dir.path()).empty());  // unnamed until committed
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
  ASSERT_TRUE(write_whole(path, "first"));
  ASSERT_TRUE(write_whole(path, "second"));
  EXPECT_EQ(read_all(path), "second");
  const std::string target = (dir.path() / "target.png").string();
  std::ofstream(target) << "old";
  ASSERT_EQ(::symlink(target.c_str(), (dir.path() / "link.png").c_str()), 0);
  ASSERT_TRUE(write_whole((dir.path() / "link.png").string(), "new"));
  EXPECT_EQ(read_all(dir.path() / "link.png"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.png", "out.png", "target.png"}));
}

// Devices, FIFOs, sockets and folders at the target (or behind a final link) are refused and untouched;
// a NUL in the path and a missing folder are errors, not loops.
TEST(OutputFile, RefusesTargetsThatAreNotRegularFiles) {
  test::TempDir dir;
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(test::make_socket_file(at("sock")));
  ASSERT_EQ(::symlink("/dev/null", at("null").c_str()), 0);
  std::filesystem::create_directory(at("folder"));
  const auto before = names_in(dir.path());
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {at("fifo"), "not a regular file"},
      {at("sock"), "not a regular file"},
      {at("null"), "not a regular file"},
      {at("folder"), "not a regular file"},
      {at("fifo") + std::string("\0.png", 5), "the path contains a NUL character"},
      {at("missing/x.png"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = OutputFile::create(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), c.error);
  }
  EXPECT_EQ(names_in(dir.path()), before);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // The target turned into a FIFO while the file was written: refused at commit, nothing replaced.
  auto file = OutputFile::create(at("late"));
  ASSERT_TRUE(file);
  ASSERT_EQ(::mkfifo(at("late").c_str(), 0600), 0);
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "not a regular file");
  EXPECT_EQ(test::node_type(at("late")), S_IFIFO);
}

}  // namespace
}  // namespace kestrova::platform
