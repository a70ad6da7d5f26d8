// The real daemon recording the window of a real program of another toolkit (Tk, GTK 3, Xt, Qt 5): each
// fills an odd-sized window with one colour and redraws a counter or a clock on it. The video is read back
// with ffprobe and ffmpeg: its size, its frames and its pixels.

#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "daemon/x_session.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::XSession;

struct Toolkit {
  const char* name;
  std::vector<std::string> argv;
  const char* title;  // the top-level window's name
};

struct FoundWindow {
  std::uint32_t id = 0;
  int width = 0, height = 0;
};

// Waits for the viewable top-level window named `title`.
std::optional<FoundWindow> find_window(XSession& s, const std::string& title) {
  const std::regex id(R"(Window id: (0x[0-9a-f]+))"), width(R"(Width: (\d+))"), height(R"(Height: (\d+))");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = test::run_command({"xwininfo", "-name", title}, s.x().env());
    std::smatch i, w, h;
    if (r.exit_code == 0 && r.out.find("IsViewable") != std::string::npos &&
        std::regex_search(r.out, i, id) && std::regex_search(r.out, w, width) &&
        std::regex_search(r.out, h, height)) {
      return FoundWindow{static_cast<std::uint32_t>(std::stoul(i[1], nullptr, 16)), std::stoi(w[1]),
                         std::stoi(h[1])};
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

class RecordedWindowOfToolkit : public ::testing::TestWithParam<Toolkit> {};

TEST_P(RecordedWindowOfToolkit, VideoShowsTheWindow) {
  XSession s(640, 480);
  ASSERT_TRUE(s.ok());
  test::SubprocessOptions options;
  options.env = s.x().env();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  options.env["NO_AT_BRIDGE"] = "1";
  test::Subprocess app(GetParam().argv, options);
  auto window = find_window(s, GetParam().title);
  ASSERT_TRUE(window) << app.stderr_text();
  ASSERT_TRUE(test::poll([&] { return test::window_drawn(s.x().env(), std::to_string(window->id)); }, 20s))
      << app.stderr_text();

  Lines l(s);
  const std::string out = s.path("recording.mov");
  Json start =
      l.call("start",
             Json{{"outputPath", out}, {"includeAudio", false}, {"windowId", window->id}, {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  std::this_thread::sleep_for(2500ms);
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  EXPECT_EQ(l.count_events("screen-recorder:error"), 0);
  const double duration = stop["result"]["duration"].get<double>();

  auto r = test::run_command(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json info = Json::parse(r.out);
  const Json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  // Odd sizes lose their last column and row to 4:2:0.
  EXPECT_EQ(stream["width"], window->width & ~1);
  EXPECT_EQ(stream["height"], window->height & ~1);
  // Each program redraws at least once a second: more than the first frame was grabbed.
  EXPECT_GE(std::stoi(stream["nb_read_frames"].get<std::string>()), 2);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), duration, 1.0 / 30 + 0.01);

  // The last frame is the window: mostly its fill colour around the counter or the clock.
  const std::string png = s.path("last.png");
  r = test::run_command(
      {"ffmpeg", "-v", "error", "-i", out, "-update", "1", png});  // each frame over the last
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto image = test::decode_image(png);
  ASSERT_TRUE(image);
  const std::uint8_t fill[3] = {0x20, 0x80, 0xc0};
  auto is_fill = [&](int x, int y) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(image->at(x, y)[c]) - int(fill[c])) > 24) return false;
    }
    return true;
  };
  int filled = 0, samples = 0;
  for (int y = 2; y < image->height - 2; y += 5) {
    for (int x = 2; x < image->width - 2; x += 5, ++samples) filled += is_fill(x, y);
  }
  EXPECT_GT(filled, samples / 2) << filled << " of " << samples;
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, RecordedWindowOfToolkit,
    ::testing::Values(
        Toolkit{"tk", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_ticking_window.tcl"}, "tk-recorded"},
        Toolkit{"gtk", {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_ticking_window.py"}, "gtk-recorded"},
        Toolkit{"xt",
                {"/usr/bin/xclock", "-digital", "-update", "1", "-bg", "#2080c0", "-fg", "white", "-geometry",
                 "301x101+30+20"},
                "xclock"},
        Toolkit{"qt",
                {"/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/widgets/digitalclock/digitalclock",
                 "-stylesheet", KESTROVA_TEST_APPS "/blue_lcd.qss", "-geometry", "301x121+30+20"},
                "Digital Clock"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
