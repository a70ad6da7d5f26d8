// Text recognition held to the tesseract command line's accuracy: screenshots of the text that real Tk,
// GTK and Xt programs show, read once through our road (the application's preparation, then the real
// daemon's engine, as a "capture text" does) and once by `tesseract` on the same file as it is. Each is
// measured by its character error rate against the text the program shows (edit distance over the
// text's length, white space runs read as one space); ours may be worse over the corpus only by the slack
// below.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "app/capture/capture_analysis.h"
#include "app/capture/capture_mode.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/text_distance.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::edit_distance;
using test::squeezed;

TEST(OcrCorpusMeasure, EditDistanceOfSqueezedTexts) {
  struct Case {
    std::string a, b;
    std::size_t distance;
  };
  for (const Case& c : {Case{"4711", "4711", 0}, Case{"4/711", "4711", 1}, Case{"kitten", "sitting", 3},
                        Case{"", "abc", 3}, Case{"  two \n words ", "two words", 0}}) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(edit_distance(squeezed(c.a), squeezed(c.b)), c.distance);
  }
}

struct Shown {
  const char* name;
  std::vector<std::string> argv;  // "{file}" is the script's path
  const char* script;             // written to a file when not empty
  const char* title;
  std::string text;
};

const std::vector<Shown>& corpus() {
  static const std::vector<Shown> shown = {
      {"tk-label-28pt",
       {"/usr/bin/wish", "{file}"},
       "wm title . ocr-tk-large\nwm geometry . +0+0\n. configure -background white\n"
       "label .l -background white -foreground black -font {DejaVuSans 28} "
       "-text {Invoice 4711 due on 12 March} -padx 16 -pady 12\npack .l\n",
       "ocr-tk-large",
       "Invoice 4711 due on 12 March"},
      {"tk-label-11pt",
       {"/usr/bin/wish", "{file}"},
       "wm title . ocr-tk-small\nwm geometry . +0+0\n. configure -background white\n"
       "label .l -background white -foreground black -font {DejaVuSans 11} -justify left -padx 12 -pady 10 "
       "-text \"Invoice 4711 due on 12 March\\nTotal: 1,284.50 EUR including 19% VAT\\n"
       "Last saved on 2026-12-16 at 09:41\"\npack .l\n",
       "ocr-tk-small",
       "Invoice 4711 due on 12 March\nTotal: 1,284.50 EUR including 19% VAT\nLast saved on 2026-12-16 at "
       "09:41"},
      {"tk-text-serif",
       {"/usr/bin/wish", "{file}"},
       "wm title . ocr-tk-text\nwm geometry . +0+0\n"
       "text .t -width 58 -height 2 -background white -foreground black -font {DejaVuSerif 13} "
       "-borderwidth 0 -highlightthickness 0 -padx 12 -pady 10\n"
       ".t insert end \"The quick brown fox jumps over the lazy dog.\\n"
       "Open the Settings window to change where captures go.\"\npack .t\n",
       "ocr-tk-text",
       "The quick brown fox jumps over the lazy dog.\nOpen the Settings window to change where captures go."},
      {"gtk-label",
       {"/usr/bin/python3", "{file}"},
       "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
       "w = Gtk.Window(title='ocr-gtk')\nw.move(0, 0)\nl = Gtk.Label(xalign=0)\n"
       "l.set_markup('<span font=\"DejaVu Sans 10\">Storage: 3 files, 12.7 MB in Pictures\\n"
       "Press Ctrl+Shift+4 to capture an area\\nUpload finished in 2.4 seconds</span>')\n"
       "l.set_margin_start(12)\nl.set_margin_end(12)\nl.set_margin_top(10)\nl.set_margin_bottom(10)\n"
       "w.add(l)\nw.connect('destroy', Gtk.main_quit)\nw.show_all()\nGtk.main()\n",
       "ocr-gtk",
       "Storage: 3 files, 12.7 MB in Pictures\nPress Ctrl+Shift+4 to capture an area\n"
       "Upload finished in 2.4 seconds"},
      {"xt-message",
       {"/usr/bin/xmessage",
        "-geometry",
        "+0+0",
        "-title",
        "ocr-xt",
        "-buttons",
        "",
        "-xrm",
        "*borderWidth: 0",
        "-xrm",
        "*leftMargin: 16",
        "-xrm",
        "*topMargin: 10",
        "-bg",
        "white",
        "-fg",
        "black",
        "-fn",
        "-urw-nimbus sans l-regular-r-normal--20-*-*-*-p-*-iso8859-1",
        "Meeting moved to room 204\nCall back before 5 pm"},
       "",
       "ocr-xt",
       "Meeting moved to room 204\nCall back before 5 pm"},
  };
  return shown;
}

// Grabs the window titled `title` of the display as a PNG at `out`.
bool grab_window(const test::XvfbServer& xvfb, const std::string& title, const fs::path& out) {
  const auto geometry = test::run_command(
      {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "getwindowgeometry", "--shell"},
      xvfb.env());
  std::string window;
  int x = 0, y = 0, width = 0, height = 0;
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WINDOW=")) window = line.substr(7);
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  if (window.empty() || width < 20 || height < 10) return false;
  const test::PollEvery poll{100ms};
  if (!poll([&] { return test::window_drawn(xvfb.env(), window); }, 20s)) return false;
  const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                           "+" + std::to_string(y);
  return test::run_command({"import", "-window", "root", "-crop", crop, "+repage", out.string()}, xvfb.env())
             .exit_code == 0;
}

// Ours may miss at most one character more than the command line over the whole corpus. (Reading the
// picture as one block of text, the engine's library default, cost 4 edits on the Xt sample, whose scroll
// bar stipple read as "_"; the command line's automatic layout reads it right.)
constexpr std::size_t kCorpusEditSlack = 1;

TEST(OcrCorpus, ReadsRealProgramsTextWithinABoundOfTheCommandLine) {
  test::XvfbServer xvfb(800, 400);
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_env();
  ::setenv("OMP_THREAD_LIMIT", "1", 1);  // the daemon's engine and the command line alike
  test::TempDir dir;
  auto daemon = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  std::size_t truth_chars = 0, our_edits = 0, cli_edits = 0;
  for (const Shown& shown : corpus()) {
    SCOPED_TRACE(shown.name);
    const fs::path script = dir.path() / (std::string(shown.name) + ".script");
    if (*shown.script != 0) test::write_text_file(script, shown.script);
    std::vector<std::string> argv;
    for (std::string arg : shown.argv) argv.push_back(arg == "{file}" ? script.string() : arg);
    test::SubprocessOptions options;
    options.env = xvfb.env();
    options.env["NO_AT_BRIDGE"] = "1";
    test::Subprocess program(argv, options);
    const fs::path capture = dir.path() / (std::string(shown.name) + ".png");
    const test::PollEvery poll{200ms};
    ASSERT_TRUE(poll([&] { return grab_window(xvfb, shown.title, capture); }, 60s)) << program.stderr_text();

    const auto cli =
        test::run_command({"tesseract", capture.string(), "stdout"}, {{"OMP_THREAD_LIMIT", "1"}});
    ASSERT_EQ(cli.exit_code, 0) << cli.err;
    // The road removes the file it reads: it reads a copy.
    const fs::path copy = dir.path() / (std::string(shown.name) + "-road.png");
    fs::copy_file(capture, copy);
    const AnalysisOutcome ours = analyze_capture(copy, *daemon, CaptureMode::Text);

    EXPECT_EQ(ours.title, "Text copied");
    const std::string truth = squeezed(shown.text);
    const std::size_t our_distance = edit_distance(squeezed(ours.clipboard_text.value_or("")), truth);
    const std::size_t cli_distance = edit_distance(squeezed(cli.out), truth);
    std::cout << "[ocr corpus] " << shown.name << ": ours " << our_distance << ", command line "
              << cli_distance << " edits of " << truth.size() << "\n  ours (" << ours.title
              << "): " << squeezed(ours.clipboard_text.value_or("")) << "\n  cli:  " << squeezed(cli.out)
              << std::endl;
    // The line a user reported as "4/711": read exactly.
    if (std::string_view(shown.name) == "tk-label-28pt") {
      EXPECT_EQ(our_distance, 0u);
    }
    truth_chars += truth.size();
    our_edits += our_distance;
    cli_edits += cli_distance;
  }
  const double our_rate = double(our_edits) / double(truth_chars);
  const double cli_rate = double(cli_edits) / double(truth_chars);
  std::cout << "[ocr corpus] character error rate: ours " << our_rate << ", command line " << cli_rate
            << " over " << truth_chars << " characters" << std::endl;
  RecordProperty("our_character_error_rate", std::to_string(our_rate));
  RecordProperty("command_line_character_error_rate", std::to_string(cli_rate));
  EXPECT_LE(our_edits, cli_edits + kCorpusEditSlack);
}

}  // namespace
}  // namespace kestrova
