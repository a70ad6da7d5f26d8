// The wallpaper sheet through the real application under Xvfb: the desktop wallpaper set by feh reaches its
// tile and, once clicked, the copied picture's margin; a built-in gradient tile does the same, and the
// padding slider stepped by keys sizes that margin; the daemon is asked for the desktop wallpaper once per
// window, and a click on the tile while it loads tells when the wallpaper cannot be read.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/editor_app.h"
#include "support/fake_daemon.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class WallpaperSheetApp : public test::EditorAppTest {
 protected:
  WallpaperSheetApp() {
    extra_env_["HOME"] = sandbox_.root().string();  // the daemon reads the sandbox's ".fehbg"
  }
  // The window's leftmost 320 px column (the sheet) with every pixel within `fuzz` of `color` white and
  // the rest black; false when the window cannot be grabbed.
  bool sheet_mask(const std::string& window, const std::string& color, const std::string& fuzz,
                  const fs::path& to) {
    const fs::path grab = sandbox_.root() / "grab.png";
    if (x({"import", "-window", window, grab.string()}).exit_code != 0) return false;
    return test::run_command({"convert", grab.string(), "-crop", "320x100000+0+0", "+repage", "-alpha", "off",
                              "-fuzz", fuzz, "-fill", "black", "+opaque", color, "-fill", "white", "-opaque",
                              color, to.string()})
               .exit_code == 0;
  }
  // The blobs of pixels within `fuzz` of `color` in the sheet, top first (then left first).
  std::vector<Box> blobs(const std::string& window, const std::string& color, const std::string& fuzz) {
    const fs::path mask = sandbox_.root() / "mask.png";
    if (!sheet_mask(window, color, fuzz, mask)) return {};
    const auto r =
        test::run_command({"convert", mask.string(), "-define", "connected-components:verbose=true",
                           "-connected-components", "4", "null:"});
    static const std::regex kObject(R"((\d+)x(\d+)\+(\d+)\+(\d+) \S+ \d+ (gray\(255\)|srgba?\(255,255,255))");
    std::vector<Box> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, kObject))
        out.push_back(Box{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])});
    }
    std::sort(out.begin(), out.end(),
              [](const Box& a, const Box& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return out;
  }
  // The topmost blob of `color` between `min` and `max` px wide once the sheet holds still (the same place
  // in two grabs in a row: it slides in over 300 ms); none when it never shows within 30 s.
  std::optional<Box> find_in_sheet(const std::string& window, const std::string& color,
                                   const std::string& fuzz, int min, int max) {
    std::optional<Box> last, found;
    test::poll(
        [&] {
          std::optional<Box> now;
          for (const Box& b : blobs(window, color, fuzz)) {
            if (b.w >= min && b.w <= max && b.h >= min && b.h <= max) {
              now = b;
              break;
            }
          }
          const bool still =
              now && last &&
              std::tie(now->x, now->y, now->w, now->h) == std::tie(last->x, last->y, last->w, last->h);
          last = now;
          if (still) found = now;
          return still;
        },
        std::chrono::seconds(30));
    return found;
  }
  // The white blobs of a slider handle's size (8 to 16 px) in the sheet, top first.
  std::vector<Box> slider_handles(const std::string& window) {
    std::vector<Box> out;
    for (const Box& b : blobs(window, "#ffffff", "0%"))
      if (b.w >= 8 && b.w <= 16 && b.h >= 8 && b.h <= 16) out.push_back(b);
    return out;
  }
  void click(const std::string& window, int px, int py) {
    ASSERT_EQ(x({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(px), std::to_string(py),
                 "click", "1"})
                  .exit_code,
              0);
  }
  // The clipboard's picture after Ctrl+C once its size is `size` ("W H"), and the colour of pixel (2, 2);
  // Ctrl+C is pressed again while the change has not landed.
  std::string copy_sized(const std::string& window, const std::string& name, const std::string& size) {
    const fs::path to = sandbox_.root() / name;
    std::string corner;
    test::poll(
        [&] {
          x({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+c"});
          return clipboard_png(to, [&] {
            if (test::run_command({"identify", "-format", "%w %h", to.string()}).out != size) return false;
            corner = test::run_command({"convert", to.string(), "-format", "%[hex:p{2,2}]", "info:"}).out;
            return true;
          });
        },
        std::chrono::seconds(40));
    return corner;
  }
  // The application on a 300 × 220 screenshot with the wallpaper sheet open (its key "w"); the editor
  // window's id, empty on a failure.
  std::string open_sheet(std::optional<Subprocess>& app, const test::SubprocessOptions& o) {
    app.emplace(std::vector<std::string>{KESTROVA_BINARY, make_png("shot.png", 300, 220).string()}, o);
    if (!test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) return {};
    const std::string id = editor_window_id();
    if (id.empty() || x({"xdotool", "windowfocus", "--sync", id, "key", "w"}).exit_code != 0) return {};
    return id;
  }
  int desktop_requests() const {
    int n = 0;
    for (const auto& r : test::read_fake_daemon_log(sandbox_.root()))
      if (r.module == "desktop-wallpaper" && r.method == "get") ++n;
    return n;
  }
  // The first built-in gradient's tile ("sunset", #f97316 to #db2777 at 135°): the topmost blob within a
  // few per cent of #f97316 (its top-left corner; an artwork further down comes near that colour too).
  std::optional<Box> sunset_corner(const std::string& window) {
    return find_in_sheet(window, "#f97316", "6%", 10, 40);
  }
};

int channel(const std::string& hex, int i) {
  return std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
}

TEST_F(WallpaperSheetApp, TheDesktopWallpaperFromFehBecomesTheMargin) {
  const fs::path desk = make_png("desk.png", 4000, 1000, "xc:#5a0fc8");
  ASSERT_EQ(x({"feh", "--bg-fill", desk.string()}).exit_code, 0);
  ASSERT_TRUE(fs::exists(sandbox_.root() / ".fehbg"));
  std::optional<Subprocess> app;
  const std::string id = open_sheet(app, options());
  ASSERT_FALSE(id.empty()) << app->stderr_text();

  // The tile shows the wide picture fitted into 100 × 25 device pixels, drawn to cover the square tile.
  const std::optional<Box> tile = find_in_sheet(id, "#5a0fc8", "0%", 10, 60);
  ASSERT_TRUE(tile) << app->stderr_text();
  EXPECT_NEAR(tile->w, 46, 3);
  click(id, tile->x + tile->w / 2, tile->y + tile->h / 2);
  const std::string margin = copy_sized(id, "desk-copy.png", "400 320");  // padding 50 around the shot
  ASSERT_GE(margin.size(), 6u) << margin;
  EXPECT_NEAR(channel(margin, 0), 0x5a, 2);
  EXPECT_NEAR(channel(margin, 1), 0x0f, 2);
  EXPECT_NEAR(channel(margin, 2), 0xc8, 2);

  // The next tile is the first built-in gradient.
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

// The wallpaper key, the first gradient, then the padding slider stepped to 40 by keys (Home, then four
// page steps of ten): the copy grows by 80 px each way and its margin is the gradient.
TEST_F(WallpaperSheetApp, PaddingFortyAroundTheFirstGradientReachesTheCopy) {
  std::optional<Subprocess> app;
  const std::string id = open_sheet(app, options());
  ASSERT_FALSE(id.empty()) << app->stderr_text();
  const std::optional<Box> sunset = sunset_corner(id);
  ASSERT_TRUE(sunset) << app->stderr_text();
  click(id, sunset->x + 8, sunset->y + 8);
  const std::string fifty = copy_sized(id, "fifty.png", "400 320");  // a gradient brings padding 50
  ASSERT_GE(fifty.size(), 6u) << app->stderr_text();
  EXPECT_NEAR(channel(fifty, 0), 0xf9, 6);

  // The padding slider is the first whose handle stands off its left end (blur and noise are at 0). The
  // sheet scrolls (the wheel over its left margin) until it shows.
  std::optional<Box> handle;
  ASSERT_TRUE(test::poll(
      [&] {
        for (const Box& b : slider_handles(id)) {
          if (b.x >= 35 && b.x <= 250) {
            handle = b;
            return true;
          }
        }
        x({"xdotool", "mousemove", "--window", id, "--sync", "5", "400", "click", "5"});
        return false;
      },
      std::chrono::seconds(60)))
      << app->stderr_text();
  click(id, handle->x + handle->w / 2, handle->y + handle->h / 2);
  ASSERT_EQ(x({"xdotool", "key", "Home", "key", "--repeat", "4", "--delay", "50", "Prior"}).exit_code, 0);
  const std::string margin = copy_sized(id, "forty.png", "380 300");
  ASSERT_GE(margin.size(), 6u) << margin << app->stderr_text();
  EXPECT_NEAR(channel(margin, 0), 0xf9, 6);
  EXPECT_LT(channel(margin, 1), 0x90);
}

// The tile's load is slow; a click meanwhile asks the daemon again for the picture to use, and the deleted
// file it names ends in the notification. Then the tile has failed: its clicks, and closing and opening
// the sheet, ask nothing more.
TEST_F(WallpaperSheetApp, AClickWhileTheTileLoadsTellsWhenTheWallpaperCannotBeRead) {
  auto o = options();
  test::FakeDaemonScript script;
  script.method("desktop-wallpaper.get",
                {.latency_ms = 15000,
                 .result = Json{{"type", "path"}, {"value", (sandbox_.root() / "deleted.png").string()}}});
  script.install(o, sandbox_.root(), FAKE_DAEMON_PATH);
  std::optional<Subprocess> app;
  const std::string id = open_sheet(app, o);
  ASSERT_FALSE(id.empty()) << app->stderr_text();
  ASSERT_TRUE(test::poll([&] { return desktop_requests() == 1; }, std::chrono::seconds(20)))
      << app->stderr_text();
  // The desktop tile stands just before the first gradient's.
  const std::optional<Box> sunset = sunset_corner(id);
  ASSERT_TRUE(sunset) << app->stderr_text();
  const int tile_x = sunset->x - 58 + 20, tile_y = sunset->y + 20;
  click(id, tile_x, tile_y);
  click(id, tile_x, tile_y);  // a second click while that use waits asks nothing more
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "notification", "Wallpaper unavailable",
                                   std::chrono::seconds(90)))
      << app->stderr_text();
  EXPECT_EQ(desktop_requests(), 2);

  ASSERT_EQ(x({"xdotool", "key", "w", "sleep", "0.5", "key", "w", "sleep", "0.5"}).exit_code, 0);
  click(id, tile_x, tile_y);
  ASSERT_EQ(x({"xdotool", "sleep", "1"}).exit_code, 0);
  EXPECT_EQ(desktop_requests(), 2);
}

}  // namespace
}  // namespace kestrova
