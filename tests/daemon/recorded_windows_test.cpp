// The real daemon recording the window of a real program of another toolkit (Tk, GTK 3, Xt, Qt 5): each
// fills an odd-sized window with one colour and redraws a counter or a clock on it. The video is read back
// with ffprobe and ffmpeg: its size, its frames and its pixels. A Tk page that never holds still is kept
// at the recorder's quality under its bitrate ceiling.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder/recording_plan.h"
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

// A program of another toolkit on the session's display.
std::unique_ptr<test::Subprocess> start_program(XSession& s, std::vector<std::string> argv) {
  test::SubprocessOptions options;
  options.env = s.x().env();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  options.env["NO_AT_BRIDGE"] = "1";
  return std::make_unique<test::Subprocess>(std::move(argv), options);
}

// The window named `title` once it is viewable and drawn.
std::optional<FoundWindow> drawn_window(XSession& s, const std::string& title) {
  auto window = find_window(s, title);
  if (!window ||
      !test::poll([&] { return test::window_drawn(s.x().env(), std::to_string(window->id)); }, 20s)) {
    return std::nullopt;
  }
  return window;
}

// ffprobe's view of a recording: the video stream's codec, profile, size and decoded frames, the file's
// duration and size; null when it cannot be read.
Json probe_recording(const std::string& path) {
  auto r = test::run_command(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,profile,width,height,nb_read_frames:format=duration,size", "-of", "json", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

// Records window `id` at 30 fps for `length` into "recording.mov": the stop's answer, or the start's
// when it failed.
Json record_window(XSession& s, std::uint32_t id, std::chrono::milliseconds length) {
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                    {"includeAudio", false},
                                    {"windowId", id},
                                    {"frameRate", 30}});
  if (!start.value("success", false)) return start;
  std::this_thread::sleep_for(length);  // the recording's length, not a wait for an event
  Json stop = l.call("stop");
  EXPECT_EQ(l.count_events("screen-recorder:error"), 0);
  return stop;
}

// x264's settings as it wrote them into the stream ("x264 - core ... options: cabac=0 ref=1 ..."), by name.
std::map<std::string, std::string> x264_options(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::map<std::string, std::string> out;
  const auto at = bytes.find(" - options: ");
  if (at == std::string::npos || bytes.rfind("x264 - core", at) == std::string::npos) return out;
  const auto begin = at + 12;
  std::istringstream words(bytes.substr(begin, bytes.find('\0', begin) - begin));
  for (std::string word; words >> word;) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// A page that never holds still, recorded at 30 fps: the file decodes whole, and its bitrate stays under
// the recording bitrate (width x height x fps x 12, within 50 to 200 Mbit/s), which x264 holds as a
// ceiling through a one-second buffer while it keeps each frame at the recorder's quality.
TEST(RecordedWindow, AMovingPageStaysUnderTheBitrateCeiling) {
  XSession s(640, 480);
  ASSERT_TRUE(s.ok());
  auto app = start_program(s, {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_moving_page.tcl"});
  auto window = drawn_window(s, "tk-moving-page");
  ASSERT_TRUE(window) << app->stderr_text();
  ASSERT_EQ(window->width, 480);
  ASSERT_EQ(window->height, 320);
  Json stop = record_window(s, window->id, 3s);
  ASSERT_TRUE(stop.value("success", false)) << stop.dump();
  const std::string out = s.path("recording.mov");

  const Json info = probe_recording(out);
  ASSERT_FALSE(info.is_null());
  const Json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], "High");
  EXPECT_EQ(stream["width"], 480);
  EXPECT_EQ(stream["height"], 320);
  // The page moves 50 times a second: many frames were grabbed. How many depends on how often a loaded
  // machine lets Tk draw and the recorder grab (17 of 90 seen with every core busy), so the bound only
  // says the ceiling below was held over a moving stream, not over a still picture.
  EXPECT_GE(std::stoi(stream["nb_read_frames"].get<std::string>()), 10);
  // Every frame decodes without a complaint.
  auto r = test::run_command({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");

  constexpr double kCeiling = 480.0 * 320 * 30 * 12;  // bit/s
  const double seconds = std::stod(info["format"]["duration"].get<std::string>());
  const double bits = std::stod(info["format"]["size"].get<std::string>()) * 8;
  ASSERT_GT(seconds, 2.0);
  EXPECT_LE(bits / seconds, kCeiling);
  const auto x264 = x264_options(out);
  EXPECT_EQ(x264.count("rc") ? x264.at("rc") : "", "crf");
  EXPECT_EQ(x264.count("crf") ? x264.at("crf") : "", std::to_string(kRecordingQualityFloor) + ".0");
  EXPECT_EQ(x264.count("chroma_qp_offset") ? x264.at("chroma_qp_offset") : "",
            std::to_string(kRecordingChromaQpOffset));
  // Inter, then intra.
  EXPECT_EQ(x264.count("deadzone") ? x264.at("deadzone") : "",
            std::to_string(kRecordingInterLumaDeadzone) + ",11");
  // In kbit/s and kbit: the ceiling, and one second of it.
  for (const char* vbv : {"vbv_maxrate", "vbv_bufsize"}) {
    EXPECT_EQ(x264.count(vbv) ? x264.at(vbv) : "", std::to_string(std::lround(kCeiling / 1000))) << vbv;
  }
}

class RecordedWindowOfToolkit : public ::testing::TestWithParam<Toolkit> {};

TEST_P(RecordedWindowOfToolkit, VideoShowsTheWindow) {
  XSession s(640, 480);
  ASSERT_TRUE(s.ok());
  auto app = start_program(s, GetParam().argv);
  auto window = drawn_window(s, GetParam().title);
  ASSERT_TRUE(window) << app->stderr_text();
  Json stop = record_window(s, window->id, 2500ms);
  ASSERT_TRUE(stop.value("success", false)) << stop.dump();
  const std::string out = s.path("recording.mov");
  const double duration = stop["result"]["duration"].get<double>();

  const Json info = probe_recording(out);
  ASSERT_FALSE(info.is_null());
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
  auto r = test::run_command(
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
