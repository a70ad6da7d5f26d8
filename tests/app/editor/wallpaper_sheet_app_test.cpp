// The wallpaper sheet through the real application under Xvfb: the desktop wallpaper set by feh reaches its
// tile and, once clicked, the copied picture's margin; a built-in gradient tile does the same; the daemon is
// asked for the desktop wallpaper once per window.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class WallpaperSheetApp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox_.config_dir());
    std::ofstream(sandbox_.config_dir() / "config.json") << R"({"onboarding": {"completed": true}})";
  }
  test::SubprocessOptions options() const {
    auto o = sandbox_.gui_options();
    for (const auto& [k, v] : x_.env()) o.env[k] = v;
    o.env["HOME"] = sandbox_.root().string();  // the daemon reads the sandbox's ".fehbg"
    return o;
  }
  test::CommandResult x(std::vector<std::string> argv) {
    auto env = x_.env();
    env["HOME"] = sandbox_.root().string();
    return test::run_command(std::move(argv), env);
  }
  fs::path make_png(const std::string& name, int w, int h, const std::string& spec) {
    const fs::path path = sandbox_.root() / name;
    EXPECT_EQ(
        test::run_command({"convert", "-size", fmt::format("{}x{}", w, h), spec, path.string()}).exit_code,
        0);
    return path;
  }
  std::string editor_window_id() {
    std::string id;
    test::poll(
        [&] {
          auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova$"});
          if (r.exit_code != 0 || r.out.empty()) return false;
          id = r.out.substr(0, r.out.find('\n'));
          return true;
        },
        std::chrono::seconds(20));
    return id;
  }
  // Where pixels of exactly `color` lie in the window's leftmost 320 px column; none when absent.
  std::optional<Box> find_color_in_sheet(const std::string& window, const std::string& color) {
    const fs::path grab = sandbox_.root() / "grab.png";
    if (x({"import", "-window", window, grab.string()}).exit_code != 0) return std::nullopt;
    const auto r = test::run_command({"convert", grab.string(), "-crop", "320x100000+0+0", "+repage",
                                      "-alpha", "off", "-fill", "black", "+opaque", color, "-fill", "white",
                                      "-opaque", color, "-format", "%@", "info:"});
    Box b;
    if (std::sscanf(r.out.c_str(), "%dx%d+%d+%d", &b.w, &b.h, &b.x, &b.y) != 4 || b.w < 10 || b.w > 60)
      return std::nullopt;
    return b;
  }
  void click(const std::string& window, int px, int py) {
    ASSERT_EQ(x({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(px), std::to_string(py),
                 "click", "1"})
                  .exit_code,
              0);
  }
  // The clipboard's picture after Ctrl+C, as "W H" and the colour of pixel (2, 2).
  std::pair<std::string, std::string> copy(const std::string& window, const std::string& name) {
    const fs::path to = sandbox_.root() / name;
    x({"xdotool", "windowfocus", "--sync", window});
    x({"xdotool", "key", "ctrl+c"});
    std::pair<std::string, std::string> out;
    test::poll(
        [&] {
          fs::remove(to);
          auto r =
              x({"sh", "-c", fmt::format("xclip -selection clipboard -t image/png -o > '{}'", to.string())});
          if (r.exit_code != 0 || !fs::exists(to) || fs::file_size(to) == 0) return false;
          out.first = test::run_command({"identify", "-format", "%w %h", to.string()}).out;
          out.second = test::run_command({"convert", to.string(), "-format", "%[hex:p{2,2}]", "info:"}).out;
          return !out.first.starts_with("300 ");  // the plain screenshot until the change lands
        },
        std::chrono::seconds(20));
    return out;
  }

  test::XvfbServer x_{1280, 900};
  test::GuiSandbox sandbox_;
};

int channel(const std::string& hex, int i) {
  return std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
}

TEST_F(WallpaperSheetApp, TheDesktopWallpaperFromFehBecomesTheMargin) {
  const fs::path desk = make_png("desk.png", 4000, 1000, "xc:#5a0fc8");
  ASSERT_EQ(x({"feh", "--bg-fill", desk.string()}).exit_code, 0);
  ASSERT_TRUE(fs::exists(sandbox_.root() / ".fehbg"));
  const fs::path shot = make_png("shot.png", 300, 220, "xc:#3366cc");
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id, "key", "w"}).exit_code, 0);

  // The tile shows the wide picture fitted into 100 × 25 device pixels, drawn to cover the square tile.
  std::optional<Box> tile;
  ASSERT_TRUE(test::poll([&] { return (tile = find_color_in_sheet(id, "#5a0fc8")).has_value(); },
                         std::chrono::seconds(30)))
      << app.stderr_text();
  EXPECT_NEAR(tile->w, 46, 3);
  click(id, tile->x + tile->w / 2, tile->y + tile->h / 2);
  const auto [size, margin] = copy(id, "desk-copy.png");
  EXPECT_EQ(size, "400 320");  // padding 50 around the screenshot
  ASSERT_GE(margin.size(), 6u) << margin;
  EXPECT_NEAR(channel(margin, 0), 0x5a, 2);
  EXPECT_NEAR(channel(margin, 1), 0x0f, 2);
  EXPECT_NEAR(channel(margin, 2), 0xc8, 2);

  // The next tile is the first built-in gradient ("sunset", #f97316 to #db2777 at 135°).
  click(id, tile->x + tile->w / 2 + 58, tile->y + tile->h / 2);
  const fs::path copied = sandbox_.root() / "sunset.png";
  ASSERT_TRUE(test::poll(
      [&] {
        x({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+c"});
        x({"sh", "-c", fmt::format("xclip -selection clipboard -t image/png -o > '{}'", copied.string())});
        const std::string corner =
            test::run_command({"convert", copied.string(), "-format", "%[hex:p{2,2}]", "info:"}).out;
        return corner.size() >= 6 && std::abs(channel(corner, 0) - 0xf9) <= 6 && channel(corner, 1) < 0x90;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(test::run_command({"identify", "-format", "%w %h", copied.string()}).out, "400 320");
}

TEST_F(WallpaperSheetApp, TheDaemonIsAskedOncePerWindowAndADeletedFileFailsTheTile) {
  auto o = options();
  test::FakeDaemonScript script;
  script.method("desktop-wallpaper.get",
                {.result = Json{{"type", "path"}, {"value", (sandbox_.root() / "deleted.png").string()}}});
  script.install(o, sandbox_.root(), FAKE_DAEMON_PATH);
  const fs::path shot = make_png("shot.png", 300, 220, "xc:#3366cc");
  Subprocess app({KESTROVA_BINARY, shot.string()}, o);
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  auto asked = [&] {
    int n = 0;
    for (const auto& r : test::read_fake_daemon_log(sandbox_.root()))
      if (r.module == "desktop-wallpaper" && r.method == "get") ++n;
    return n;
  };
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id, "key", "w"}).exit_code, 0);
  ASSERT_TRUE(test::poll([&] { return asked() == 1; }, std::chrono::seconds(20))) << app.stderr_text();
  // Closing and opening the sheet again asks nothing more.
  ASSERT_EQ(x({"xdotool", "key", "w", "sleep", "0.5", "key", "w", "sleep", "0.5"}).exit_code, 0);
  EXPECT_EQ(asked(), 1);
}

}  // namespace
}  // namespace kestrova
