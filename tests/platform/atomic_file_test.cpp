/*
 * Exercises file replacement by way of a temporary file and a rename, on real directories. Each
 * test that writes files works in its own temporary directory and checks the target's bytes or
 * mode; several also list the directory, which shows whether a temporary file stayed behind. The
 * failure cases matter as much as the successes: the old target has to survive them unchanged.
 */
#include "platform/fs/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// shows that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

using test::names_in;

TEST(WriteFileAtomically, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto target = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  // The length is given because a plain literal would end at the zero byte: 3 + 1 + 5 makes 9.
  ASSERT_TRUE(write_file_atomically(target, std::string("new\0bytes", 9)));
  EXPECT_EQ(read_file(target), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomically, SkipsATemporaryNameLeftByACrash) {
  test::TempDir dir;
  auto target = dir.path() / "state.json";
  // Occupy the next few names this process could pick; a crashed earlier run with our pid left them.
  std::vector<std::filesystem::path> leftovers;
  ASSERT_TRUE(write_file_atomically(dir.path() / "probe", "x"));
  for (int n = 0; n < 64; ++n) {
    // This spelling must stay in step with the names the writer picks; otherwise nothing collides
    // and the test passes without proving anything.
    auto name = dir.path() / ("state.json." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp");
    std::ofstream(name) << "left by a crash";
    leftovers.push_back(name);
  }
  ASSERT_TRUE(write_file_atomically(target, "fresh"));
  EXPECT_EQ(read_file(target), "fresh");
  // The leftovers must keep their text: an occupied name is passed over, not overwritten.
  for (const auto& leftover : leftovers) EXPECT_EQ(read_file(leftover), "left by a crash");
}

TEST(WriteFileAtomically, OwnerOnlyFilesAre0600) {
  test::TempDir dir;
  auto target = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomically(target, "{}", FilePermissions::OwnerOnly));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomically, RefusesPathsWithoutParentOrName) {
  auto no_parent = write_file_atomically("state.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(no_parent.error().message, "file has no parent directory");
  // The path has a parent, but its last part is "..", which cannot name a file.
  auto no_name = write_file_atomically("/tmp/a/..", "x");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message, "file has no name");
}

TEST(WriteFileAtomically, FailureLeavesTargetAndDirectoryAlone) {
  test::TempDir dir;
  // The parent directory does not exist, and the writer reports that instead of creating it.
  auto missing = write_file_atomically(dir.path() / "absent" / "x.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  // The target is a non-empty directory: the rename fails and the temporary file goes away.
  auto target = dir.path() / "busy";
  std::filesystem::create_directories(target / "inside");
  auto failed = write_file_atomically(target, "x");
  ASSERT_FALSE(failed);
  // The system's own error number has to reach the caller when the rename fails.
  EXPECT_NE(failed.error().os_error, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

// The bytes may come in pieces as they are made; a producer that gives up leaves the old file.
TEST(WriteFileAtomically, TakesPiecesAndAProducerMayGiveUp) {
  test::TempDir dir;
  auto target = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomically_from(target, [](const ByteWriter& write) {
    // The chain stops at the first piece that fails and hands that result back as the producer's
    // verdict. The empty piece has to count as a success, or ",two" would never be written.
    return write("one,") && write("") && write(std::string(100000, 'x')) && write(",two");
  }));
  EXPECT_EQ(read_file(target), "one," + std::string(100000, 'x') + ",two");

  // The write itself succeeds here, so the error can only come from the producer returning false,
  // and the half text must not reach the target.
  auto given_up = write_file_atomically_from(target, [](const ByteWriter& write) {
    EXPECT_TRUE(write("half of a new text"));
    return false;
  });
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(read_file(target), "one," + std::string(100000, 'x') + ",two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileThrough, ANamedTemporaryFileIsNarrowedWrittenAndGone) {
  test::TempDir dir;
  auto target = dir.path() / "config.json", temp = dir.path() / "config.json.tmp";
  // The old text is longer than "{}", so a file that was not emptied first would show its tail,
  // and its wider mode must not carry over to the target.
  std::ofstream(temp) << "a longer text left by an earlier run";
  ::chmod(temp.c_str(), 0644);
  ASSERT_TRUE(write_file_through(temp, target, "{}", FilePermissions::OwnerOnly));
  EXPECT_EQ(read_file(target), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileThrough, NeitherFollowsALinkedTemporaryNameNorKeepsOneAfterAFailure) {
  test::TempDir dir;
  auto target = dir.path() / "config.json", temp = dir.path() / "config.json.tmp";
  std::ofstream(dir.path() / "elsewhere") << "someone else's";
  // Writing through this link would change "elsewhere", which is why that file's text is checked
  // afterwards.
  std::filesystem::create_symlink(dir.path() / "elsewhere", temp);
  ASSERT_TRUE(write_file_through(temp, target, "{}"));  // the link is replaced, never followed
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "someone else's");
  EXPECT_EQ(read_file(target), "{}");
  // The path must be free before a directory can take the same name.
  std::filesystem::remove(target);

  std::filesystem::create_directories(target / "inside");  // the rename cannot replace it
  ASSERT_FALSE(write_file_through(temp, target, "{}"));
  // The temporary file goes even though the rename failed, while the directory in the way keeps
  // its contents.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

}  // namespace
}  // namespace kestrova::platform
