// The text, QR, timer and scroll captures from a confirmed selection to what the user gets: the real
// daemon on a private Xvfb (Tesseract, ZXing, the countdown window, the scroll page window) with real
// programs showing the fixtures (feh), the clipboard read back with xclip and files with pngcheck; the
// scriptable daemon for what a failing or silent daemon leaves behind.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_delivery.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/capture_mode.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/context/window_registry.h"
#include "app/daemon/daemon_client.h"
#include "app/system/notifications.h"
#include "daemon/x_session.h"
#include "platform/thread/joinable_thread.h"
#include "support/capture_flow.h"
#include "support/fake_daemon.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::capture_leftovers;
using test::files_in;

// Turns the event loop for the whole span, where `pump_until` stops as soon as its condition
// holds. It suits waits with no condition to watch, such as showing that something has not
// happened yet.
void run_events_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

using test::pump_until;

// One application on a private X server: its own settings, screenshots folder and temporary folder, a
// daemon (real or scripted), the capture road and the notices it shows.
class FlowWorld {
 public:
  // Without a script the daemon is the real one. `settings` must be the text of a JSON object,
  // without a "storage" member of its own, since one is added here. Construction can stop halfway,
  // so a test checks `ok()` before it uses anything else.
  explicit FlowWorld(const test::FakeDaemonScript* script = nullptr, const std::string& settings = "{}")
      : x_(800, 600) {
    if (!x_.ok()) return;
    // The X server's variables have to be in the environment before the application is made,
    // because the xcb platform connects at that moment.
    x_.export_env();
    fs::create_directories(shots());
    fs::create_directories(tmp());
    fs::create_directories(dir_.path() / "config");
    std::string config = settings;
    // The member goes in right after the opening brace. "{}" becomes {"storage": {...}}, while
    // {"a": 1} becomes {"storage": {...}, "a": 1}, so the comma is added only when other members
    // follow. Only the exact text "{}" counts as empty.
    config.insert(1, R"("storage": {"screenshotsPath": ")" + shots().string() + R"("})" +
                         (settings == "{}" ? "" : ", "));
    test::write_text_file(dir_.path() / "config" / "config.json", config);
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    // The value is copied into a string because the pointer from `getenv` may not outlive the
    // `setenv` that follows. An absent variable is kept as nullopt, so the destructor can tell it
    // from an empty one.
    saved_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", tmp().c_str(), 1);
    // Tesseract's OpenMP threads spin against each other on a busy machine; one keeps a recognition
    // well inside the client's 30 s.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    // What the daemon did, for the message of a failed wait.
    ::setenv("KESTROVA_TRACE_FILE", (dir_.path() / "daemon-trace.log").c_str(), 1);
    app_ = test::make_qt_app<QApplication>("xcb");
    // Runs after the configuration file is written and its folder is exported. If loading fails,
    // the context keeps its default settings.
    if (auto loaded = load_settings()) context_.state.settings = *loaded;
    context_.state.daemon = test::capture_daemon(script, dir_.path());
    // Transient notices are recorded with " (transient)" at the end, which the expected texts
    // below rely on.
    notices_->mark_transient = true;
    context_.notifier = notices_;
    // The delivery services stay the default ones except for the preview and the editor, which do
    // nothing here, so no such window comes up over the pictures being captured.
    DeliveryServices services = default_delivery_services(dir_.path() / "config");
    services.show_capture = [](AppContext&, fs::path, std::optional<CompletionChannel::Receiver>) {};
    services.open_editor = [](AppContext&, fs::path,
                              std::expected<render::DecodedImage, render::ImageDecodeError>) {};
    // The road reports here when a capture is over, with nullopt if it left no file. `results_`
    // therefore counts finished captures, whether they succeeded or not.
    road_ = AreaCaptureRoad::create(context_, CaptureDelivery::create(context_, services),
                                    [this](std::optional<fs::path> path) { results_.push_back(path); });
    // The last step of the constructor, so `ok_` is true only when the X server, the application
    // and the daemon are all up.
    ok_ = context_.state.daemon->ensure_running().has_value();
  }
  ~FlowWorld() {
    // The road is let go before the daemon shuts down, and the events still queued are run
    // afterwards, while the application and the context exist. The members themselves go only
    // after this body.
    road_.reset();
    if (context_.state.daemon) context_.state.daemon->shutdown();
    run_events_for(100ms);
    ::unsetenv("KESTROVA_TRACE_FILE");
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  [[nodiscard]] bool ok() const { return ok_; }
  fs::path shots() const { return dir_.path() / "shots"; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  const fs::path& root() const { return dir_.path(); }
  auto env() const { return x_.env(); }
  AreaCaptureRoad& road() { return *road_; }
  AppContext& context() { return context_; }
  const std::vector<std::string>& notices() const { return notices_->shown; }
  const std::vector<std::optional<fs::path>>& results() const { return results_; }
  std::string daemon_trace() const { return test::read_text_file(dir_.path() / "daemon-trace.log"); }

  // Sets the rectangle, the mode and the owning cycle and leaves the rest of the region at its
  // defaults. It returns at once; the outcome is awaited with `wait_results`.
  void confirm(CaptureMode mode, CaptureRect rect, std::optional<std::uint64_t> cycle = std::nullopt) {
    CaptureHandoff handoff;
    handoff.region.rect = rect;
    handoff.mode = mode;
    handoff.owning_cycle = cycle;
    road_->confirm_selection(std::move(handoff));
  }
  // `n` is the total since the world was made, not the number of new results: a test's second
  // capture waits for 2.
  bool wait_results(std::size_t n, std::chrono::milliseconds limit = 60s) {
    return pump_until([&] { return results_.size() >= n; }, limit);
  }
  // xclip asks this process for the selection: it keeps serving it while xclip runs.
  std::string clipboard_text() {
    test::CommandResult xclip;
    std::atomic<bool> finished = false;
    // `run_command` blocks until xclip exits, so it runs on a thread of its own while this one
    // answers the selection request. `xclip` is read only after the join; the atomic flag just
    // ends the pumping.
    auto reader = platform::start_joinable_thread("xclip", [&](std::stop_token) {
      xclip = test::run_command({"xclip", "-selection", "clipboard", "-o"}, x_.env());
      finished = true;
    });
    if (!reader) return {};
    // If the 20 s run out, the join below still waits for xclip to exit.
    pump_until([&] { return finished.load(); }, 20s);
    reader->join();
    return xclip.out;
  }
  // Shows `picture` with feh, borderless at the top-left corner and titled with its file name, and waits
  // until it is drawn.
  bool show_picture(const fs::path& picture) {
    test::SubprocessOptions options;
    options.env = x_.env();
    const std::string title = picture.filename().string();
    // The new viewer is started before the former one is let go, and the field keeps it alive
    // after this method returns.
    viewer_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{test::find_program("feh"), "-x", "-g", "+0+0", "--title", title,
                                 picture.string()},
        options);
    return pump_until(
        [&] {
          // xdotool takes the name as a regular expression, so ^ and $ keep longer titles out. It
          // prints one window id per line and only the first is used; no output means that the
          // window is not up yet and the wait goes on.
          const std::string ids =
              test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, x_.env())
                  .out;
          return !ids.empty() && test::window_drawn(x_.env(), ids.substr(0, ids.find('\n')));
        },
        10s);
  }

 private:
  // Members are destroyed in reverse order: the viewer first, then the context before the
  // application, and the X server last, after everything that is connected to it.
  test::XvfbServer x_;
  test::TempDir dir_;
  std::optional<std::string> saved_tmpdir_;
  std::unique_ptr<QGuiApplication> app_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notices_ = std::make_shared<test::NoticeLog>();
  // The road's callback writes to `results_`, which is destroyed before this field. That is why
  // the destructor resets the road explicitly.
  std::shared_ptr<AreaCaptureRoad> road_;
  std::vector<std::optional<fs::path>> results_;
  std::unique_ptr<test::Subprocess> viewer_;
  bool ok_ = false;
};

void make_fixture(std::vector<std::string> argv) {
  // A failed assertion in a helper marks the test as failed but returns only from the helper, so
  // the calling test runs on.
  const auto made = test::run_command(std::move(argv));
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

QSize picture_size(const fs::path& picture) {
  // A picture that cannot be read gives a null image, whose size is 0 x 0.
  return QImage(QString::fromStdString(picture.string())).size();
}

TEST(TextAndQrCapture, RealDaemonCopiesWhatItReads) {
  FlowWorld w;
  ASSERT_TRUE(w.ok());
  const fs::path text = w.root() / "text.png";
  make_fixture({"convert", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize",
                "28", "label:HELLO WORLD 123", "-bordercolor", "white", "-border", "16", text.string()});
  ASSERT_TRUE(w.show_picture(text));
  const QSize size = picture_size(text);
  // The viewer is borderless at 0,0, so a rectangle of the picture's own size takes in the whole
  // fixture and nothing around it.
  w.confirm(CaptureMode::Text, {0, 0, size.width(), size.height()});
  ASSERT_TRUE(w.wait_results(1));
  EXPECT_EQ(w.clipboard_text(), "HELLO WORLD 123");
  ASSERT_EQ(w.notices().size(), 1u);
  // The log writes a notice as "title / body".
  EXPECT_EQ(w.notices()[0], "Text copied / Recognized text has been copied to the clipboard (transient)");

  const fs::path code = w.root() / "code.png";
  const std::string payload = "https://example.org/kestrova?q=1 ";  // the trailing space is trimmed
  make_fixture({"qrencode", "-s", "6", "-m", "4", "-o", code.string(), payload});
  // zbarimg reads the fixture on its own and still finds the trailing space, followed by its own
  // newline. The space missing from the clipboard below was therefore dropped on the way there and
  // not by qrencode.
  const auto zbar = test::run_command({"zbarimg", "-q", "--raw", code.string()});
  EXPECT_EQ(zbar.out, payload + "\n");
  ASSERT_TRUE(w.show_picture(code));
  const QSize code_size = picture_size(code);
  w.confirm(CaptureMode::QrCode, {0, 0, code_size.width(), code_size.height()});
  ASSERT_TRUE(w.wait_results(2));
  EXPECT_EQ(w.clipboard_text(), "https://example.org/kestrova?q=1");
  ASSERT_EQ(w.notices().size(), 2u);
  EXPECT_EQ(w.notices()[1], "QR Code Copied / QR code value has been copied to clipboard (transient)");

  // Nothing of either capture is left in the temporary folder.
  EXPECT_TRUE(capture_leftovers(w.tmp()).empty());
}

TEST(TextAndQrCapture, FailuresAndEmptyAnswersLeaveNothing) {
  struct Case {
    CaptureMode mode;
    const char* method;
    test::FakeDaemonMethod answer;
    const char* notice;
  };
  // An answer of nothing but white space means that nothing was found, while an answer without
  // "payload" is a failed scan. An error from the daemon is a failure too, and a failed grab gets
  // its own text.
  const std::vector<Case> cases = {
      {CaptureMode::Text,
       "ocr.recognize",
       {.error = {{"OCR_FAILED", "engine"}}},
       "OCR Failed / Failed to extract text from the image"},
      {CaptureMode::Text,
       "ocr.recognize",
       {.result = {{"text", "\n \t"}}},
       "No Text Found / No text was detected in the selected area"},
      {CaptureMode::QrCode,
       "qrcode.detect",
       {.result = {{"payload", "   "}}},
       "No QR Code Found / No QR code was detected in the selected area"},
      {CaptureMode::QrCode,
       "qrcode.detect",
       {.result = {{"other", 1}}},
       "Scan Failed / Failed to scan QR code from the image"},
      {CaptureMode::QrCode,
       "screenshot.capture-area",
       {.error = {{"CAPTURE_FAILED", "no grab"}}},
       "Scan Failed / Failed to capture the selected area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.notice);
    test::FakeDaemonScript script;
    script.method(c.method, c.answer);
    // A fresh world for every case, so the notice count, the daemon log and the temporary folder
    // start empty.
    FlowWorld w(&script);
    ASSERT_TRUE(w.ok());
    w.confirm(c.mode, {10, 10, 200, 100});
    ASSERT_TRUE(w.wait_results(1));
    ASSERT_EQ(w.notices().size(), 1u);
    EXPECT_EQ(w.notices()[0], c.notice);
    EXPECT_TRUE(capture_leftovers(w.tmp()).empty());
    // The daemon was asked about a file in a private folder of its own, not in the shared folder itself.
    for (const auto& r : test::read_fake_daemon_log(w.root())) {
      // Calls that carry no image path are passed over. In the failed grab case there may be none
      // to check.
      if (!r.params.contains("imagePath")) continue;
      const fs::path asked = r.params["imagePath"].get<std::string>();
      // Two steps up from the file is the temporary folder: the file sits in a folder of its own,
      // directly below it.
      EXPECT_EQ(asked.parent_path().parent_path(), w.tmp());
      EXPECT_TRUE(asked.filename().string().starts_with(c.mode == CaptureMode::Text ? "kestrova-ocr-"
                                                                                    : "kestrova-qrcode-"));
    }
  }
}

TEST(TextAndQrCapture, OnlyTheNewestOutcomeIsShown) {
  test::FakeDaemonScript script;
  // The 600 ms leave room for the second capture to start, 200 ms after the first, while the text
  // answer is still on its way.
  script.method("ocr.recognize", {.latency_ms = 600, .result = {{"text", "first"}}});
  FlowWorld w(&script);
  ASSERT_TRUE(w.ok());
  w.confirm(CaptureMode::Text, {0, 0, 50, 50});
  run_events_for(200ms);
  w.confirm(CaptureMode::QrCode, {0, 0, 50, 50});
  // A superseded capture still reports its end, so two results arrive although only one notice is
  // shown.
  ASSERT_TRUE(w.wait_results(2));
  // The QR scan came second: its (empty) answer is shown, the text that arrived later is dropped.
  ASSERT_EQ(w.notices().size(), 1u);
  // The script sets no answer for the scan, so there is no "payload" in it, and that counts as a
  // failure rather than as no code found.
  EXPECT_EQ(w.notices()[0], "Scan Failed / Failed to scan QR code from the image");
  EXPECT_NE(w.clipboard_text(), "first");
}

// An area capture that will end in the preview opens an empty one before the daemon is asked to grab.
TEST(AreaCapture, PreviewOpensAheadOfTheGrab) {
  // The preview opens early only when it is wanted and the capture does not go to the clipboard:
  // with both settings on, the hook must not run.
  struct Case {
    const char* settings;
    bool opened;
  };
  const std::vector<Case> cases = {
      {R"({"screenshot": {"showPreview": true, "captureToClipboard": false}})", true},
      {R"({"screenshot": {"showPreview": true, "captureToClipboard": true}})", false},
      {R"({"screenshot": {"showPreview": false, "captureToClipboard": false}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    test::FakeDaemonScript script;
    script.method("screenshot.capture-area", {.latency_ms = 100, .result = Json::object()});
    FlowWorld w(&script, c.settings);
    ASSERT_TRUE(w.ok());
    std::vector<std::chrono::nanoseconds> opened;
    // Has to be in place before `confirm`. The time is kept as a duration since the clock's epoch,
    // the form in which it is compared with the log's `at`.
    w.context().services.open_capture_preview = [&](AppContext&) {
      opened.push_back(std::chrono::steady_clock::now().time_since_epoch());
    };
    w.confirm(CaptureMode::Area, {10, 10, 200, 100});
    ASSERT_TRUE(w.wait_results(1));
    std::optional<std::chrono::nanoseconds> asked;
    for (const auto& r : test::read_fake_daemon_log(w.root())) {
      if (r.module == "screenshot" && r.method == "capture-area") asked = r.at;
    }
    // Without this check, a grab that was never asked for would leave nothing to compare the
    // opening time with.
    ASSERT_TRUE(asked);
    ASSERT_EQ(opened.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_LT(opened[0], *asked);
    }
  }
}

// X11 cannot leave a window out of a grab: the preview showing an earlier capture (any registered
// window we keep up while capturing) is off the screen for the grab and back once it answered.
TEST(AreaCapture, ThePreviewOnScreenIsNotInThePicture) {
  FlowWorld w(nullptr, R"({"screenshot": {"showPreview": false}})");
  ASSERT_TRUE(w.ok());
  // The window bypasses the window manager, so it sits exactly where `setGeometry` puts it, and
  // stays on top, so nothing covers the colour by accident.
  auto* preview = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::X11BypassWindowManagerHint);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(255, 0, 255));
  preview->setPalette(palette);
  preview->setAutoFillBackground(true);
  // Covers x from 20 to 180 and y from 20 to 100, well inside the 200 x 120 selection. Its centre
  // is 20 + 160 / 2 = 100 and 20 + 80 / 2 = 60, the pixel read from the picture below.
  preview->setGeometry(20, 20, 160, 80);
  preview->show();
  w.context().windows.insert(WindowKind::CapturePreview, preview);
  run_events_for(500ms);  // mapped and painted
  w.confirm(CaptureMode::Area, {0, 0, 200, 120});
  ASSERT_TRUE(w.wait_results(1));
  ASSERT_TRUE(w.results()[0].has_value());
  const QImage shot(QString::fromStdString(w.results()[0]->string()));
  ASSERT_EQ(shot.size(), QSize(200, 120));
  EXPECT_NE(shot.pixelColor(100, 60), QColor(255, 0, 255));
  // Waited for and not checked at once, since the window may come back after the result was
  // reported.
  EXPECT_TRUE(pump_until([&] { return preview->isVisible(); }, 10s));
  // Closed through the registry while the application and the X server are still running.
  w.context().windows.close(WindowKind::CapturePreview);
}

TEST(TimerCapture, CapturesAfterTheCountdownWithoutIt) {
  FlowWorld w;
  ASSERT_TRUE(w.ok());
  test::SubprocessOptions options;
  options.env = w.env();
  test::Subprocess pattern({KESTROVA_PATTERN_WINDOW}, options);
  // The pattern window announces itself on its output. Starting earlier could capture a bare
  // screen.
  const auto ready = pattern.read_line(20s);
  ASSERT_TRUE(ready && ready->starts_with("ready ")) << pattern.stderr_text();
  // The selection starts at the top: the countdown sits inside it (20 px down), so it must be gone from
  // the picture.
  w.confirm(CaptureMode::Timer, {0, 0, 400, 300}, 0);
  // The countdown lasts 5 seconds, so after 4 no file may exist yet.
  run_events_for(4s);
  EXPECT_TRUE(files_in(w.shots()).empty());
  ASSERT_TRUE(w.wait_results(1, 30s));
  const auto files = files_in(w.shots());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(w.results()[0].has_value());
  EXPECT_EQ(files[0], *w.results()[0]);
  EXPECT_EQ(test::run_command({"pngcheck", files[0].string()}).exit_code, 0);
  // An empty text means no mismatch: the pattern is intact, also where the countdown stood.
  EXPECT_EQ(test::file_pattern_mismatch(files[0].string(), 0, 0, 0), "");
  EXPECT_TRUE(w.notices().empty());
  // The flag is shared by the whole process, so a capture that left it set would have the next one
  // refused.
  EXPECT_FALSE(TIMER_CAPTURE_BUSY);
  pattern.close_stdin();
}

TEST(TimerCapture, SilentDaemonEndsItWithNothing) {
  test::FakeDaemonScript script;
  // The show request is answered, but no countdown event ever follows, so the capture can end only
  // by its own time limit.
  script.method("timer-control.show", {.result = {{"visible", true}}});
  FlowWorld w(&script);
  ASSERT_TRUE(w.ok());
  w.confirm(CaptureMode::Timer, {100, 300, 400, 80}, 0);
  run_events_for(500ms);
  // A second one while the first counts is refused and told.
  w.confirm(CaptureMode::Timer, {0, 0, 100, 100}, 0);
  run_events_for(200ms);
  ASSERT_EQ(w.notices().size(), 1u);
  EXPECT_EQ(w.notices()[0], "Timer Capture Failed / Another timer capture is still finishing");
  // The end is seen through the busy flag; the refusal above has already put its own notice in the
  // log.
  ASSERT_TRUE(pump_until([] { return !TIMER_CAPTURE_BUSY; }, 20s));
  // Time for a late file or a second notice to turn up before both are ruled out.
  run_events_for(500ms);
  EXPECT_TRUE(files_in(w.shots()).empty());
  EXPECT_EQ(w.notices().size(), 1u);
  std::vector<std::string> calls;
  for (const auto& r : test::read_fake_daemon_log(w.root())) {
    if (r.module == "timer-control") calls.push_back(r.method + " " + r.params.dump());
  }
  ASSERT_EQ(calls.size(), 2u);
  // At scale 1 the control is 140 x 52 with a margin of 20: x = 100 + (400 - 140) / 2 = 230 and y
  // = 300 - 52 - 20 = 228. The text is cut before the colour, which is not compared here.
  EXPECT_EQ(calls[0].substr(0, calls[0].find("\"color\"")), R"(show {"x":230,"y":228,"duration":5,)");
  // The countdown is taken down even though the daemon never said that it ended, and the refused
  // second capture added no call.
  EXPECT_EQ(calls[1], "hide null");
}

// The scroll page window under the real daemon: the user starts auto-scroll and presses Return.
TEST(ScrollCapture, RealDaemonPublishesTheTallPage) {
  FlowWorld w;
  ASSERT_TRUE(w.ok());
  test::SubprocessOptions options;
  options.env = w.env();
  test::Subprocess page({KESTROVA_SCROLL_PAGE_WINDOW, "400", "300", "1500", "7"}, options);
  ASSERT_EQ(page.read_line(20s), "ready");
  std::atomic<bool> ended = false;
  auto ended_watch = w.context().state.daemon->subscribe([&ended](std::string_view event, const Json&) {
    if (event == "scroll-capture:scroll-ended") ended = true;
  });
  // Gathers the notices and the daemon's trace at the moment of a failure, since a wait that ran
  // out says nothing about the cause.
  auto told = [&] {
    std::string out = "notices:\n";
    for (const auto& notice : w.notices()) out += notice + "\n";
    return out + "daemon trace:\n" + w.daemon_trace();
  };
  w.confirm(CaptureMode::Scroll, {0, 0, 400, 300});
  ASSERT_TRUE(pump_until([] { return SCROLL_CAPTURE_ACTIVE.load(); }, 5s));
  // The request is repeated until the daemon accepts it, because the capture can be marked active
  // here before the daemon is ready to scroll.
  ASSERT_TRUE(pump_until(
      [&] { return w.context().state.daemon->request("scroll-capture", "startAutoScroll").has_value(); },
      20s));
  // Return is pressed only after scrolling has ended, so that the key does not cut the page short.
  ASSERT_TRUE(pump_until([&] { return ended.load(); }, 60s)) << told();
  test::run_command({"xdotool", "key", "Return"}, w.env());
  ASSERT_TRUE(w.wait_results(1, 60s)) << told();
  ASSERT_TRUE(w.results()[0].has_value()) << (w.notices().empty() ? "" : w.notices().back());
  const fs::path tall = *w.results()[0];
  EXPECT_EQ(test::run_command({"pngcheck", tall.string()}).exit_code, 0);
  const QImage image(QString::fromStdString(tall.string()));
  EXPECT_EQ(image.width(), 400);
  // Taller than the 300 pixels selected, so more than one frame was joined.
  EXPECT_GT(image.height(), 300);
  EXPECT_LE(image.height(), 20000);
  EXPECT_EQ(files_in(w.shots()).size(), 1u);  // no temporary file beside it
  EXPECT_FALSE(SCROLL_CAPTURE_ACTIVE);
  page.close_stdin();
}

TEST(ScrollCapture, RetryableStitchKeepsItOpenWithANewFile) {
  test::FakeDaemonScript script;
  // Two "done" events bring two finish requests, both answered with the retryable error. The
  // capture has to stay open in between, until the "cancelled" event ends it.
  script.method("scroll-capture.start", {.result = {{"started", true}},
                                         .events = {{"scroll-capture:done", nullptr, 100},
                                                    {"scroll-capture:done", nullptr, 1200},
                                                    {"scroll-capture:cancelled", nullptr, 2400}}});
  script.method("scroll-capture.finish", {.error = {{"STITCH_RETRYABLE", "try again"}}});
  // Speeds are matched with their case, so "Fast" is not known and "medium" is sent.
  FlowWorld w(&script, R"({"scrollCapture": {"autoScrollSpeed": "Fast"}})");
  ASSERT_TRUE(w.ok());
  w.confirm(CaptureMode::Scroll, {0, 0, 300, 200});
  ASSERT_TRUE(w.wait_results(1, 20s));
  EXPECT_FALSE(w.results()[0].has_value());
  EXPECT_TRUE(w.notices().empty());  // a retryable stitch and a cancel tell nothing
  EXPECT_TRUE(files_in(w.shots()).empty());
  EXPECT_FALSE(SCROLL_CAPTURE_ACTIVE);
  std::vector<std::string> finish_paths;
  std::optional<Json> start;
  for (const auto& r : test::read_fake_daemon_log(w.root())) {
    if (r.method == "finish") finish_paths.push_back(r.params["outputPath"].get<std::string>());
    if (r.method == "start") start = r.params;
  }
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ((*start)["autoScrollSpeed"], "medium");
  EXPECT_EQ((*start)["nativeControls"], true);
  ASSERT_EQ(finish_paths.size(), 2u);
  // A retry gets a new output path and does not write to the one the failed attempt was given.
  EXPECT_NE(finish_paths[0], finish_paths[1]);
  EXPECT_EQ(fs::path(finish_paths[0]).parent_path(), w.shots());
}

TEST(ScrollCapture, FinishThatNeverAnswersEndsAtTheLimit) {
  test::FakeDaemonScript script;
  script.method("scroll-capture.start",
                {.result = {{"started", true}}, .events = {{"scroll-capture:done", nullptr, 100}}});
  // The finish request is left hanging, so only the client's limit can end the capture.
  script.method("scroll-capture.finish", {.no_answer = true});
  FlowWorld w(&script);
  ASSERT_TRUE(w.ok());
  // The limits are shortened before the capture is confirmed, which keeps both waits inside the 20
  // s allowed below.
  w.road().set_scroll_wait_limits({std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
  w.confirm(CaptureMode::Scroll, {0, 0, 300, 200});
  ASSERT_TRUE(w.wait_results(1, 20s));
  ASSERT_EQ(w.notices().size(), 1u);
  EXPECT_EQ(w.notices()[0], "Scroll Capture Failed / Request timeout: scroll-capture.finish");
  EXPECT_FALSE(SCROLL_CAPTURE_ACTIVE);
  EXPECT_TRUE(files_in(w.shots()).empty());
  // The daemon was told to cancel, and the next scroll capture starts.
  w.confirm(CaptureMode::Scroll, {0, 0, 300, 200});
  // The second capture meets the same silent finish, so it ends at the limit too. That it gets
  // this far shows that the first one released the active flag.
  ASSERT_TRUE(w.wait_results(2, 20s));
  std::vector<std::string> calls;
  for (const auto& r : test::read_fake_daemon_log(w.root()))
    if (r.module == "scroll-capture") calls.push_back(r.method);
  // Each capture leaves start, finish, cancel. The first cancel comes before the second start, so
  // the daemon is free again when it is asked.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "finish", "cancel", "start", "finish", "cancel"}));
}

}  // namespace
}  // namespace kestrova
