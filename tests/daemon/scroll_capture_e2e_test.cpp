// End to end on a private Xvfb: the real daemon scrolls a window of ours that shows a known tall page,
// stitches what it grabs and writes the PNG, which must equal the page. Keys come from xdotool (XTEST),
// as a user's would.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "../common/scroll_page.h"
#include "common/json/json.h"
#include "daemon/context/daemon_context.h"
#include "daemon/modules/scroll_capture/scroll_capture_platform.h"
#include "platform/x11/screen_grab.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;
using test::SubprocessOptions;

constexpr int kWidth = 400, kHeight = 300, kPageHeight = 1500, kSeed = 7;

struct Session {
  Session() : server(800, 600) {
    if (!server.ok()) return;
    SubprocessOptions options;
    options.env = server.env();
    page = std::make_unique<Subprocess>(
        std::vector<std::string>{KESTROVA_SCROLL_PAGE_WINDOW, std::to_string(kWidth), std::to_string(kHeight),
                                 std::to_string(kPageHeight), std::to_string(kSeed)},
        options);
    page_ready = page->read_line(std::chrono::seconds(60)) == "ready";
    daemon = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_BINARY, "--daemon"}, options);
    daemon_ready = daemon->read_line(std::chrono::seconds(60)).has_value();
    std::string pattern = (fs::temp_directory_path() / "kestrova-scroll-e2e.XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Session() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void send(const std::string& line) { daemon->write(line + "\n"); }
  // The next line that is the answer to `id`, or the event `name`; other lines are kept in `seen`.
  Json next(const std::string& key, const std::string& value,
            std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto line = daemon->read_line(std::chrono::seconds(5));
      if (!line) continue;
      Json j = Json::parse(*line);
      if (j.contains(key) && j[key] == value) return j;
      seen.push_back(std::move(j));
    }
    return Json();
  }
  void key(const char* name) { test::run_command({"xdotool", "key", name}, server.env()); }
  bool our_windows_gone() {
    for (int i = 0; i < 40; ++i) {
      if (test::run_command({"xwininfo", "-root", "-tree"}, server.env()).out.find("KestrovaScrollCapture") ==
          std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  test::XvfbServer server;
  std::unique_ptr<Subprocess> page, daemon;
  bool page_ready = false, daemon_ready = false;
  std::string dir;
  std::vector<Json> seen;
};

const std::string kStart =
    R"({"id":"s","module":"scroll-capture","method":"start","params":{"x":0,"y":0,"width":400,"height":300,"autoScrollSpeed":"fast"}})";

TEST(ScrollCaptureEndToEnd, ScrollsToTheEndAndWritesThePage) {
  Session s;
  ASSERT_TRUE(s.server.ok() && s.page_ready && s.daemon_ready);
  s.send(kStart);
  EXPECT_EQ(s.next("id", "s").dump(), R"({"id":"s","success":true,"result":{"started":true}})");
  s.send(R"({"id":"a","module":"scroll-capture","method":"startAutoScroll"})");
  EXPECT_EQ(s.next("id", "a").dump(), R"({"id":"a","success":true,"result":{"autoScrolling":true}})");

  Json ended = s.next("event", "scroll-capture:scroll-ended", std::chrono::seconds(30));
  ASSERT_TRUE(ended.is_object());
  EXPECT_EQ(ended["data"]["reason"], "duplicate") << ended.dump();
  std::size_t captured = 0;
  for (const auto& j : s.seen) captured += j.value("event", "") == "scroll-capture:frame-captured";
  EXPECT_GE(captured, 5u);

  s.key("Return");
  EXPECT_TRUE(s.next("event", "scroll-capture:done").is_object());
  const std::string out = s.dir + "/tall.png";
  s.send(R"({"id":"f","module":"scroll-capture","method":"finish","params":{"outputPath":")" + out +
         R"("}})");
  Json finished = s.next("id", "f");
  ASSERT_TRUE(finished.value("success", false)) << finished.dump();
  EXPECT_EQ(finished["result"]["success"], true);
  EXPECT_EQ(finished["result"]["width"], kWidth);
  EXPECT_EQ(finished["result"]["height"], kPageHeight);

  EXPECT_EQ(test::run_command({"pngcheck", out}).exit_code, 0);
  QImage image(QString::fromStdString(out));
  ASSERT_FALSE(image.isNull());
  image = image.convertToFormat(QImage::Format_RGBA8888);
  const auto page = test::make_page(kWidth, kPageHeight, kSeed);
  ASSERT_EQ(image.height(), kPageHeight);
  for (int y = 0; y < kPageHeight; ++y)
    ASSERT_EQ(std::memcmp(image.constScanLine(y), page.row(static_cast<std::uint64_t>(y)), kWidth * 4), 0)
        << "row " << y;
  EXPECT_TRUE(s.our_windows_gone());
}

TEST(ScrollCaptureEndToEnd, EscapeCancels) {
  Session s;
  ASSERT_TRUE(s.server.ok() && s.page_ready && s.daemon_ready);
  s.send(kStart);
  EXPECT_EQ(s.next("id", "s").dump(), R"({"id":"s","success":true,"result":{"started":true}})");
  s.key("Escape");
  EXPECT_TRUE(s.next("event", "scroll-capture:cancelled").is_object());
  EXPECT_TRUE(s.our_windows_gone());
  s.send(R"({"id":"c","module":"scroll-capture","method":"cancel"})");
  EXPECT_EQ(s.next("id", "c").dump(), R"({"id":"c","success":true,"result":{"cancelled":false}})");
}

// Real applications of three toolkits, each in its own process, scrolling by their own notch (Tk's text
// widget 50 pixels, a Tk canvas a tenth of the view, GTK about 44 and animated, Qt three lines): a page
// of text lines and bars on a plain background, whose unscrolled copy beside the view is the reference.
// Each page ends on a whole notch or on a part of one (the last notch scrolls less; GTK's notch is no
// whole number of pixels), and has either lines all different or blank bands taller than a step, which
// join at any shift.
// GTK's overlay indicator fades in over the page's right edge while it scrolls, so those columns of the
// capture show it and are left out of the comparison.
struct RealApp {
  const char* name;
  std::vector<std::string> argv;
  int indicator_columns = 0;
};
constexpr int kGtkIndicatorColumns = 25;

// One auto-scrolled capture of a real application's page: the daemon scrolls it until the loop ends by
// itself, then writes the PNG; `output` is its RGBA pixels and `reference` the unscrolled page's, each
// `kWidth` pixels a row.
struct AppScrollCapture {
  explicit AppScrollCapture(const std::vector<std::string>& argv) : server(1000, 1800) {
    if (!server.ok()) return;
    SubprocessOptions options;
    options.env = server.env();
    app = std::make_unique<Subprocess>(argv, options);
    auto ready = app->read_line(std::chrono::seconds(60));
    if (!ready || ready->rfind("ready ", 0) != 0) {
      failure = ready.value_or("") + app->stderr_text();
      return;
    }
    page_height = std::stoi(ready->substr(6));
    daemon = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_BINARY, "--daemon"}, options);
    if (!daemon->read_line(std::chrono::seconds(60))) return;
    std::string pattern = (fs::temp_directory_path() / "kestrova-scroll-app.XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "";
    ok = !dir.empty();
  }
  ~AppScrollCapture() {
    if (daemon) {
      daemon->close_stdin();
      EXPECT_EQ(daemon->wait(std::chrono::seconds(20)), 0);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  Json next(const std::string& key, const std::string& value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto line = daemon->read_line(std::chrono::seconds(5));
      if (!line) continue;
      Json j = Json::parse(*line);
      if (j.contains(key) && j[key] == value) return j;
    }
    return Json();
  }

  // Starts the capture and auto-scroll; the loop's end event.
  Json scroll_until_it_ends() {
    daemon->write(kStart + "\n");
    EXPECT_EQ(next("id", "s")["success"], true);
    daemon->write(R"({"id":"a","module":"scroll-capture","method":"startAutoScroll"})"
                  "\n");
    EXPECT_EQ(next("id", "a")["success"], true);
    return next("event", "scroll-capture:scroll-ended");
  }

  // Finishes, checks the file and reads it and the reference back; the finish answer.
  Json finish() {
    const std::string out = dir + "/tall.png";
    daemon->write(R"({"id":"f","module":"scroll-capture","method":"finish","params":{"outputPath":")" + out +
                  "\"}}\n");
    Json finished = next("id", "f");
    if (finished["result"]["success"] != true) return finished;
    EXPECT_EQ(test::run_command({"pngcheck", out}).exit_code, 0);
    output = test::run_command({"convert", out, "-depth", "8", "rgba:-"}).out;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    auto grabbed = platform::plain_grab_rect({500, 0, 500 + kWidth, page_height});
    if (grabbed) {
      reference.resize(grabbed->byte_size());
      for (int y = 0; y < page_height; ++y) {
        const std::uint8_t* bgra = grabbed->row(static_cast<std::uint32_t>(y));
        for (int x = 0; x < kWidth; ++x) {
          std::uint8_t* rgba = reference.data() + (std::size_t(y) * kWidth + x) * 4;
          rgba[0] = bgra[x * 4 + 2], rgba[1] = bgra[x * 4 + 1], rgba[2] = bgra[x * 4], rgba[3] = 255;
        }
      }
    }
    return finished;
  }

  [[nodiscard]] int output_rows() const { return static_cast<int>(output.size() / (kWidth * 4)); }
  [[nodiscard]] const std::uint8_t* output_row(int y) const {
    return reinterpret_cast<const std::uint8_t*>(output.data()) + std::size_t(y) * kWidth * 4;
  }
  [[nodiscard]] const std::uint8_t* reference_row(int y) const {
    return reference.data() + std::size_t(y) * kWidth * 4;
  }

  test::XvfbServer server;
  std::unique_ptr<Subprocess> app, daemon;
  bool ok = false;
  std::string failure, dir, output;
  std::vector<std::uint8_t> reference;
  int page_height = 0;
};

class ScrollCaptureOfRealApps : public ::testing::TestWithParam<RealApp> {};

TEST_P(ScrollCaptureOfRealApps, StitchesExactlyThePage) {
  AppScrollCapture capture(GetParam().argv);
  ASSERT_TRUE(capture.ok) << capture.failure;
  Json ended = capture.scroll_until_it_ends();
  EXPECT_EQ(ended["data"]["reason"], "duplicate") << ended.dump();
  Json finished = capture.finish();
  ASSERT_EQ(finished["result"]["success"], true) << finished.dump();
  EXPECT_EQ(finished["result"]["height"], capture.page_height);
  ASSERT_EQ(capture.output.size(), capture.reference.size());
  for (int y = 0; y < capture.page_height; ++y) {
    const int columns = kWidth - GetParam().indicator_columns;
    ASSERT_EQ(std::memcmp(capture.output_row(y), capture.reference_row(y), std::size_t(columns) * 4), 0)
        << "row " << y << " differs from the page";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, ScrollCaptureOfRealApps,
    ::testing::Values(
        RealApp{"tk", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_text_page.tcl"}},
        RealApp{"tk_whole_notch", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_text_page.tcl", "lines=50"}},
        RealApp{"tk_blank_bands",
                {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_text_page.tcl", "gaps", "lines=40"}},
        RealApp{"tk_blank_bands_whole_notch",
                {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_text_page.tcl", "gaps", "lines=26"}},
        RealApp{"gtk", {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_text_page.py"}},
        RealApp{"tk_canvas", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_canvas_page.tcl"}},
        RealApp{"tk_canvas_part_notch",
                {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_canvas_page.tcl", "height=1307"}},
        RealApp{"tk_canvas_blank_bands", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_canvas_page.tcl", "gaps"}},
        RealApp{"tk_canvas_blank_bands_part_notch",
                {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_canvas_page.tcl", "gaps", "height=1307"}},
        RealApp{"gtk_scrolled", {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_scrolled_page.py"}},
        RealApp{"gtk_scrolled_blank_bands",
                {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_scrolled_page.py", "gaps"}},
        RealApp{"gtk_overlay_indicator",
                {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_scrolled_page.py", "overlay"},
                kGtkIndicatorColumns},
        RealApp{"qt", {QT_SCROLL_PAGE}}, RealApp{"qt_whole_notch", {QT_SCROLL_PAGE, "extra=13"}},
        RealApp{"qt_blank_bands", {QT_SCROLL_PAGE, "gaps"}},
        RealApp{"qt_blank_bands_whole_notch", {QT_SCROLL_PAGE, "gaps", "extra=3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same pages with every text line showing a counter that changes every 20 ms: no grab can be joined
// to the last one truthfully, so the loop stops and says the page changed, and what was written before is
// the page at its place: its blank rows and bars (which never change) land exactly where the page has them.
class ScrollCaptureOfChangingApps : public ::testing::TestWithParam<RealApp> {};

TEST_P(ScrollCaptureOfChangingApps, StopsAndSaysThePageChanged) {
  AppScrollCapture capture(GetParam().argv);
  ASSERT_TRUE(capture.ok) << capture.failure;
  Json ended = capture.scroll_until_it_ends();
  EXPECT_EQ(ended["data"]["reason"], "page-changed") << ended.dump();
  Json finished = capture.finish();
  ASSERT_EQ(finished["result"]["success"], true) << finished.dump();
  ASSERT_FALSE(capture.reference.empty());
  ASSERT_GE(capture.output_rows(), kHeight);
  ASSERT_LT(capture.output_rows(), capture.page_height);
  int compared = 0;
  for (int y = 0; y < capture.output_rows(); ++y) {
    const std::uint8_t* want = capture.reference_row(y);
    bool uniform = true;
    for (int x = 1; x < kWidth - kGtkIndicatorColumns && uniform; ++x)
      uniform = std::memcmp(want, want + x * 4, 4) == 0;
    if (!uniform) continue;  // a text line: its counter changed
    ++compared;
    ASSERT_EQ(std::memcmp(capture.output_row(y), want, std::size_t(kWidth - kGtkIndicatorColumns) * 4), 0)
        << "row " << y << " is not the page's";
  }
  EXPECT_GT(compared, kHeight / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, ScrollCaptureOfChangingApps,
    ::testing::Values(
        RealApp{"tk_canvas", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_canvas_page.tcl", "live"}},
        RealApp{"gtk_scrolled", {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_scrolled_page.py", "live"}},
        RealApp{"qt", {QT_SCROLL_PAGE, "live"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollCaptureGrab, TheWholeRectangleEvenAcrossTwoMonitors) {
  test::XvfbServer server(640, 240);
  ASSERT_TRUE(server.ok());
  // Two monitors with a 20-pixel hole between them.
  ASSERT_TRUE(server.set_monitors({{"left", 0, 0, 320, 240}, {"right", 340, 0, 300, 240}}));
  ::setenv("DISPLAY", server.display().c_str(), 1);
  DaemonContext context;
  auto platform = make_scroll_capture_platform(context.frame_source());
  for (const ScrollBounds& b : {ScrollBounds{10, 10, 100, 50}, ScrollBounds{300, 10, 100, 50}}) {
    SCOPED_TRACE(b.x);
    auto grabbed = platform->grab(b);
    ASSERT_TRUE(grabbed) << grabbed.error();
    auto want = platform::plain_grab_rect({b.x, b.y, b.x + b.width, b.y + b.height});
    ASSERT_TRUE(want) << want.error();
    ASSERT_EQ(grabbed->size(), want->byte_size());
    for (std::size_t i = 0; i < grabbed->size(); i += 4) {
      const std::uint8_t* bgra = want->pixels.get() + i;
      ASSERT_EQ((std::vector<int>{(*grabbed)[i], (*grabbed)[i + 1], (*grabbed)[i + 2], (*grabbed)[i + 3]}),
                (std::vector<int>{bgra[2], bgra[1], bgra[0], 255}))
          << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace kestrova
