/*
 * Drives write_file_with_recovery_backup and restore_unfinished_writes on real files, checking the
 * bytes, inode, mode and leftovers on disk afterwards. Tests build a PrivateTmpdir, call the
 * writer with its staging folder, then read back the destination and list the staging folder.
 * Saves that need a size limit or another user run in a forked child, so only an exit status comes
 * back and the parent does the looking. The restore tests first need a writer killed part way,
 * which kill_writer_after provides, because only an interrupted save leaves a staging entry to act
 * on.
 */
#include "platform/fs/recovery_write.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using test::names_in;

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests where
// absence matters ask fs::exists instead.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the file or empties an existing one first. The temporary stream closes at the end of the
// statement, so the bytes are in the file before the next step looks at it.
void put_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Staging folders go to a folder of the test's own, so what is left behind can be counted.
class PrivateTmpdir {
 public:
  // dir_ is declared before staging_ and so is built first; staging_ takes its path from it.
  // Swapping the two fields would read an unbuilt TempDir.
  PrivateTmpdir() : staging_(dir_.path() / "tmp") { fs::create_directory(staging_); }
  [[nodiscard]] const fs::path& root() const { return dir_.path(); }
  [[nodiscard]] const fs::path& staging() const { return staging_; }

 private:
  test::TempDir dir_;
  fs::path staging_;
};

// Runs `body` in a child process and gives its exit status: for limits and identities the test process
// must not take on itself.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors the child inherited, and keeps it from
  // returning into the test runner.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 100 plus the signal number, so SIGKILL (9) reads as 109 and
  // cannot be mistaken for the small codes 0 to 3 that the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

struct Refusal {
  const char* name;
  std::function<fs::path(const fs::path&)> destination;  // made inside the test folder
  IoErrorKind kind;
  std::string message_start;
};

// Each case pairs a destination with the error kind and the start of its message. The two folders
// are listed as well, since a refusal must come before anything is created beside the destination
// or in staging.
TEST(WriteFileWithRecoveryBackup, RefusesWhatIsNotAFileAndMakesNothing) {
  const std::vector<Refusal> cases = {
      {"missing parent", [](const fs::path& d) { return d / "absent" / "shot.png"; }, IoErrorKind::NotFound,
       "resolve "},
      {"root", [](const fs::path&) { return fs::path("/"); }, IoErrorKind::InvalidInput,
       "screenshot destination has no name"},
      {"dot-dot", [](const fs::path& d) { return d / ".."; }, IoErrorKind::InvalidInput,
       "screenshot destination has no name"},
      {"folder",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         return d / "folder";
       },
       IoErrorKind::InvalidInput, "screenshot destination is not a file"},
      {"link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         fs::create_directory_symlink(d / "folder", d / "link");
         return d / "link";
       },
       IoErrorKind::InvalidInput, "screenshot destination does not resolve to a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateTmpdir tmp;
    const fs::path work = tmp.root() / "work";
    fs::create_directory(work);
    const fs::path destination = c.destination(work);
    // Listed after the destination is made, because some cases create a folder or a link
    // themselves and those must not count as left by the writer.
    const auto before = names_in(work);
    auto written = write_file_with_recovery_backup(destination, "bytes", tmp.staging());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, c.kind);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message may vary.
    EXPECT_EQ(written.error().message.rfind(c.message_start, 0), 0u) << written.error().message;
    EXPECT_EQ(names_in(work), before);
    EXPECT_TRUE(names_in(tmp.staging()).empty());
  }
}

TEST(WriteFileWithRecoveryBackup, CreatesANewFileWithTheBytes) {
  PrivateTmpdir tmp;
  const fs::path destination = tmp.root() / "shot.png";
  // The explicit length of 7 keeps the zero byte and the "png" after it. Without it the string
  // would end at "new", and a writer that stopped at a zero byte would still pass.
  auto written = write_file_with_recovery_backup(destination, std::string("new\0png", 7), tmp.staging());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_FALSE(written->leftover_note);
  EXPECT_EQ(read_bytes(destination), std::string("new\0png", 7));
  EXPECT_TRUE(names_in(tmp.staging()).empty());
}

// The user's file stays the same file: inode, hard links, mode; a link to it stays a link.
TEST(WriteFileWithRecoveryBackup, RewritesAnExistingFileInPlace) {
  struct Case {
    const char* name;
    std::string old_bytes;
    bool through_link;
  };
  // The old contents are shorter than, longer than or as good as absent beside the 15 new bytes.
  // With 100'000 old bytes, reading back exactly 15 shows that the old tail was cut off.
  for (const Case& c :
       {Case{"plain", "old contents", false}, Case{"empty", "", false},
        Case{"longer before", std::string(100'000, 'o'), false}, Case{"through a link", "old", true}}) {
    SCOPED_TRACE(c.name);
    PrivateTmpdir tmp;
    const fs::path file = tmp.root() / "shot.png";
    put_bytes(file, c.old_bytes);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    fs::create_hard_link(file, tmp.root() / "second-name.png");
    fs::path destination = file;
    if (c.through_link) {
      destination = tmp.root() / "link.png";
      fs::create_symlink(file, destination);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    auto written = write_file_with_recovery_backup(destination, "the new picture", tmp.staging());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_FALSE(written->leftover_note);

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Read through the second hard link: had the writer renamed a new file into place, this name
    // would still show the old bytes.
    EXPECT_EQ(read_bytes(tmp.root() / "second-name.png"), "the new picture");
    if (c.through_link) {
      EXPECT_TRUE(fs::is_symlink(destination));
    }
    EXPECT_TRUE(names_in(tmp.staging()).empty());
  }
}

// The limit sits between the two sizes: the 600 old bytes fit under 1000, so they can be backed up
// and put back, while the 5000 new ones cannot be written whole. Ignoring SIGXFSZ turns the limit
// into a failed write rather than a killed process.
TEST(WriteFileWithRecoveryBackup, AFailedWritePutsTheOldBytesBack) {
  PrivateTmpdir tmp;
  const fs::path file = tmp.root() / "shot.png";
  const std::string old_bytes(600, 'o');
  put_bytes(file, old_bytes);
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = write_file_with_recovery_backup(file, std::string(5000, 'n'), tmp.staging());
    if (written) return 1;
    // Status 1 means the save claimed success, 2 that its error speaks of restoring. Only an error
    // that reports the write alone gives 0.
    return written.error().message.find("restor") == std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_bytes(file), old_bytes);
  EXPECT_TRUE(names_in(tmp.staging()).empty());
}

// Here the destination did not exist before, so undoing the failed write means removing the file,
// not leaving up to 100 bytes of it behind.
TEST(WriteFileWithRecoveryBackup, AFailedNewFileLeavesNothing) {
  PrivateTmpdir tmp;
  const fs::path file = tmp.root() / "shot.png";
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return write_file_with_recovery_backup(file, std::string(5000, 'n'), tmp.staging()) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(file));
}

// A default ACL is inherited by what is created inside the folder, so a staging entry made here
// would carry a grant for another user. The save must fail with the old bytes untouched. The test
// is skipped when setfacl does not succeed.
TEST(WriteFileWithRecoveryBackup, AStagingFolderOthersCouldReachIsRefused) {
  PrivateTmpdir tmp;
  if (std::system(("setfacl -d -m u:nobody:rwx " + tmp.staging().string()).c_str()) != 0)
    GTEST_SKIP() << "this file system takes no POSIX ACLs";
  const fs::path file = tmp.root() / "shot.png";
  put_bytes(file, "old");
  auto written = write_file_with_recovery_backup(file, "new", tmp.staging());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(read_bytes(file), "old");
  EXPECT_TRUE(names_in(tmp.staging()).empty());
}

TEST(WriteFileWithRecoveryBackup, AFileLockedByAnotherWriterIsLeftAlone) {
  PrivateTmpdir tmp;
  const fs::path file = tmp.root() / "shot.png";
  put_bytes(file, "old");
  const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock belongs to the open file description, not the process, so this lock conflicts with one
  // the writer takes through its own open, even though both are in this process.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto written = write_file_with_recovery_backup(file, "new", tmp.staging());
  ::close(other);
  ASSERT_FALSE(written);
  EXPECT_EQ(read_bytes(file), "old");
  EXPECT_TRUE(names_in(tmp.staging()).empty());
}

TEST(WriteFileWithRecoveryBackup, AReadOnlyFileIsRefusedBeforeAnythingIsMade) {
  PrivateTmpdir tmp;
  const fs::path file = tmp.root() / "shot.png";
  put_bytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // Root may write anything: the save runs as an ordinary user.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0) {
    ASSERT_NE(nobody, nullptr);
    // The ordinary user is given the folders and the file, so that mode 0444 is what stands in the
    // way and not a folder it cannot enter.
    for (const fs::path& p : {tmp.root(), tmp.staging(), file})
      ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const int status = in_child([&] {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Status 3 marks a failed change of identity, apart from 1 for a save that went through
    // and 2 for the wrong error kind.
    if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) return 3;
    auto written = write_file_with_recovery_backup(file, "new", tmp.staging());
    if (written) return 1;
    return written.error().kind == IoErrorKind::PermissionDenied ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_bytes(file), "old");
  EXPECT_TRUE(names_in(tmp.staging()).empty());
}

TEST(WriteFileWithRecoveryBackup, ATakenStagingNameMovesToTheNext) {
  PrivateTmpdir tmp;
  // Names a crashed earlier process with this pid may have left, for more sequence values than this test
  // process can have used.
  for (int sequence = 1; sequence <= 300; ++sequence)
    put_bytes(
        tmp.staging() / ("kestrova-save-" + std::to_string(::getpid()) + "-" + std::to_string(sequence)), "");
  const fs::path file = tmp.root() / "shot.png";
  put_bytes(file, "old");
  auto written = write_file_with_recovery_backup(file, "new", tmp.staging());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(read_bytes(file), "new");
  // Exactly the 300 planted names remain: the save removed its own entry and none of the others.
  EXPECT_EQ(names_in(tmp.staging()).size(), 300u);
}

// A writer killed after `stop_after` bytes of the new contents (it stops itself there, then SIGKILL).
void kill_writer_after(const fs::path& file, const std::string& bytes, const fs::path& staging,
                       std::uint64_t stop_after) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KESTROVA_SAVE_STOP_AFTER_BYTES", std::to_string(stop_after).c_str(), 1);
    (void)write_file_with_recovery_backup(file, bytes, staging);
    ::_exit(0);
  }
  // WUNTRACED makes waitpid return when the child stops, not only when it ends; without it the
  // test would hang on the stopped writer. The second wait, after the kill, reaps it, and by then
  // its open files and their locks are gone, so a restore can take the destination. The
  // environment variable is set in the child alone and does not reach later saves of the test
  // process.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended before it stopped";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Killed anywhere in the overwrite, the file is cut short or mixed; the next start's restore puts the old
// bytes back in the same file and leaves nothing behind.
TEST(RestoreUnfinishedWrites, AKilledOverwriteGetsItsOldBytesBack) {
  struct Case {
    const char* name;
    std::size_t old_size, new_size, stop_after;
  };
  // The last case stops once all 300'000 new bytes are written over 500'000 old ones; the others
  // stop earlier, from the first byte to the middle.
  for (const Case& c :
       {Case{"first byte", 300'000, 500'000, 1}, Case{"half, longer", 300'000, 500'000, 250'000},
        Case{"half, shorter", 500'000, 300'000, 150'000},
        Case{"all but the cut", 500'000, 300'000, 300'000}}) {
    SCOPED_TRACE(c.name);
    PrivateTmpdir tmp;
    const fs::path file = tmp.root() / "shot.png";
    const std::string old_bytes(c.old_size, 'o');
    put_bytes(file, old_bytes);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    kill_writer_after(file, std::string(c.new_size, 'n'), tmp.staging(), c.stop_after);
    // Without this check a writer that stopped before touching the file would let the restore pass
    // with nothing to do.
    ASSERT_NE(read_bytes(file), old_bytes) << "the kill left the file whole";

    const UnfinishedWrites found = restore_unfinished_writes(tmp.staging());
    // The restore reports resolved paths, so the expected one is made canonical in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(found.restored, std::vector<fs::path>{fs::canonical(file)});
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(found.problems.empty()) << found.problems.front();
    EXPECT_EQ(read_bytes(file), old_bytes);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(names_in(tmp.staging()).empty());
  }
}

// What the restore leaves alone: a destination another process still holds (a save in progress), and one
// that was replaced by another file, whose old bytes stay where they are and are named.
TEST(RestoreUnfinishedWrites, LeavesHeldAndReplacedFilesAlone) {
  PrivateTmpdir tmp;
  const fs::path file = tmp.root() / "shot.png";
  put_bytes(file, std::string(1000, 'o'));
  kill_writer_after(file, std::string(1000, 'n'), tmp.staging(), 10);
  const std::string cut = read_bytes(file);

  const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The killed writer's lock went with it; this one plays the save in progress. A held file is
  // passed over in silence, neither restored nor reported as a problem.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const UnfinishedWrites held = restore_unfinished_writes(tmp.staging());
  ::close(holder);
  EXPECT_TRUE(held.restored.empty());
  EXPECT_TRUE(held.problems.empty());
  EXPECT_EQ(read_bytes(file), cut);

  // Another program saved over it by renaming a new file into its place.
  put_bytes(tmp.root() / "other.png", "another picture");
  // The path now leads to a different inode than the one backed up, so putting the old bytes back
  // would destroy the newer picture.
  fs::rename(tmp.root() / "other.png", file);
  const UnfinishedWrites replaced = restore_unfinished_writes(tmp.staging());
  EXPECT_TRUE(replaced.restored.empty());
  ASSERT_EQ(replaced.problems.size(), 1u);
  EXPECT_NE(replaced.problems.front().find("was replaced by another file"), std::string::npos);
  EXPECT_EQ(read_bytes(file), "another picture");
  ASSERT_EQ(names_in(tmp.staging()).size(), 1u);
  // The one staging entry has survived both passes, and its "original" still holds all 1000 old
  // bytes.
  EXPECT_EQ(read_bytes(tmp.staging() / names_in(tmp.staging()).front() / "original"), std::string(1000, 'o'));
}

}  // namespace
}  // namespace kestrova::platform
