// The screenshot road of the real application under Xvfb with the real daemon: a whole-screen capture
// asked for on the command line ends as one published file of the pattern, its history entry, and the
// same bytes on the CLIPBOARD selection, read by xclip.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/history/history_store.h"
#include "daemon/x_session.h"
#include "support/gui_sandbox.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool poll(Pred done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
  return out;
}

TEST(ScreenshotRoad, ScreenCaptureEndsAsFileHistoryAndClipboard) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::SubprocessOptions pattern_options;
  pattern_options.env = xvfb.env();
  test::Subprocess pattern({KESTROVA_PATTERN_WINDOW}, pattern_options);
  const auto ready = pattern.read_line(20s);
  ASSERT_TRUE(ready && ready->starts_with("ready ")) << pattern.stderr_text();

  test::GuiSandbox sandbox;
  const fs::path shots = sandbox.root() / "shots";
  fs::create_directories(shots);
  fs::create_directories(sandbox.config_dir());
  test::write_text_file(sandbox.config_dir() / "config.json",
                        R"({"storage": {"screenshotsPath": ")" + shots.string() + R"("}})");
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["TZ"] = "UTC";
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
  pattern.close_stdin();
}

}  // namespace
}  // namespace kestrova
