// The screenshot road of the real application under Xvfb with the real daemon: a whole-screen capture
// asked for on the command line ends as one published file of the pattern, its history entry, and the
// same bytes on the CLIPBOARD selection, read by xclip; an area dragged with xdotool on the overlay (after
// the real hotkey) ends as one file of exactly that area, from the frozen screen or the live one, also at
// a scale factor of 1.5.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/capture/overlay_render.h"
#include "app/history/history_store.h"
#include "app/system/platform_capability.h"
#include "daemon/x_session.h"
#include "platform/x11/x_shape.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/notification_server.h"
#include "support/openbox.h"
#include "support/pattern.h"
#include "support/poll.h"
#include "support/process_info.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr test::PollEvery poll{50ms};
using test::files_in;

// A private X server covered by the pattern window, and a sandbox whose screenshots go to `shots`.
struct PatternDesktop {
  // Without the pattern (`pattern` false) the screen is the server's own background.
  PatternDesktop(int width, int height, bool with_pattern = true) : xvfb(width, height) {
    if (!xvfb.ok()) return;
    fs::create_directories(shots);
    fs::create_directories(sandbox.config_dir());
    if (!with_pattern) {
      ready_ = true;
      return;
    }
    test::SubprocessOptions pattern_options;
    pattern_options.env = xvfb.env();
    pattern.emplace(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, pattern_options);
    const auto ready = pattern->read_line(20s);
    ready_ = ready && ready->starts_with("ready ");
  }
  [[nodiscard]] bool ok() const { return ready_; }
  // The application's environment, with `settings` (JSON members) after the screenshots folder; the
  // first-start welcome is done, so no window of ours covers the screen.
  test::SubprocessOptions app_options(const std::string& settings) {
    test::write_text_file(sandbox.config_dir() / "config.json",
                          R"({"onboarding": {"completed": true}, "storage": {"screenshotsPath": ")" +
                              shots.string() + R"("})" + (settings.empty() ? "" : "," + settings) + "}");
    test::SubprocessOptions options = sandbox.gui_options();
    for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["TZ"] = "UTC";
    return options;
  }

  test::XvfbServer xvfb;
  std::optional<test::Subprocess> pattern;
  test::GuiSandbox sandbox;
  const fs::path shots = sandbox.root() / "shots";

 private:
  bool ready_ = false;
};

bool overlay_visible(const test::XvfbServer& xvfb) {
  return !test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"},
                            xvfb.env())
              .out.empty();
}

// The one published file in `folder` (no temporary left beside it), or none within `limit`.
std::optional<fs::path> published_file(const fs::path& folder, std::chrono::milliseconds limit) {
  std::vector<fs::path> published;
  if (!poll(
          [&] {
            published = files_in(folder);
            return published.size() == 1 && !published[0].filename().string().starts_with(".");
          },
          limit)) {
    return std::nullopt;
  }
  return published[0];
}

// The hotkey is grabbed some time after start-up: pressed until the overlay shows.
bool press_until_overlay(const test::XvfbServer& xvfb, const std::string& hotkey) {
  return poll(
      [&] {
        test::run_command({"xdotool", "key", hotkey}, xvfb.env());
        return poll([&] { return overlay_visible(xvfb); }, 1500ms);
      },
      30s);
}

struct AreaRoadCase {
  const char* name;
  bool freeze;
  double scale;
  int variant;  // the pattern the file shows: the screen switches to 1 after the overlay appeared
};

void PrintTo(const AreaRoadCase& c, std::ostream* out) {
  *out << c.name;
}

class AreaRoad : public testing::TestWithParam<AreaRoadCase> {};

TEST_P(AreaRoad, HotkeyDragEndsAsFileOfTheArea) {
  const AreaRoadCase& c = GetParam();
  const auto device = [&](int logical) { return static_cast<int>(std::lround(logical * c.scale)); };
  PatternDesktop desktop(device(640), device(480));
  ASSERT_TRUE(desktop.ok());
  test::XvfbServer& xvfb = desktop.xvfb;
  test::Subprocess& pattern = *desktop.pattern;
  const fs::path& shots = desktop.shots;
  // The preview, not the editor: no window of ours covers the screen the reference is read from.
  test::SubprocessOptions options =
      desktop.app_options(std::string(R"("screenshot":{"freezeScreen":)") + (c.freeze ? "true" : "false") +
                          R"(,"captureToClipboard":false,"showPreview":true},)" +
                          R"("shortcuts":{"screenshot":{"area":"ctrl+shift+2"}})");
  options.env["QT_SCREEN_SCALE_FACTORS"] = fmt::format("{}", c.scale);
  test::Subprocess app({KESTROVA_BINARY}, options);

  ASSERT_TRUE(press_until_overlay(xvfb, "ctrl+shift+2")) << app.stderr_text();
  // The window reports the modifiers of the hotkey ("key N") before it says it switched.
  pattern.write("next\n");
  std::optional<std::string> line;
  while ((line = pattern.read_line(20s)) && *line != "switched") {
  }
  ASSERT_TRUE(line) << pattern.stderr_text();

  // Logical (100, 100) to (300, 250), in root coordinates.
  test::run_command({"xdotool", "mousemove", std::to_string(device(100)), std::to_string(device(100)),
                     "mousedown", "1", "mousemove", std::to_string(device(200)), std::to_string(device(180)),
                     "mousemove", std::to_string(device(300)), std::to_string(device(250)), "mouseup", "1"},
                    xvfb.env());
  const auto file = published_file(shots, 20s);
  ASSERT_TRUE(file) << app.stderr_text();
  EXPECT_TRUE(std::regex_match(file->filename().string(),
                               std::regex(R"(Screenshot \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.png)")))
      << *file;
  EXPECT_EQ(test::run_command({"pngcheck", file->string()}).exit_code, 0);
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", file->string()}).out,
            fmt::format("{} {}", device(300) - device(100), device(250) - device(100)));
  EXPECT_EQ(test::file_pattern_mismatch(file->string(), c.variant, device(100), device(100)), "");
  // The same area grabbed without our overlay (it is gone once the file is there).
  const fs::path reference = desktop.sandbox.root() / "reference.png";
  if (!c.freeze) {
    ASSERT_EQ(test::run_command({"import", "-window", "root", "-crop",
                                 fmt::format("{}x{}+{}+{}", device(300) - device(100),
                                             device(250) - device(100), device(100), device(100)),
                                 "+repage", reference.string()},
                                xvfb.env())
                  .exit_code,
              0);
    const auto compared =
        test::run_command({"compare", "-metric", "AE", file->string(), reference.string(), "null:"});
    EXPECT_EQ(compared.err, "0");
  }
  // Exactly one file: nothing else arrives later.
  std::this_thread::sleep_for(500ms);  // room for a wrong second file: one is the check
  EXPECT_EQ(files_in(shots).size(), 1U);

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  pattern.close_stdin();
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaRoad,
                         testing::Values(AreaRoadCase{"FrozenKeepsTheFirstPicture", true, 1.0, 0},
                                         AreaRoadCase{"LiveReadsTheScreenWithoutTheOverlay", false, 1.0, 1},
                                         AreaRoadCase{"FrozenAtScaleOneAndAHalf", true, 1.5, 0}),
                         [](const testing::TestParamInfo<AreaRoadCase>& info) { return info.param.name; });

// At rest, after a capture and the idle reclaim, neither process keeps what a capture uses: no capture
// segment in the application or the daemon, no backing store of a display's size for the parked overlay.
// The next capture makes them again and is whole.
TEST(RestRoad, AtRestTheCaptureBuffersAreUnmappedAndTheNextCaptureMakesThemAgain) {
  PatternDesktop desktop(640, 480);
  ASSERT_TRUE(desktop.ok());
  test::XvfbServer& xvfb = desktop.xvfb;
  // To the clipboard only: no window of ours stays open to hold off the reclaim.
  test::Subprocess app({KESTROVA_BINARY},
                       desktop.app_options(R"("screenshot":{"freezeScreen":true,"captureToClipboard":true,)"
                                           R"("showPreview":false},)"
                                           R"("shortcuts":{"screenshot":{"area":"ctrl+shift+2"}})"));
  // Capture segments at any size; Qt's backing stores (memory the X server made, hence its name) only
  // at a display's size, as the tray's own are small.
  const auto held = [](pid_t pid) {
    std::size_t found = test::mapping_sizes(pid, "/memfd:kestrova-capture (deleted)").size();
    for (std::size_t size : test::mapping_sizes(pid, "/memfd:xorg (deleted)")) found += size >= 640 * 480 * 4;
    return found;
  };
  pid_t daemon = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(press_until_overlay(xvfb, "ctrl+shift+2")) << app.stderr_text();
    if (daemon == 0) {
      const std::vector<pid_t> children = test::daemon_children(app.pid());
      ASSERT_EQ(children.size(), 1U);
      daemon = children[0];
    }
    // The frozen screen shows: the daemon holds its segment until the release, the overlay its backing store.
    EXPECT_TRUE(poll([&] { return held(app.pid()) > 0 && held(daemon) > 0; }, 20s))
        << held(app.pid()) << " " << held(daemon);
    test::run_command({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180",
                       "mousemove", "300", "250", "mouseup", "1"},
                      xvfb.env());
    const auto file = published_file(desktop.shots, 20s);
    ASSERT_TRUE(file) << app.stderr_text();
    EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", file->string()}).out, "200 150");
    EXPECT_EQ(test::file_pattern_mismatch(file->string(), 0, 100, 100), "");
    fs::remove(*file);
    // The idle reclaim and the daemon's rest each come 5 s after the last use.
    EXPECT_TRUE(poll([&] { return held(app.pid()) == 0 && held(daemon) == 0; }, 60s))
        << held(app.pid()) << " " << held(daemon);
  }

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  desktop.pattern->close_stdin();
}

// The display picker over two monitors: a click on the second captures that monitor's root pixels, also
// at a scale of 1.5, where Qt's coordinates of the second screen are not root pixels over the scale.
class DisplayPickRoad : public testing::TestWithParam<double> {};

TEST_P(DisplayPickRoad, AClickOnTheSecondMonitorEndsAsItsPixels) {
  const double scale = GetParam();
  const auto device = [&](int logical) { return static_cast<int>(std::lround(logical * scale)); };
  PatternDesktop desktop(device(1280), device(480));
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(desktop.xvfb.set_monitors(
      {{"left", 0, 0, device(640), device(480)}, {"right", device(640), 0, device(640), device(480)}}));
  test::SubprocessOptions options = desktop.app_options(
      R"("screenshot":{"freezeScreen":true,"captureToClipboard":false,"showPreview":true})");
  options.env["QT_SCALE_FACTOR"] = fmt::format("{}", scale);
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-screen"}, options);
  ASSERT_TRUE(poll([&] { return overlay_visible(desktop.xvfb); }, 30s)) << app.stderr_text();
  std::optional<fs::path> file;
  ASSERT_TRUE(poll(
      [&] {
        test::run_command(
            {"xdotool", "mousemove", std::to_string(device(960)), std::to_string(device(240)), "click", "1"},
            desktop.xvfb.env());
        return (file = published_file(desktop.shots, 1500ms)).has_value();
      },
      30s))
      << app.stderr_text();
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", file->string()}).out,
            fmt::format("{} {}", device(640), device(480)));
  EXPECT_EQ(test::file_pattern_mismatch(file->string(), 0, device(640), 0), "");
  std::this_thread::sleep_for(500ms);  // room for a wrong second file: one is the check
  EXPECT_EQ(files_in(desktop.shots).size(), 1U);

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  desktop.pattern->close_stdin();
}

INSTANTIATE_TEST_SUITE_P(Scales, DisplayPickRoad, testing::Values(1.0, 1.5),
                         [](const testing::TestParamInfo<double>& info) {
                           return info.param == 1.0 ? std::string("one") : std::string("oneAndAHalf");
                         });

// A timed capture: after the drag the overlay stays over the countdown, committed, with the chosen area cut
// out of its window so the live screen shows there; then the area of the live screen (changed meanwhile)
// is published without the overlay or the countdown in it.
TEST(TimerRoad, TheAreaShowsLiveThroughTheCountdownAndIsCapturedAfterIt) {
  PatternDesktop desktop(640, 480);
  ASSERT_TRUE(desktop.ok());
  test::XvfbServer& xvfb = desktop.xvfb;
  test::SubprocessOptions options = desktop.app_options(
      R"("screenshot":{"freezeScreen":true,"captureToClipboard":false,"showPreview":true})");
  test::Subprocess app({KESTROVA_BINARY, "--intent", "timer-capture"}, options);
  ASSERT_TRUE(poll([&] { return overlay_visible(xvfb); }, 30s)) << app.stderr_text();
  test::run_command({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180",
                     "mousemove", "300", "250", "mouseup", "1"},
                    xvfb.env());
  ASSERT_TRUE(poll(
      [&] {
        return test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova timer capture$"},
                                 xvfb.env())
                   .exit_code == 0;
      },
      20s))
      << app.stderr_text();
  const auto overlay = test::run_command(
      {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"}, xvfb.env());
  ASSERT_FALSE(overlay.out.empty()) << "the overlay left before the countdown ended";
  const auto shape = platform::read_window_bounding_shape(static_cast<std::uint32_t>(std::stoul(overlay.out)),
                                                          xvfb.display().c_str());
  ASSERT_TRUE(shape);
  // (100, 100)-(300, 250) grown by one pixel is open.
  std::vector<ScreenRect> rects = *shape;
  std::sort(rects.begin(), rects.end(), [](const ScreenRect& a, const ScreenRect& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  EXPECT_EQ(rects, (std::vector<ScreenRect>{
                       {0, 0, 640, 99}, {0, 99, 99, 251}, {301, 99, 640, 251}, {0, 251, 640, 480}}));
  EXPECT_TRUE(files_in(desktop.shots).empty());
  // The screen changes under the countdown: the capture reads it as it is at the end.
  desktop.pattern->write("next\n");
  std::optional<std::string> line;
  while ((line = desktop.pattern->read_line(20s)) && *line != "switched") {
  }
  ASSERT_TRUE(line);
  const auto file = published_file(desktop.shots, 30s);
  ASSERT_TRUE(file) << app.stderr_text();
  EXPECT_FALSE(overlay_visible(xvfb));
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", file->string()}).out, "200 150");
  EXPECT_EQ(test::file_pattern_mismatch(file->string(), 1, 100, 100), "");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  desktop.pattern->close_stdin();
}

// A still window of another toolkit at a known place, so a capture of it can be compared with `import`.
struct PickedProgram {
  const char* name;
  std::vector<std::string> argv;  // "{dir}" is the test's folder
  const char* title;
  const char* script_name = "";  // written into the folder first
  const char* script = "";
};

class WindowRoad : public testing::TestWithParam<PickedProgram> {};

void PrintTo(const PickedProgram& p, std::ostream* out) {
  *out << p.name;
}

// Waits up to `timeout` for the viewable top-level window named `title`; its id.
std::optional<std::string> window_named(const test::XvfbServer& x, const std::string& title,
                                        std::chrono::milliseconds timeout = 60s) {
  std::optional<std::string> id;
  (void)poll(
      [&] {
        auto found =
            test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, x.env());
        std::istringstream in(found.out);
        std::string first;
        if (in >> first) id = first;
        return id.has_value();
      },
      timeout);
  return id;
}

TEST_P(WindowRoad, APickedWindowEndsAsItsOwnPixels) {
  const PickedProgram& program = GetParam();
  // No pattern window: it would cover the program, and `import` reads what the screen shows.
  PatternDesktop desktop(640, 480, false);
  ASSERT_TRUE(desktop.ok());
  test::Openbox wm(desktop.xvfb);
  ASSERT_TRUE(wm.ok());
  const fs::path dir = desktop.sandbox.root();
  if (*program.script_name != 0) test::write_text_file(dir / program.script_name, program.script);
  std::vector<std::string> argv;
  for (std::string arg : program.argv) {
    if (auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir.string());
    argv.push_back(arg);
  }
  test::SubprocessOptions program_options;
  program_options.env = desktop.xvfb.env();
  program_options.env["NO_AT_BRIDGE"] = "1";
  // Now and then (one run in dozens, on a busy machine) xlogo's window never shows under openbox; a program
  // whose window has not shown in 20 s is started once more.
  std::optional<test::Subprocess> picked;
  std::optional<std::string> id;
  for (int start = 0; start < 3 && !id; ++start) {
    picked.reset();
    picked.emplace(argv, program_options);
    id = window_named(desktop.xvfb, program.title, 20s);
  }
  ASSERT_TRUE(id) << picked->stderr_text();
  // Drawn: more than its background, and the same in two looks 300 ms apart (a busy machine may still be
  // drawing the label once the window shows).
  std::string last;
  ASSERT_TRUE(poll(
      [&] {
        const auto look =
            test::run_command({"import", "-window", *id, "-format", "%# %k", "info:"}, desktop.xvfb.env())
                .out;
        const bool settled = look == last && !look.ends_with(" 1");
        last = look;
        if (!settled) std::this_thread::sleep_for(300ms);
        return settled;
      },
      30s))
      << last;

  // The reference before the capture: afterwards the capture preview's card may lie over the window.
  const fs::path reference = dir / "reference.png";
  ASSERT_EQ(test::run_command({"import", "-window", *id, reference.string()}, desktop.xvfb.env()).exit_code,
            0);

  test::SubprocessOptions options = desktop.app_options(
      R"("screenshot":{"freezeScreen":false,"captureToClipboard":false,"showPreview":true})");
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-window"}, options);
  ASSERT_TRUE(poll([&] { return overlay_visible(desktop.xvfb); }, 30s)) << app.stderr_text();
  // The window's middle, from its place on the root window. The list may still be on its way: a press on
  // nothing leaves the picker waiting, so it is pressed again.
  const auto geometry =
      test::run_command({"xdotool", "getwindowgeometry", "--shell", *id}, desktop.xvfb.env());
  std::map<std::string, int> g;
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    if (auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  const std::string x = std::to_string(g["X"] + g["WIDTH"] / 2), y = std::to_string(g["Y"] + g["HEIGHT"] / 2);
  // The program is held still over the click and let go 300 ms later: like a busy program, it has not yet
  // repainted where the overlay was when the capture starts, and the capture waits for it.
  std::optional<fs::path> file;
  ASSERT_TRUE(poll(
      [&] {
        ::kill(picked->pid(), SIGSTOP);
        test::run_command({"xdotool", "mousemove", x, y, "click", "1"}, desktop.xvfb.env());
        std::this_thread::sleep_for(300ms);
        ::kill(picked->pid(), SIGCONT);
        return (file = published_file(desktop.shots, 1500ms)).has_value();
      },
      30s))
      << app.stderr_text();
  EXPECT_EQ(test::run_command({"pngcheck", file->string()}).exit_code, 0);
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", file->string()}).out,
            fmt::format("{} {}", g["WIDTH"], g["HEIGHT"]));
  EXPECT_EQ(test::run_command({"compare", "-metric", "AE", file->string(), reference.string(), "null:"}).err,
            "0");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, WindowRoad,
    testing::Values(
        PickedProgram{"tk",
                      {"/usr/bin/wish", "{dir}/still.tcl"},
                      "tk-picked",
                      "still.tcl",
                      "wm title . tk-picked\nwm geometry . 301x201+60+50\n. configure -background #2080c0\n"
                      "label .l -background #2080c0 -foreground white -text Tk\nplace .l -x 6 -y 6\n"},
        PickedProgram{
            "gtk",
            {"/usr/bin/python3", "{dir}/still.py"},
            "gtk-picked",
            "still.py",
            "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
            "w = Gtk.Window(title='gtk-picked')\nw.set_default_size(301, 201)\nw.move(60, 50)\n"
            "w.add(Gtk.Label(label='GTK'))\nw.connect('destroy', Gtk.main_quit)\nw.show_all()\nGtk.main()\n"},
        PickedProgram{"xt", {"/usr/bin/xlogo", "-geometry", "301x201+60+50"}, "xlogo"},
        PickedProgram{"qt",
                      {"/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/widgets/groupbox/groupbox",
                       "-geometry", "401x301+60+50"},
                      "Group Boxes"}),
    [](const testing::TestParamInfo<PickedProgram>& info) { return std::string(info.param.name); });

// The colour picker of the all-in-one bar: the colour under a click goes to the clipboard as "#rrggbb",
// from the frozen screen (read back through a private file) or from the picture the overlay painted.
TEST(ColorPickerRoad, AClickCopiesTheColourOfThePictureTheOverlayShows) {
  for (const bool freeze : {true, false}) {
    SCOPED_TRACE(freeze ? "frozen" : "live");
    PatternDesktop desktop(640, 480);
    ASSERT_TRUE(desktop.ok());
    test::SubprocessOptions options = desktop.app_options(std::string(R"("screenshot":{"freezeScreen":)") +
                                                          (freeze ? "true" : "false") + "}");
    options.env["TMPDIR"] = (desktop.sandbox.root() / "tmp").string();
    fs::create_directories(desktop.sandbox.root() / "tmp");
    test::NotificationServer notices(desktop.xvfb);
    ASSERT_TRUE(notices.ok()) << notices.log();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = notices.bus_address();
    test::Subprocess app({KESTROVA_BINARY, "--intent", "all-in-one"}, options);
    ASSERT_TRUE(poll([&] { return overlay_visible(desktop.xvfb); }, 30s)) << app.stderr_text();
    // What changes on the screen after the overlay appeared is not what the picker shows.
    desktop.pattern->write("next\n");
    std::optional<std::string> line;
    while ((line = desktop.pattern->read_line(20s)) && *line != "switched") {
    }
    ASSERT_TRUE(line);

    AreaOverlay overlay;
    overlay.reset(OverlayRequest{.role = OverlayRole::AllInOne, .display = {1, 0, 0, 640, 480, 1.0}});
    const BarLayout bar = all_in_one_bar_layout(
        overlay, BarCapabilities{.record = platform_supports(Capability::Recording),
                                 .text = platform_supports(Capability::TextRecognition),
                                 .pick_color = platform_supports(Capability::ColorPicker),
                                 .targets = {true, true, true}});
    const auto pick = std::find_if(bar.items.begin(), bar.items.end(),
                                   [](const BarItem& i) { return i.kind == BarItemKind::PickColor; });
    ASSERT_NE(pick, bar.items.end());
    const QPointF button = pick->rect.center();
    test::run_command({"xdotool", "mousemove", std::to_string(int(button.x())),
                       std::to_string(int(button.y())), "click", "1"},
                      desktop.xvfb.env());
    // The picture arrives a little later; a click before it does nothing, so it is clicked until copied.
    const auto rgb = test::pattern_rgb(0, 321, 287);
    const std::string expected = fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
    test::CommandResult clip;
    EXPECT_TRUE(poll(
        [&] {
          if (overlay_visible(desktop.xvfb))
            test::run_command({"xdotool", "mousemove", "321", "287", "click", "1"}, desktop.xvfb.env());
          clip = test::run_command({"xclip", "-selection", "clipboard", "-o"}, desktop.xvfb.env());
          return clip.out == expected;
        },
        30s))
        << clip.out << " " << app.stderr_text();
    const auto told = notices.wait_for("Color copied", 20s);
    ASSERT_TRUE(told) << notices.log();
    EXPECT_EQ(told->body, expected + " copied to the clipboard");
    // A transient notice: the desktop is asked to close it about 5 s later.
    const auto sent = test::wait_for_trace(desktop.sandbox.app_trace(), "notification", "Color copied");
    const auto closed =
        test::wait_for_trace(desktop.sandbox.app_trace(), "notification-closed", std::nullopt, 30s);
    ASSERT_TRUE(sent && closed);
    EXPECT_GE(closed->at - sent->at, 4500ms);
    EXPECT_EQ(notices.shown().size(), 1u);
    EXPECT_TRUE(poll([&] { return !overlay_visible(desktop.xvfb); }, 20s));
    // Nothing of the picture stays behind.
    EXPECT_TRUE(files_in(desktop.sandbox.root() / "tmp").empty());

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
    desktop.pattern->close_stdin();
  }
}

TEST(ScreenshotRoad, ScreenCaptureEndsAsFileHistoryAndClipboard) {
  PatternDesktop desktop(640, 480);
  ASSERT_TRUE(desktop.ok());
  test::XvfbServer& xvfb = desktop.xvfb;
  test::GuiSandbox& sandbox = desktop.sandbox;
  const fs::path& shots = desktop.shots;
  test::SubprocessOptions options = desktop.app_options("");
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-screen"}, options);

  // The temporary file appears first; the published name once the daemon's PNG is in it.
  std::vector<fs::path> published;
  ASSERT_TRUE(poll(
      [&] {
        published = files_in(shots);
        return published.size() == 1 && !published[0].filename().string().starts_with(".");
      },
      30s))
      << app.stderr_text();
  const fs::path file = published[0];
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(Screenshot \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.png)")))
      << file;
  EXPECT_EQ(test::run_command({"pngcheck", file.string()}).exit_code, 0);
  EXPECT_EQ(test::file_pattern_mismatch(file.string(), 0, 0, 0), "");

  const fs::path index = history_json_path(sandbox.config_dir());
  std::vector<HistoryItem> items;
  EXPECT_TRUE(poll(
      [&] {
        auto read = read_history_items(index);
        if (read) items = *read;
        return !items.empty();
      },
      20s));
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].original_path, file.string());

  // The clipboard is written after the history; the application serves it while it runs.
  const std::string bytes = test::read_text_file(file);
  test::CommandResult clip;
  EXPECT_TRUE(poll(
      [&] {
        clip = test::run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, xvfb.env());
        return clip.exit_code == 0 && clip.out == bytes;
      },
      20s))
      << clip.err;

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  desktop.pattern->close_stdin();
}

}  // namespace
}  // namespace kestrova
