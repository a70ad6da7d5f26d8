// The screenshot road of the real application under Xvfb with the real daemon: a whole-screen capture
// asked for on the command line ends as one published file of the pattern, its history entry, and the
// same bytes on the CLIPBOARD selection, read by xclip; an area dragged with xdotool on the overlay (after
// the real hotkey) ends as one file of exactly that area, from the frozen screen or the live one, also at
// a scale factor of 1.5.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/history_store.h"
#include "daemon/x_session.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool poll(Pred done, std::chrono::milliseconds limit) {
  return test::poll(done, limit, 50ms);
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
  return out;
}

// A private X server covered by the pattern window, and a sandbox whose screenshots go to `shots`.
struct PatternDesktop {
  PatternDesktop(int width, int height) : xvfb(width, height) {
    if (!xvfb.ok()) return;
    test::SubprocessOptions pattern_options;
    pattern_options.env = xvfb.env();
    pattern.emplace(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, pattern_options);
    const auto ready = pattern->read_line(20s);
    ready_ = ready && ready->starts_with("ready ");
    fs::create_directories(shots);
    fs::create_directories(sandbox.config_dir());
  }
  [[nodiscard]] bool ok() const { return ready_; }
  // The application's environment, with `settings` (JSON members) after the screenshots folder.
  test::SubprocessOptions app_options(const std::string& settings) {
    test::write_text_file(sandbox.config_dir() / "config.json",
                          R"({"storage": {"screenshotsPath": ")" + shots.string() + R"("})" +
                              (settings.empty() ? "" : "," + settings) + "}");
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
  test::SubprocessOptions options = desktop.app_options(
      std::string(R"("onboarding":{"completed":true},"screenshot":{"freezeScreen":)") +
      (c.freeze ? "true" : "false") + R"(,"captureToClipboard":false,"showPreview":false},)" +
      R"("shortcuts":{"screenshot":{"area":"ctrl+shift+2"}})");
  options.env["QT_SCREEN_SCALE_FACTORS"] = fmt::format("{}", c.scale);
  test::Subprocess app({KESTROVA_BINARY}, options);

  // The hotkey is grabbed some time after start-up: pressed until the overlay shows.
  ASSERT_TRUE(poll(
      [&] {
        test::run_command({"xdotool", "key", "ctrl+shift+2"}, xvfb.env());
        return poll([&] { return overlay_visible(xvfb); }, 1500ms);
      },
      30s))
      << app.stderr_text();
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
  std::this_thread::sleep_for(500ms);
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
