// The area screenshot job against the scriptable daemon, in real folders: what a failed request leaves
// behind and what the user is told.

#include "app/capture/screenshot_jobs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "support/fake_daemon.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> leftovers(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

AreaCaptureJob job_into(const fs::path& folder, std::shared_ptr<DaemonClient> daemon) {
  AreaCaptureJob job;
  job.name = ScreenshotName{folder.string(), "Shot.png"};
  job.geometry.rect = CaptureRect{100, 100, 200, 150};
  job.services.daemon = std::move(daemon);
  job.pictures = folder.parent_path() / "Pictures";
  return job;
}

TEST(ScreenshotJobs, FailedRequestsTellWhatTheyLeft) {
  struct Case {
    const char* code;
    bool keeps_temp;
  };
  for (const Case& c : {Case{"CAPTURE_FAILED", false}, Case{"INVALID_PARAMS", false}, Case{"BUSY", true}}) {
    SCOPED_TRACE(c.code);
    test::TempDir dir;
    const fs::path shots = dir.path() / "shots";
    fs::create_directory(shots);
    test::FakeDaemonScript script;
    script.method("screenshot.capture-area", {.error = {{c.code, "grab failed"}}});
    script.install_here(dir.path(), FAKE_DAEMON_PATH);
    auto daemon = DaemonClient::create(daemon_command());

    CaptureJobResult out = capture_area_to_file(job_into(shots, daemon));
    daemon->shutdown();
    EXPECT_TRUE(out.released);
    ASSERT_FALSE(out.result.has_value());
    const Error& error = out.result.error();
    ASSERT_NE(error.innermost_rpc(), nullptr);
    EXPECT_EQ(error.innermost_rpc()->code, c.code);
    EXPECT_NE(error.display().find("grab failed"), std::string::npos) << error.display();
    const auto left = leftovers(shots);
    if (c.keeps_temp) {
      ASSERT_EQ(left.size(), 1U);
      EXPECT_EQ(error.message(), "Capture data may be available at " + left[0].string());
    } else {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(error.display().find("Capture data may be available"), std::string::npos);
    }
    const auto requests = test::read_fake_daemon_log(dir.path());
    const auto capture = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.method == "capture-area"; });
    ASSERT_NE(capture, requests.end());
    EXPECT_EQ(capture->params.value("cached", true), false);
    EXPECT_EQ(capture->params.value("width", 0), 200);
  }
}

TEST(ScreenshotJobs, AnsweredButEmptyIsNoImage) {
  test::TempDir dir;
  test::FakeDaemonScript script;
  script.method("screenshot.capture-area", {.result = Json::object()});
  script.install_here(dir.path(), FAKE_DAEMON_PATH);
  auto daemon = DaemonClient::create(daemon_command());
  const fs::path shots = dir.path() / "new" / "shots";
  CaptureJobResult out = capture_area_to_file(job_into(shots, daemon));
  daemon->shutdown();
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().display(), "The screenshot produced no image");
  // A configured folder that does not exist sends the capture to Pictures/Kestrova; nothing stays there.
  EXPECT_FALSE(fs::exists(shots));
  ASSERT_TRUE(fs::is_directory(dir.path() / "new" / "Pictures" / "Kestrova"));
  EXPECT_TRUE(leftovers(dir.path() / "new" / "Pictures" / "Kestrova").empty());
}

TEST(ScreenshotJobs, TargetPath) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "a-file", "x");
  struct Case {
    std::string folder;
    fs::path expected;
  };
  for (const Case& c :
       {Case{dir.path().string(), dir.path() / "S.png"}, Case{"", dir.path() / "Pics" / "Kestrova" / "S.png"},
        Case{(dir.path() / "missing").string(), dir.path() / "Pics" / "Kestrova" / "S.png"},
        Case{(dir.path() / "a-file").string(), dir.path() / "Pics" / "Kestrova" / "S.png"}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(capture_target_path({c.folder, "S.png"}, dir.path() / "Pics"), c.expected);
  }
  EXPECT_EQ(capture_target_path({"", "S.png"}, {}), fs::path(".") / "Kestrova" / "S.png");
}

}  // namespace
}  // namespace kestrova
