// Capture files in real folders: reservation, publishing without replacing, the copy fallback, and the
// checks of what the daemon left behind.

#include "app/capture/capture_files.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread/joinable_thread.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using test::read_text_file;
using test::write_text_file;

// Names in `folder` starting with ".kestrova-".
std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  // Iterating a folder that does not exist throws, so `folder` must be there already. The order of
  // the names is unspecified, which does no harm because the callers only ask whether the list is
  // empty.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrova-")) names.push_back(name);
  }
  return names;
}

// A volume without hard links: every link fails the way such a file system says so.
LinkStep refused_links() {
  // Both paths are ignored and nothing is touched on disk, so the publishing code sees a refused
  // link and has to fall back to copying. The 1 is EPERM on Linux, in step with the text.
  return [](const fs::path&, const fs::path&) -> std::expected<void, platform::IoError> {
    return std::unexpected(
        platform::IoError{platform::IoErrorKind::Other, "link: Operation not permitted", 1});
  };
}

// Number 0 is the name itself. From 1 on, the number goes before the last extension only, so
// "a.tar.gz" becomes "a.tar (1).gz", and a name without an extension gets it at the end. The last
// case is the largest 32-bit number, which must not wrap.
TEST(CaptureFiles, NumberedCandidates) {
  struct Case {
    const char* target;
    std::uint32_t n;
    const char* expected;
  };
  for (const Case& c : {Case{"dir/Shot.png", 0, "dir/Shot.png"}, Case{"dir/Shot.png", 2, "dir/Shot (2).png"},
                        Case{"Shot", 1, "Shot (1)"}, Case{"a.tar.gz", 1, "a.tar (1).gz"},
                        Case{"x/.hidden.png", 1, "x/.hidden (1).png"},
                        Case{"Shot.png", 4294967295U, "Shot (4294967295).png"}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(numbered_candidate(c.target, c.n), fs::path(c.expected));
  }
}

TEST(CaptureFiles, TempFileIsReservedEmptyBesideTargetInNewFolders) {
  test::TempDir dir;
  const fs::path target = dir.path() / "not" / "yet" / "Shot.png";
  // Two reservations for one target, with "not/yet" still absent: the first call has to make the
  // folders, the second has to accept them as they are.
  auto a = temp_capture_path(target);
  auto b = temp_capture_path(target);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  for (const fs::path& temp : {*a, *b}) {
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_TRUE(temp.filename().string().starts_with(".kestrova-"));
    EXPECT_TRUE(temp.filename().string().ends_with(".tmp.png"));
    // `file_size` throws for a missing file, so this also shows that the name is held by a real,
    // empty file and was not just picked.
    EXPECT_EQ(fs::file_size(temp), 0U);
  }
}

TEST(CaptureFiles, TempFolderThatCannotBeMadeNamesTheFolder) {
  test::TempDir dir;
  write_text_file(dir.path() / "file", "x");  // a file where a folder should be
  auto temp = temp_capture_path(dir.path() / "file" / "sub" / "Shot.png");
  ASSERT_FALSE(temp.has_value());
  // Only the start of the message is compared, because what follows the folder name is the
  // system's own reason.
  EXPECT_TRUE(temp.error().message().starts_with("Could not prepare a screenshot in " +
                                                 (dir.path() / "file" / "sub").string() + ". "))
      << temp.error().display();
  EXPECT_TRUE(temp.error().io_kind().has_value());
}

// Publishing by link and by copy follows the same numbering and keeps every existing file as it was.
TEST(CaptureFiles, PublishNeverReplacesAndLeavesNoTemp) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "link" : "copy");
    test::TempDir dir;
    write_text_file(dir.path() / "Shot.png", "first");
    write_text_file(dir.path() / "Shot (1).png", "second");
    auto temp = temp_capture_path(dir.path() / "Shot.png");
    ASSERT_TRUE(temp.has_value());
    // The reserved file is empty, and an empty one counts as no image, so it needs contents before
    // it can be published.
    write_text_file(*temp, "new capture");

    auto published = finalize_capture_file(*temp, dir.path() / "Shot.png", kScreenshotNoImage,
                                           links ? LinkStep{} : refused_links());
    ASSERT_TRUE(published.has_value()) << published.error().display();
    // Candidates 0 and 1 ("Shot.png" and "Shot (1).png") are taken, so the first free one is 2.
    EXPECT_EQ(*published, dir.path() / "Shot (2).png");
    EXPECT_EQ(read_text_file(*published), "new capture");
    EXPECT_EQ(read_text_file(dir.path() / "Shot.png"), "first");
    EXPECT_EQ(read_text_file(dir.path() / "Shot (1).png"), "second");
    EXPECT_TRUE(temp_files(dir.path()).empty());
    // A hard link and the temporary name share one file, whose count is 2 until the temporary name
    // is removed. A copy starts at 1, so both roads must end there.
    EXPECT_EQ(fs::hard_link_count(*published), 1U);
  }
}

TEST(CaptureFiles, ConcurrentPublishersOfOneNameGetDistinctFiles) {
  test::TempDir dir;
  constexpr int kThreads = 16;
  std::mutex lock;
  std::vector<fs::path> results;
  // Declared after the folder, the mutex and the results, so it is destroyed before them if an
  // assertion leaves the test early.
  std::vector<platform::JoinableThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the workers run.
    auto started = platform::start_joinable_thread("publish-test", [&, i](std::stop_token) {
      auto temp = temp_capture_path(dir.path() / "Shot.png");
      // A failed reservation ends the worker without a word; it shows up below as fewer than 16
      // results.
      if (!temp) return;
      write_text_file(*temp, std::to_string(i));
      auto published = publish_capture_file(*temp, dir.path() / "Shot.png");
      // The lock is taken after publishing, so the publishers really overlap and only the list is
      // guarded.
      std::lock_guard guard(lock);
      if (published) results.push_back(*published);
    });
    ASSERT_TRUE(started.has_value());
    threads.push_back(std::move(*started));
  }
  // After the joins no worker is left, so `results` can be read without the lock.
  for (auto& t : threads) t.join();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kThreads));
  std::set<fs::path> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), results.size());
  std::set<std::string> contents;
  for (const auto& p : results) contents.insert(read_text_file(p));
  EXPECT_EQ(contents.size(), results.size());  // no capture overwrote another
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(CaptureFiles, MissingOrEmptyTempIsNoImage) {
  test::TempDir dir;
  const fs::path empty = dir.path() / ".kestrova-empty.tmp.png";
  write_text_file(empty, "");
  fs::create_directory(dir.path() / ".kestrova-dir.tmp.png");
  // Three ways to have no image: a file of size 0, a name with nothing behind it, and a folder
  // where the file should be.
  for (const fs::path& temp :
       {empty, dir.path() / ".kestrova-gone.tmp.png", dir.path() / ".kestrova-dir.tmp.png"}) {
    SCOPED_TRACE(temp.filename().string());
    auto result = finalize_capture_file(temp, dir.path() / "Shot.png", kScreenshotNoImage);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "The screenshot produced no image");
  }
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(dir.path() / "Shot.png"));
}

TEST(CaptureFiles, FailedPublishKeepsTempAndSaysWhere) {
  test::TempDir dir;
  auto temp = temp_capture_path(dir.path() / "Shot.png");
  ASSERT_TRUE(temp.has_value());
  write_text_file(*temp, "data");
  // Links refused and the copy's target folder gone: nowhere to publish.
  auto result =
      finalize_capture_file(*temp, dir.path() / "missing" / "Shot.png", kScreenshotNoImage, refused_links());
  ASSERT_FALSE(result.has_value());
  // The temporary file is the only copy of the capture at this point, so it must stay and the
  // message must give its path.
  EXPECT_EQ(result.error().message(), "Capture data is available at " + temp->string());
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(read_text_file(*temp), "data");
}

TEST(CaptureFiles, ErrorChainKeepsTheDaemonReply) {
  const Error error = Error::over(
      "Capture Failed", Error::from_daemon(DaemonError::context("capture-area failed: boom",
                                                                DaemonRpcError{"CAPTURE_FAILED", "boom"})));
  ASSERT_NE(error.innermost_rpc(), nullptr);
  // The code is found through two layers, the "Capture Failed" title and the daemon context. It is
  // not part of the displayed text, which joins title and context with ": ".
  EXPECT_EQ(error.innermost_rpc()->code, "CAPTURE_FAILED");
  EXPECT_EQ(error.display(), "Capture Failed: capture-area failed: boom");
  EXPECT_FALSE(error.io_kind().has_value());
}

}  // namespace
}  // namespace kestrova
