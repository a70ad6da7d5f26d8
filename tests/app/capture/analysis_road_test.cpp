// A QR scan end to end in the real application under Xvfb with the real daemon: the intent opens the
// overlay, xdotool drags around a code that feh shows, and the payload (as zbarimg reads the picture)
// ends on the CLIPBOARD, read by xclip while the application serves it, with "QR Code Copied" told and
// nothing left in the temporary folder.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_trace.h"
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
  return test::poll(done, limit, 100ms);
}

bool window_visible(const test::XvfbServer& xvfb, const std::string& name) {
  return test::run_command({"xdotool", "search", "--onlyvisible", "--name", name}, xvfb.env()).exit_code == 0;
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
  std::string clip;
  EXPECT_TRUE(poll(
      [&] {
        clip = test::run_command({"xclip", "-selection", "clipboard", "-o"}, xvfb.env()).out;
        return clip == payload;
      },
      40s))
      << clip << app.stderr_text();
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification", "QR Code Copied").has_value());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(tmp))
    if (entry.path().filename() != "runtime-root") left.push_back(entry.path());
  EXPECT_TRUE(left.empty());

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrova
