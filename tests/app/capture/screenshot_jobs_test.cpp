// The area screenshot jobs in real folders: against the real daemon on Xvfb (live and frozen grabs read back
// with ImageMagick), and against the scriptable daemon for what a failed request leaves behind and what the
// user is told.

#include "app/capture/screenshot_jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include "app/capture/overlay_host.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "daemon/x_session.h"
#include "support/fake_daemon.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using test::files_in;

// Builds an area job on the 200 by 150 rectangle whose top-left corner is at 100,100, the offset
// that the pattern comparisons use later. The fallback Pictures folder is a sibling of the given
// folder, so a test that needs it to stay inside its temporary directory passes a subfolder such
// as dir/shots.
AreaCaptureJob job_into(const fs::path& folder, std::shared_ptr<DaemonClient> daemon) {
  AreaCaptureJob job;
  job.name = ScreenshotName{folder.string(), "Shot.png"};
  job.geometry.rect = CaptureRect{100, 100, 200, 150};
  job.services.daemon = std::move(daemon);
  job.pictures = folder.parent_path() / "Pictures";
  return job;
}

// The pattern window on a private X server, and this process (and the daemon it starts) pointed at it.
class PatternScreen {
 public:
  // The environment is exported before anything else starts, because the daemon client that a test
  // creates afterwards has to reach this same display. Every failure leaves ok_ false, so a test
  // must assert ok() before it uses the other members.
  PatternScreen() : x_(640, 480) {
    if (!x_.ok()) return;
    x_.export_env();
    test::SubprocessOptions options;
    options.env = x_.env();
    pattern_ = std::make_unique<test::Subprocess>(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, options);
    const auto ready = pattern_->read_line(std::chrono::seconds(20));
    ok_ = ready && ready->starts_with("ready ");
    // The first line carries the window id after the six characters of "ready ", so "ready 4242"
    // gives 4242. Without digits there, std::stoull throws.
    if (ok_) window_ = std::stoull(ready->substr(6));
  }
  // Closing stdin gives the pattern process end of input before its handle is destroyed. The
  // pointer is null when the X server did not start.
  ~PatternScreen() {
    if (pattern_) pattern_->close_stdin();
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint64_t window() const { return window_; }
  // Blocks until the process answers, so a capture made after a true return is expected to see the
  // new pattern. A timeout or any other answer gives false. It dereferences pattern_, hence ok()
  // must have been checked first.
  bool switch_pattern() {
    pattern_->write("next\n");
    return pattern_->read_line(std::chrono::seconds(20)) == "switched";
  }

 private:
  // Declared before the process handle: members are destroyed in reverse order, so the pattern
  // process handle goes before the server it draws on.
  test::XvfbServer x_;
  std::unique_ptr<test::Subprocess> pattern_;
  bool ok_ = false;
  std::uint64_t window_ = 0;
};

AreaCaptureTarget area_target(const CaptureRect& rect) {
  AreaCaptureTarget target;
  target.region.rect = rect;
  return target;
}

// The rectangle deliberately differs from the 640 by 480 window. A live capture must ignore it and
// a frozen one must crop by it, so the size and offset of the picture tell which path ran.
WindowCaptureJob window_job_into(const fs::path& folder, std::shared_ptr<DaemonClient> daemon,
                                 std::uint64_t window) {
  WindowCaptureJob job;
  job.name = ScreenshotName{folder.string(), "Window.png"};
  job.geometry.rect = CaptureRect{100, 100, 200, 150};
  job.window_id = window;
  job.services.daemon = std::move(daemon);
  job.pictures = folder.parent_path() / "Pictures";
  return job;
}

// Runs four captures in a row against one daemon and one folder, and the stages depend on each
// other: the first file causes the later name clash, and the pattern switch in the frozen stage
// changes what the live captures after it must show.
TEST(ScreenshotJobs, RealDaemonGrabsLiveAndFrozenScreens) {
  PatternScreen screen;
  ASSERT_TRUE(screen.ok());
  test::TempDir dir;
  auto daemon = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  auto ledger = GenerationLedger::create();
  const FreezeWire wire = daemon_freeze_wire(daemon);

  // Live: the area as it is on screen, published under the configured name.
  CaptureJobResult live = capture_area_to_file(job_into(dir.path(), daemon));
  ASSERT_TRUE(live.result.has_value()) << live.result.error().display();
  EXPECT_EQ(*live.result, dir.path() / "Shot.png");
  EXPECT_EQ(test::run_command({"pngcheck", live.result->string()}).exit_code, 0);
  // The 0 selects the pattern shown before the switch, and 100, 100 is where the area's top-left
  // corner lies on the screen. An empty string means that no pixel difference was reported.
  EXPECT_EQ(test::file_pattern_mismatch(live.result->string(), 0, 100, 100), "");

  // Frozen: what changed after the freeze is not in the file, the clash gets the next name, and the job
  // releases the freeze it used.
  const CaptureGeneration g = ledger->next_capture_generation();
  FrozenFramesReservation reservation = ledger->reserve_frozen_frames();
  // The freeze has to succeed before the pattern is switched. The other way round, the frozen
  // picture would hold pattern 1 and the comparison below would fail.
  ASSERT_FALSE(ledger->freeze_for_generation(wire, false, 0, g, nullptr).error.has_value());
  ASSERT_TRUE(screen.switch_pattern());
  AreaCaptureJob frozen_job = job_into(dir.path(), daemon);
  frozen_job.frozen_generation = g;
  // The reservation is moved into the job, so the test keeps no hold on the frozen frames while
  // the job reads and then releases them.
  frozen_job.reservation.emplace(std::move(reservation));
  frozen_job.services.ledger = ledger;
  frozen_job.services.freeze_wire = wire;
  CaptureJobResult frozen = capture_area_to_file(std::move(frozen_job));
  ASSERT_TRUE(frozen.result.has_value()) << frozen.result.error().display();
  EXPECT_TRUE(frozen.released);
  // Checks the ledger's own state as well as the flag the job reported.
  EXPECT_FALSE(ledger->snapshot().frozen.has_value());
  EXPECT_EQ(*frozen.result, dir.path() / "Shot (1).png");
  // Still pattern 0, although the screen has been showing pattern 1 since the switch.
  EXPECT_EQ(test::file_pattern_mismatch(frozen.result->string(), 0, 100, 100), "");

  // The caller's temporary file, live again: the switched screen; it stays for the caller.
  TempAreaCaptureJob temp_job;
  temp_job.temp_path = dir.path() / "analysis.png";
  temp_job.geometry.rect = CaptureRect{10, 20, 30, 40};
  temp_job.services.daemon = daemon;
  CaptureJobResult temp = capture_area_to_temp(std::move(temp_job));
  ASSERT_TRUE(temp.result.has_value()) << temp.result.error().display();
  EXPECT_EQ(test::file_pattern_mismatch((dir.path() / "analysis.png").string(), 1, 10, 20), "");

  // The colour picker's frame: decoded at the area's size, its private file gone.
  test::TempDir picker_temp;
  auto frame =
      color_frame_path(*daemon, area_target(CaptureRect{10, 20, 30, 40}), std::nullopt, picker_temp.path());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 30U);
  EXPECT_EQ(frame->height, 40U);
  // 30 x 40 pixels at 4 bytes each make 4800 bytes. This is an ASSERT because the QImage below
  // reads that many bytes straight from the buffer.
  ASSERT_EQ(frame->rgba.size(), 30U * 40U * 4U);
  EXPECT_TRUE(files_in(picker_temp.path()).empty());
  // Its pixels are the screen's: written out, they match the pattern at the area's place.
  const QImage picture(frame->rgba.data(), 30, 40, 30 * 4, QImage::Format_RGBA8888);
  const fs::path written = picker_temp.path() / "frame.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(written.string())));
  EXPECT_EQ(test::file_pattern_mismatch(written.string(), 1, 10, 20), "");
  daemon->shutdown();

  // The three are Shot.png, Shot (1).png and analysis.png; frame.png was written to the picker's
  // folder.
  EXPECT_EQ(files_in(dir.path()).size(), 3U);  // no temporary file left beside the screenshots
}

TEST(ScreenshotJobs, WindowsAreReadLiveOrFromTheFrozenScreen) {
  PatternScreen screen;
  ASSERT_TRUE(screen.ok());
  test::TempDir dir;
  auto daemon = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  auto ledger = GenerationLedger::create();
  const FreezeWire wire = daemon_freeze_wire(daemon);

  // Live: the window's own pixels, whatever bounds the list gave.
  CaptureJobResult live = capture_window_to_file(window_job_into(dir.path(), daemon, screen.window()));
  ASSERT_TRUE(live.result.has_value()) << live.result.error().display();
  EXPECT_EQ(*live.result, dir.path() / "Window.png");
  // The size of the whole window, not the 200 by 150 that the job carries.
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", live.result->string()}).out, "640 480");
  EXPECT_EQ(test::file_pattern_mismatch(live.result->string(), 0, 0, 0), "");

  // Frozen: the window's bounds on the frozen screen.
  const CaptureGeneration g = ledger->next_capture_generation();
  FrozenFramesReservation reservation = ledger->reserve_frozen_frames();
  ASSERT_FALSE(ledger->freeze_for_generation(wire, false, 0, g, nullptr).error.has_value());
  ASSERT_TRUE(screen.switch_pattern());
  WindowCaptureJob frozen_job = window_job_into(dir.path(), daemon, screen.window());
  frozen_job.frozen_generation = g;
  frozen_job.reservation.emplace(std::move(reservation));
  frozen_job.services.ledger = ledger;
  frozen_job.services.freeze_wire = wire;
  CaptureJobResult frozen = capture_window_to_file(std::move(frozen_job));
  ASSERT_TRUE(frozen.result.has_value()) << frozen.result.error().display();
  EXPECT_TRUE(frozen.released);
  EXPECT_EQ(*frozen.result, dir.path() / "Window (1).png");
  // Offset 100, 100 is the corner of the job's rectangle, so the frozen picture was cropped by the
  // listed bounds, and pattern 0 shows that it predates the switch.
  EXPECT_EQ(test::file_pattern_mismatch(frozen.result->string(), 0, 100, 100), "");
  daemon->shutdown();
}

// Runs each failure through capture_window_to_file and checks three things: the message, the files
// left in the folder, and the request the daemon received. Only the BUSY cases may leave a file
// behind.
TEST(ScreenshotJobs, WindowRequestsAndTheirFailures) {
  struct Case {
    const char* name;
    bool frozen;
    std::optional<std::pair<std::string, std::string>> error;
    const char* message;  // the outermost message; empty: "Capture data may be available at {temp}"
  };
  const Case cases[] = {
      {"live, answered empty", false, std::nullopt, "The screenshot produced no image"},
      {"live, capture failed", false, std::pair{"CAPTURE_FAILED", "gone"}, "capture-window failed"},
      {"live, busy keeps the data", false, std::pair{"BUSY", "later"}, ""},
      {"frozen, busy keeps the data", true, std::pair{"BUSY", "later"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path shots = dir.path() / "shots";
    fs::create_directory(shots);
    test::FakeDaemonScript script;
    // A frozen window is cut out of the frozen screen, so it is requested as an area; only a live
    // one uses the window method.
    const char* method = c.frozen ? "screenshot.capture-area" : "screenshot.capture-window";
    // Without an error the daemon answers with an empty object and no picture is written, which
    // the job must still treat as a failure.
    script.method(method, {.result = Json::object(), .error = c.error});
    script.method("freeze-screen.freeze", {.result = Json{{"frozen", true}}});
    script.method("freeze-screen.release", {.result = Json::object()});
    script.install_here(dir.path(), FAKE_DAEMON_PATH);
    auto daemon = DaemonClient::create(daemon_command());
    auto ledger = GenerationLedger::create();
    // The id names no real window. It only has to come back unchanged in the logged request.
    WindowCaptureJob job = window_job_into(shots, daemon, 4242);
    if (c.frozen) {
      const CaptureGeneration g = ledger->next_capture_generation();
      job.reservation.emplace(ledger->reserve_frozen_frames());
      ASSERT_FALSE(
          ledger->freeze_for_generation(daemon_freeze_wire(daemon), false, 0, g, nullptr).error.has_value());
      job.frozen_generation = g;
      job.services.ledger = ledger;
      job.services.freeze_wire = daemon_freeze_wire(daemon);
    }
    CaptureJobResult out = capture_window_to_file(std::move(job));
    daemon->shutdown();
    // Holds for the live cases too, where there was no freeze to release, and for the frozen one
    // although its capture failed.
    EXPECT_TRUE(out.released);
    ASSERT_FALSE(out.result.has_value());
    const auto left = files_in(shots);
    // Tests the first character, so an empty message selects the branch for data that was kept.
    if (*c.message != 0) {
      EXPECT_EQ(out.result.error().message(), c.message);
      EXPECT_TRUE(left.empty());
    } else {
      // An ASSERT, because the next line reads left[0] to build the expected message.
      ASSERT_EQ(left.size(), 1U);
      EXPECT_EQ(out.result.error().message(), "Capture data may be available at " + left[0].string());
    }
    const auto requests = test::read_fake_daemon_log(dir.path());
    // Skips the freeze requests, which come earlier in the log of the frozen case.
    const auto sent = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.module == "screenshot"; });
    ASSERT_NE(sent, requests.end());
    if (c.frozen) {
      EXPECT_EQ(sent->method, "capture-area");
      // The default is the opposite of the expected value, so a missing key fails the check as
      // well. The zero defaults below work the same way.
      EXPECT_EQ(sent->params.value("cached", false), true);
      EXPECT_EQ(sent->params.value("windowId", 0), 4242);
      EXPECT_EQ(sent->params.value("width", 0), 200);
      EXPECT_FALSE(sent->params.contains("excludedWindowIds"));
    } else {
      EXPECT_EQ(sent->method, "capture-window");
      std::vector<std::string> keys;
      for (const auto& [key, value] : sent->params.items()) keys.push_back(key);
      // The comparison includes order and proves that a live request carries neither bounds nor a
      // cached flag. It relies on Json keeping keys in insertion order.
      EXPECT_EQ(keys, (std::vector<std::string>{"windowId", "path"}));
      EXPECT_EQ(sent->params["windowId"], 4242);
    }
  }
}

// The daemon's error code decides the fate of the temporary file: BUSY keeps it and names it in
// the message, while the other two codes remove it and must not mention it.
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
    // The job may wrap the daemon's error in messages of its own, so the code is looked up at the
    // innermost level; the pointer is null when no daemon error is in the chain.
    ASSERT_NE(error.innermost_rpc(), nullptr);
    EXPECT_EQ(error.innermost_rpc()->code, c.code);
    EXPECT_NE(error.display().find("grab failed"), std::string::npos) << error.display();
    const auto left = files_in(shots);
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
    // Defaulting to true makes an absent flag fail: a live request has to say explicitly that it
    // is not cached.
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
  // Neither "new" nor "shots" exists, so the fallback dir/new/Pictures is missing too and the job
  // has to create the whole chain.
  const fs::path shots = dir.path() / "new" / "shots";
  CaptureJobResult out = capture_area_to_file(job_into(shots, daemon));
  daemon->shutdown();
  ASSERT_FALSE(out.result.has_value());
  // display() equals the bare message, so no deeper cause is attached when the daemon reported
  // success.
  EXPECT_EQ(out.result.error().display(), "The screenshot produced no image");
  // A configured folder that does not exist sends the capture to Pictures/Kestrova; nothing stays there.
  EXPECT_FALSE(fs::exists(shots));
  ASSERT_TRUE(fs::is_directory(dir.path() / "new" / "Pictures" / "Kestrova"));
  EXPECT_TRUE(files_in(dir.path() / "new" / "Pictures" / "Kestrova").empty());
}

TEST(ScreenshotJobs, TargetPath) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "a-file", "x");
  struct Case {
    std::string folder;
    fs::path expected;
  };
  // Only an existing directory is used as it is. An empty name, a missing path and a path to a
  // plain file all fall back to the Kestrova folder under Pictures.
  for (const Case& c :
       {Case{dir.path().string(), dir.path() / "S.png"}, Case{"", dir.path() / "Pics" / "Kestrova" / "S.png"},
        Case{(dir.path() / "missing").string(), dir.path() / "Pics" / "Kestrova" / "S.png"},
        Case{(dir.path() / "a-file").string(), dir.path() / "Pics" / "Kestrova" / "S.png"}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(capture_target_path({c.folder, "S.png"}, dir.path() / "Pics"), c.expected);
  }
  // With no Pictures folder either, the path becomes relative to the current directory.
  EXPECT_EQ(capture_target_path({"", "S.png"}, {}), fs::path(".") / "Kestrova" / "S.png");
}

// Analysis and attachment captures go into a fresh private folder, never under a guessable shared name, and
// nothing of them stays once the holder is dropped.
TEST(ScreenshotJobs, PrivateCaptureFilesLiveInAFolderOnlyWeCanReach) {
  test::TempDir dir;
  struct Case {
    CaptureMode mode;
    std::string prefix;
  };
  std::vector<fs::path> folders;
  // EditorAttach appears twice to show that the same mode gets a different folder each time.
  for (const Case& c :
       {Case{CaptureMode::Text, "kestrova-ocr-"}, Case{CaptureMode::QrCode, "kestrova-qrcode-"},
        Case{CaptureMode::EditorAttach, "kestrova-editor-"},
        Case{CaptureMode::EditorAttach, "kestrova-editor-"}}) {
    auto file = PrivateCaptureFile::create(c.mode, dir.path());
    ASSERT_TRUE(file.has_value()) << file.error().display();
    const fs::path folder = file->path().parent_path();
    EXPECT_EQ(folder.parent_path(), dir.path());
    // The mask drops special bits such as set-group-id, which a folder can inherit from its
    // parent, and leaves exactly mode 0700 to compare.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(file->path().filename().string().starts_with(c.prefix)) << file->path();
    EXPECT_EQ(fs::file_size(file->path()), 0U);
    // Earlier folders are already deleted by now, so only these recorded paths can reveal a reused
    // name.
    for (const fs::path& earlier : folders) EXPECT_NE(folder, earlier);
    folders.push_back(folder);
    // Ownership passes to moved, which removes the folder when it goes out of scope at the end of
    // each iteration; the check after the loop depends on that.
    PrivateCaptureFile moved = std::move(*file);
    file = std::unexpected(Error("dropped"));  // the moved-from holder removes nothing
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
  // A missing base folder is an error here and is not created, unlike the fallback for
  // screenshots.
  auto refused = PrivateCaptureFile::create(CaptureMode::Text, dir.path() / "missing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().io_kind(), platform::IoErrorKind::NotFound);
}

// A colour frame that cannot be read gives nothing and leaves no file: a capture that wrote no image, and
// a capture that failed.
TEST(ScreenshotJobs, AColourFrameThatIsNoImageGivesNothingAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> error;
  };
  for (const Case& c : {Case{"answered, nothing written", std::nullopt},
                        Case{"capture failed", std::pair{"CAPTURE_FAILED", "grab failed"}}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path temp = dir.path() / "temp";
    fs::create_directory(temp);
    test::FakeDaemonScript script;
    script.method("screenshot.capture-area", {.result = Json::object(), .error = c.error});
    script.install_here(dir.path(), FAKE_DAEMON_PATH);
    auto daemon = DaemonClient::create(daemon_command());
    // Both cases give the same null result, so the caller cannot tell a failed capture from one
    // without an image.
    EXPECT_EQ(color_frame_path(*daemon, area_target(CaptureRect{0, 0, 64, 48}), std::nullopt, temp), nullptr);
    daemon->shutdown();
    EXPECT_TRUE(files_in(temp).empty());
    const auto requests = test::read_fake_daemon_log(dir.path());
    // Exactly one request shows that the null came from a capture that was really attempted, and
    // that it was not retried.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.method == "capture-area"; }),
              1);
  }
}

}  // namespace
}  // namespace kestrova
