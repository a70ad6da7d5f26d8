// The all-in-one bar's tooltips in the real application under Xvfb: hovering a button shows its text in
// our tooltip window below it, above the overlay; leaving the bar or ending the cycle takes it away.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/area_overlay.h"
#include "app/capture/overlay_render.h"
#include "app/system/platform_capability.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::poll;

// Returns the id of the first visible window whose whole name matches, as the decimal text xdotool
// prints. The ^ and $ keep a longer title from matching, and the name is used as a regular
// expression, not as plain text. With no match the output is empty and so is the result, which the
// polls below read as "not on screen".
std::string first_window(const test::XvfbServer& xvfb, const std::string& name) {
  auto found =
      test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, xvfb.env());
  return found.out.substr(0, found.out.find('\n'));
}

// Picks the numbers out of xwininfo's text by their labels. A label that is not found gives -1, so
// a window that has gone yields a rectangle that fails the placement checks instead of throwing.
QRect window_rect(const test::XvfbServer& xvfb, const std::string& id) {
  const std::string info = test::run_command({"xwininfo", "-id", id}, xvfb.env()).out;
  const auto value = [&](const char* key) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(std::string(key) + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : -1;
  };
  return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
               value("Height"));
}

// The root's children bottom to top, as decimal ids.
std::vector<unsigned long> stacking(const test::XvfbServer& xvfb) {
  std::istringstream in(test::run_command({"xwininfo", "-root", "-children"}, xvfb.env()).out);
  std::vector<unsigned long> ids;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Only lines that start with a hex id after the indent are children. The root and parent lines
    // also hold an id, but behind a label, so they do not match.
    if (std::regex_search(line, m, std::regex("^\\s+(0x[0-9a-f]+) ")))
      ids.push_back(std::stoul(m[1], nullptr, 16));
  }
  std::reverse(ids.begin(), ids.end());  // xwininfo lists the top first
  return ids;
}

TEST(BarTooltips, HoveringAButtonShowsItsTextBelowItAboveTheOverlay) {
  test::XvfbServer xvfb(800, 600);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  std::filesystem::create_directories(sandbox.config_dir());
  test::write_text_file(sandbox.config_dir() / "config.json", R"({"screenshot": {"freezeScreen": false}})");
  test::SubprocessOptions options = sandbox.gui_options();
  // The X server's variables go in last so that they replace whatever display the sandbox options
  // carry.
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::Subprocess app({KESTROVA_BINARY, "--intent", "all-in-one"}, options);
  std::string overlay;
  ASSERT_TRUE(poll([&] { return !(overlay = first_window(xvfb, "Kestrova capture overlay")).empty(); }, 30s))
      << app.stderr_text();

  // The bar is laid out a second time here, for the same 800 x 600 display at scale 1 and the same
  // platform capabilities. That gives the button positions without asking the application, so this
  // request has to match what the application sees.
  AreaOverlay model;
  model.reset(OverlayRequest{.role = OverlayRole::AllInOne, .display = {1, 0, 0, 800, 600, 1.0}});
  const BarLayout bar =
      all_in_one_bar_layout(model, BarCapabilities{.record = platform_supports(Capability::Recording),
                                                   .text = platform_supports(Capability::TextRecognition),
                                                   .pick_color = platform_supports(Capability::ColorPicker),
                                                   .targets = {true, true, true}});
  // The kind asked for has to be on the bar: the search result is used without a check for the
  // end.
  const auto item = [&](BarItemKind kind) {
    return std::find_if(bar.items.begin(), bar.items.end(), [&](const BarItem& i) { return i.kind == kind; })
        ->rect;
  };
  const auto hover = [&](const QRectF& r) {
    test::run_command(
        {"xdotool", "mousemove", std::to_string(int(r.center().x())), std::to_string(int(r.center().y()))},
        xvfb.env());
  };
  const auto tooltip = [&] { return first_window(xvfb, "Kestrova tooltip"); };

  const QRectF close = item(BarItemKind::Close);
  // The pointer starts away from the bar, so the move onto the button is a real entry.
  test::run_command({"xdotool", "mousemove", "400", "300"}, xvfb.env());
  hover(close);
  std::string shown;
  ASSERT_TRUE(poll([&] { return !(shown = tooltip()).empty(); }, 20s)) << app.stderr_text();
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "overlay", "tooltip Close"));
  const QRect placed = window_rect(xvfb, shown);
  // The gap is 4 pixels: a button whose bottom edge is at 60 puts the tooltip's top at 64.
  EXPECT_EQ(placed.top(), int(close.bottom()) + 4);
  // QRect::center() rounds to whole pixels while the button's centre may be a fraction, hence the
  // tolerance of 1.
  EXPECT_NEAR(placed.center().x(), close.center().x(), 1);
  const std::vector<unsigned long> order = stacking(xvfb);
  // xdotool's ids are decimal text and the stacking list holds numbers, so the id is converted
  // before the search. A later position means nearer the top.
  const auto at = [&](const std::string& id) {
    return std::find(order.begin(), order.end(), std::stoul(id));
  };
  EXPECT_GT(at(shown), at(overlay)) << "the tooltip is under the overlay";

  // Another button: the same window with its own text.
  hover(item(BarItemKind::Target));
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "overlay", "tooltip Capture target"));
  // The same id shows that the window was kept and only its text changed.
  EXPECT_EQ(tooltip(), shown);

  // Off the bar it goes; back on, it comes again, and the end of the cycle takes it away.
  test::run_command({"xdotool", "mousemove", "400", "300"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return tooltip().empty(); }, 20s));
  hover(close);
  ASSERT_TRUE(poll([&] { return !tooltip().empty(); }, 20s));
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return first_window(xvfb, "Kestrova capture overlay").empty(); }, 20s));
  // No polling here: by the time the overlay has gone the tooltip must already be gone too, not
  // follow it later.
  EXPECT_TRUE(tooltip().empty());

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrova
