// A QR scan and text recognition end to end in the real application under Xvfb with the real daemon:
// the intent opens the overlay, xdotool drags around a code that feh shows (or the words a Tk, GTK, Xt or
// Qt program shows), and the payload (as zbarimg reads the picture) or the words end on the CLIPBOARD,
// read by xclip while the application serves it, with nothing left in the temporary folder.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/capture_flow.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr test::PollEvery poll{100ms};

bool window_visible(const test::XvfbServer& xvfb, const std::string& name) {
  return test::run_command({"xdotool", "search", "--onlyvisible", "--name", name}, xvfb.env()).exit_code == 0;
}

// Waits until the CLIPBOARD holds `expected`, read by xclip while the application serves it.
void expect_clipboard(const test::XvfbServer& xvfb, test::Subprocess& app, const std::string& expected,
                      std::chrono::milliseconds limit) {
  std::string clip;
  EXPECT_TRUE(poll(
      [&] {
        clip = test::run_command({"xclip", "-selection", "clipboard", "-o"}, xvfb.env()).out;
        return clip == expected;
      },
      limit))
      << clip << app.stderr_text();
}

// Nothing of the capture is left in the temporary folder; the application ends cleanly.
void expect_nothing_left_then_end(test::Subprocess& app, const fs::path& tmp) {
  EXPECT_TRUE(test::capture_leftovers(tmp).empty());
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

TEST(AnalysisRoad, DragAroundAQrCodeCopiesItsPayload) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  const fs::path tmp = sandbox.root() / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(sandbox.config_dir());
  const std::string payload = "kestrova drag scan 42";
  const fs::path code = sandbox.root() / "code.png";
  ASSERT_EQ(test::run_command({"qrencode", "-s", "6", "-m", "4", "-o", code.string(), payload}).exit_code, 0);
  EXPECT_EQ(test::run_command({"zbarimg", "-q", "--raw", code.string()}).out, payload + "\n");
  const auto size = test::run_command({"identify", "-format", "%w", code.string()});
  const int side = std::stoi(size.out);

  test::SubprocessOptions viewer_options;
  viewer_options.env = xvfb.env();
  test::Subprocess viewer(
      {test::find_program("feh"), "-x", "-g", "+0+0", "--title", "qr-fixture", code.string()},
      viewer_options);
  ASSERT_TRUE(poll([&] { return window_visible(xvfb, "^qr-fixture$"); }, 20s));

  test::write_text_file(sandbox.config_dir() / "config.json",
                        R"({"onboarding": {"completed": true}, "screenshot": {"freezeScreen": false}})");
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["TMPDIR"] = tmp.string();
  test::Subprocess app({KESTROVA_BINARY, "--intent", "scan-qr-code"}, options);
  ASSERT_TRUE(poll([&] { return window_visible(xvfb, "^Kestrova capture overlay$"); }, 30s))
      << app.stderr_text();

  test::run_command({"xdotool", "mousemove", "1", "1", "mousedown", "1", "mousemove", "60", "60", "mousemove",
                     std::to_string(side - 1), std::to_string(side - 1), "mouseup", "1"},
                    xvfb.env());
  expect_clipboard(xvfb, app, payload, 40s);
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification", "QR Code Copied").has_value());
  expect_nothing_left_then_end(app, tmp);
}

// Text shown by real programs of other toolkits, recognised end to end: the intent's overlay, a drag over
// the program's window, and the words on the CLIPBOARD with nothing left in the temporary folder.
struct TextProgram {
  const char* name;
  std::vector<std::string> argv;  // "{dir}" is the test's folder
  const char* title;
  const char* script_name = "";
  const char* script = "";
  // When set, the words sit on a band of this colour amid the program's own labels: the drag covers the
  // band, found on the screen, instead of the whole window.
  const char* band = "";
};

// Where `colour` covers the screen: "{w}x{h}+{x}+{y}" of its bounding box, read with ImageMagick.
std::optional<std::array<int, 4>> colour_band(const test::XvfbServer& xvfb, const fs::path& dir,
                                              const std::string& colour) {
  const fs::path shot = dir / "screen.png";
  if (test::run_command({"import", "-window", "root", shot.string()}, xvfb.env()).exit_code != 0)
    return std::nullopt;
  const auto box = test::run_command(
      {"convert", shot.string(), "-fill", "black", "+opaque", colour, "-format", "%@", "info:"});
  std::array<int, 4> b{};
  if (std::sscanf(box.out.c_str(), "%dx%d+%d+%d", &b[0], &b[1], &b[2], &b[3]) != 4 || b[0] < 40 || b[1] < 20)
    return std::nullopt;
  return b;
}

void PrintTo(const TextProgram& p, std::ostream* out) {
  *out << p.name;
}

class TextRoad : public testing::TestWithParam<TextProgram> {};

TEST_P(TextRoad, TheWordsAProgramShowsReachTheClipboard) {
  const TextProgram& program = GetParam();
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  const fs::path tmp = sandbox.root() / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(sandbox.config_dir());
  if (*program.script_name != 0) test::write_text_file(sandbox.root() / program.script_name, program.script);
  std::vector<std::string> argv;
  for (std::string arg : program.argv) {
    if (auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, sandbox.root().string());
    argv.push_back(arg);
  }
  test::SubprocessOptions program_options;
  program_options.env = xvfb.env();
  program_options.env["NO_AT_BRIDGE"] = "1";
  test::Subprocess shown(argv, program_options);
  const std::string title = std::string("^") + program.title + "$";
  ASSERT_TRUE(poll([&] { return window_visible(xvfb, title); }, 60s)) << shown.stderr_text();
  const auto geometry = test::run_command(
      {"xdotool", "search", "--onlyvisible", "--name", title, "getwindowgeometry", "--shell"}, xvfb.env());
  std::string window;
  int width = 0, height = 0;
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WINDOW=")) window = line.substr(7);
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  ASSERT_GT(width, 40);
  ASSERT_GT(height, 20);
  ASSERT_TRUE(poll([&] { return test::window_drawn(xvfb.env(), window); }, 20s)) << shown.stderr_text();
  // The program sits at the top-left corner: its window is dragged over, past the bar Xaw's text keeps
  // on its left.
  std::array<int, 4> drag{14, 1, width - 1, height - 1};
  if (*program.band != 0) {
    std::optional<std::array<int, 4>> band;
    ASSERT_TRUE(
        poll([&] { return (band = colour_band(xvfb, sandbox.root(), program.band)).has_value(); }, 20s));
    const auto [w, h, x, y] = *band;
    drag = {x + 1, y + 1, x + w - 2, y + h - 2};
  }

  test::write_text_file(sandbox.config_dir() / "config.json",
                        R"({"onboarding": {"completed": true}, "screenshot": {"freezeScreen": false}})");
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["TMPDIR"] = tmp.string();
  options.env["OMP_THREAD_LIMIT"] = "1";
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-text"}, options);
  ASSERT_TRUE(poll([&] { return window_visible(xvfb, "^Kestrova capture overlay$"); }, 30s))
      << app.stderr_text();
  test::run_command({"xdotool", "mousemove", std::to_string(drag[0]), std::to_string(drag[1]), "mousedown",
                     "1", "mousemove", std::to_string(drag[0] + 16), std::to_string(drag[1] + 16),
                     "mousemove", std::to_string(drag[2]), std::to_string(drag[3]), "mouseup", "1"},
                    xvfb.env());
  expect_clipboard(xvfb, app, "HELLO WORLD 123", 60s);
  expect_nothing_left_then_end(app, tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, TextRoad,
    testing::Values(
        TextProgram{"tk",
                    {"/usr/bin/wish", "{dir}/words.tcl"},
                    "tk-words",
                    "words.tcl",
                    "wm title . tk-words\nwm geometry . +0+0\n. configure -background white\n"
                    "label .l -background white -foreground black -font {DejaVuSans 26 bold} "
                    "-text {HELLO WORLD 123} -padx 16 -pady 12\npack .l\n"},
        TextProgram{
            "gtk",
            {"/usr/bin/python3", "{dir}/words.py"},
            "gtk-words",
            "words.py",
            "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
            "w = Gtk.Window(title='gtk-words')\nw.move(0, 0)\nl = Gtk.Label()\n"
            "l.set_markup('<span font=\"DejaVu Sans Bold 26\">HELLO WORLD 123</span>')\n"
            "l.set_margin_start(16)\nl.set_margin_end(16)\nl.set_margin_top(12)\nl.set_margin_bottom(12)\n"
            "w.add(l)\nw.connect('destroy', Gtk.main_quit)\nw.show_all()\nGtk.main()\n"},
        // Xaw draws with the server's core fonts: a scalable one of the URW set. Its frame would read as a
        // character; the margins keep the words clear of the bar on the left.
        TextProgram{"xt",
                    {"/usr/bin/xmessage",
                     "-geometry",
                     "+0+0",
                     "-title",
                     "xt-words",
                     "-buttons",
                     "",
                     "-xrm",
                     "*borderWidth: 0",
                     "-xrm",
                     "*leftMargin: 20",
                     "-xrm",
                     "*topMargin: 12",
                     "-xrm",
                     "*bottomMargin: 12",
                     "-xrm",
                     "*rightMargin: 16",
                     "-bg",
                     "white",
                     "-fg",
                     "black",
                     "-fn",
                     "-urw-nimbus sans l-bold-r-normal--36-*-*-*-p-*-iso8859-1",
                     "HELLO WORLD 123"},
                    "xt-words"},
        // The Qt 5 examples' rich text editor, its words on a green band below the menus and tool bars.
        TextProgram{
            "qt",
            {"/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/richtext/textedit/textedit", "-geometry",
             "500x300+0+0", "{dir}/words.html"},
            "words.html - Rich Text",
            "words.html",
            "<html><body><p></p><p style=\"background-color:#c0ffc0; font-family:'DejaVu Sans'; "
            "font-size:26pt; font-weight:bold\">&nbsp;&nbsp;HELLO WORLD 123&nbsp;&nbsp;</p></body></html>",
            "#c0ffc0"}),
    [](const testing::TestParamInfo<TextProgram>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
