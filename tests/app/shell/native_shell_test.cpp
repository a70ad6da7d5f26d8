// The tray icon and the global hotkeys of the running application, under a private X server: keys typed
// with xdotool (XTEST), another program holding a combination, and trayer as a real XEmbed tray. What
// the application did is read back from its trace.

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/tray_icon.h"
#include "common/json/json.h"
#include "platform/crypto/primitives.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::GuiSandbox;
using test::Subprocess;
using test::XvfbServer;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

test::SubprocessOptions app_options(const GuiSandbox& sandbox, const XvfbServer& x) {
  test::SubprocessOptions options = sandbox.gui_options();
  for (auto& [name, value] : x.env()) options.env[name] = value;
  options.env["XDG_CONFIG_HOME"] = (sandbox.root() / "xdg-config").string();
  test::FakeDaemonScript().install(options, sandbox.root(), FAKE_DAEMON_PATH);
  return options;
}

void write_config(const GuiSandbox& sandbox, const std::string& json) {
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json") << json;
}

void xdotool(const XvfbServer& x, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = test::run_command(std::move(args), x.env());
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// How many trace lines read "{kind} {detail}".
std::size_t count_trace(const GuiSandbox& sandbox, std::string_view text) {
  auto texts = test::trace_texts(sandbox.app_trace());
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// Waits until `text` has been traced at least `n` times; the count reached.
std::size_t wait_for_count(const GuiSandbox& sandbox, std::string_view text, std::size_t n,
                           std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = count_trace(sandbox, text);
  while (seen < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    seen = count_trace(sandbox, text);
  }
  return seen;
}

// The area overlay a capture hotkey shows holds the keyboard while it is up, as selection tools do, so
// the next hotkey waits for it: Escape ends it, and the keys are ours again once it lets go.
void leave_overlay(const XvfbServer& x, const GuiSandbox& sandbox) {
  const auto counts = [&] {
    std::size_t held = 0, released = 0;
    for (const std::string& text : test::trace_texts(sandbox.app_trace())) {
      if (text.starts_with("overlay keyboard released ")) {
        ++released;
      } else if (text.starts_with("overlay keyboard ")) {
        ++held;
      }
    }
    return std::pair{held, released};
  };
  ASSERT_TRUE(test::poll([&] { return counts().first > counts().second; }, 20s))
      << "no overlay holds the keys";
  xdotool(x, {"key", "Escape"});
  ASSERT_TRUE(test::poll([&] { return counts().first == counts().second; }, 20s)) << "the overlay stayed";
}

TEST(NativeShellHotkeys, KeysReachTheirIntentsOnceEachWhateverTheLocks) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  // Another program holds Ctrl+Shift+3 (keysym "3", Shift|Control) before we start.
  test::SubprocessOptions grab_options;
  grab_options.env = x.env();
  Subprocess grabber({KEY_GRAB_CLIENT, "33", "5"}, grab_options);
  ASSERT_EQ(grabber.read_line(), "grabbed");

  GuiSandbox sandbox;
  write_config(sandbox, R"({"onboarding":{"completed":true},"shortcuts":{
      "screenshot":{"area":"ctrl+shift+2","window":"Control+Shift+KeyA","screen":"ctrl + shift + 3"},
      "allInOne":"ctrl+shift+a","captureText":"Hyper+A","scanQRCode":"Super+F7"}})");
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();

  xdotool(x, {"key", "ctrl+shift+2"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-area", 1), 1u) << app.stderr_text();
  leave_overlay(x, sandbox);
  // Written another way, the same combination belongs to the first binding.
  xdotool(x, {"key", "ctrl+shift+a"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-window", 1), 1u);
  leave_overlay(x, sandbox);
  xdotool(x, {"key", "super+F7"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey scan-qr-code", 1), 1u);
  leave_overlay(x, sandbox);
  // With Num Lock, then Caps Lock on.
  xdotool(x, {"key", "Num_Lock", "ctrl+shift+2", "Num_Lock"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-area", 2), 2u);
  leave_overlay(x, sandbox);
  xdotool(x, {"key", "Caps_Lock", "ctrl+shift+2", "Caps_Lock"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-area", 3), 3u);
  leave_overlay(x, sandbox);
  // Held past the auto-repeat delay: still one press.
  xdotool(x, {"keydown", "ctrl+shift+2"});
  std::this_thread::sleep_for(1200ms);
  xdotool(x, {"keyup", "ctrl+shift+2"});
  leave_overlay(x, sandbox);
  // The held key's events all arrived before this one.
  xdotool(x, {"key", "ctrl+shift+a"});
  ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-window", 2), 2u);
  EXPECT_EQ(count_trace(sandbox, "hotkey capture-area"), 4u);
  EXPECT_EQ(count_trace(sandbox, "dispatch capture-area"), 4u);  // each reached the dispatch
  EXPECT_EQ(count_trace(sandbox, "hotkey all-in-one"), 0u);
  EXPECT_EQ(count_trace(sandbox, "hotkey capture-screen"), 0u);

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  const std::string err = app.stderr_text();
  EXPECT_THAT(err, HasSubstr("[hotkey] register ctrl + shift + 3 failed: BadAccess"));
  EXPECT_THAT(err, HasSubstr("[hotkey] unsupported accelerator Hyper+A for capture-text\n"));
  EXPECT_THAT(err, Not(HasSubstr("ctrl+shift+a failed")));  // a repeat is skipped without a word
}

// Our grab holds whichever program has the focus: a Tk, a GTK 3 and an Xt program are given the focus by
// the window manager in turn, and the key still reaches its intent.
TEST(NativeShellHotkeys, KeysReachUsWhileProgramsOfOtherToolkitsHaveTheFocus) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  test::Openbox wm(x);
  ASSERT_TRUE(wm.ok());
  GuiSandbox sandbox;
  write_config(sandbox,
               R"({"onboarding":{"completed":true},"shortcuts":{"screenshot":{"area":"ctrl+shift+2"}}})");
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();

  struct Program {
    const char* title;
    std::vector<std::string> argv;
  };
  const Program programs[] = {
      {"tk-focus", {"wish"}},
      {"gtk-focus",
       {"/usr/bin/python3", "-c",
        "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
        "w = Gtk.Window(title='gtk-focus'); w.add(Gtk.Entry()); w.connect('destroy', Gtk.main_quit)\n"
        "w.show_all(); Gtk.main()"}},
      {"xt-focus", {"xlogo", "-title", "xt-focus"}},
  };
  std::size_t presses = 0;
  for (const Program& program : programs) {
    SCOPED_TRACE(program.title);
    test::SubprocessOptions options;
    options.env = x.env();
    options.capture_stderr = false;
    std::vector<std::string> argv = program.argv;
    argv[0] = test::find_program(argv[0]);
    Subprocess foreign(argv, options);
    if (program.argv[0] == "wish") {
      ASSERT_TRUE(foreign.write(fmt::format("wm title . {}; entry .e; pack .e; focus .e\n", program.title)));
    }
    // Found by title, then focused by the window manager.
    std::string id;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (id.empty() && std::chrono::steady_clock::now() < deadline) {
      auto found =
          test::run_command({"xdotool", "search", "--name", fmt::format("^{}$", program.title)}, x.env());
      if (found.exit_code == 0 && !found.out.empty())
        id = found.out.substr(0, found.out.find('\n'));
      else
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(id.empty());
    xdotool(x, {"windowactivate", "--sync", id});
    auto active = test::run_command({"xdotool", "getactivewindow", "getwindowname"}, x.env());
    ASSERT_EQ(active.out, std::string(program.title) + "\n");

    xdotool(x, {"key", "ctrl+shift+2"});
    ++presses;
    ASSERT_EQ(wait_for_count(sandbox, "hotkey capture-area", presses), presses) << app.stderr_text();
    leave_overlay(x, sandbox);
  }
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// A window a hotkey opens carries the key press's time as its _NET_WM_USER_TIME (Qt never sees the
// press), and openbox hands it the focus from the Tk program that had it.
TEST(NativeShellHotkeys, AWindowAHotkeyOpensTakesTheFocusAtThePressTime) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  test::Openbox wm(x);
  ASSERT_TRUE(wm.ok());
  GuiSandbox sandbox;
  write_config(sandbox, R"({"onboarding":{"completed":true},"shortcuts":{"history":"ctrl+shift+h"}})");
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();

  test::SubprocessOptions options;
  options.env = x.env();
  options.capture_stderr = false;
  Subprocess tk({test::find_program("wish")}, options);
  ASSERT_TRUE(tk.write("wm title . tk-steal; wm geometry . 300x200+500+400; entry .e; pack .e; focus .e\n"));
  const auto run = [&](std::vector<std::string> argv) { return test::run_command(std::move(argv), x.env()); };
  std::string tk_id;
  ASSERT_TRUE(test::poll(
      [&] {
        auto found = run({"xdotool", "search", "--name", "^tk-steal$"});
        tk_id = found.out.substr(0, found.out.find('\n'));
        return found.exit_code == 0 && !tk_id.empty();
      },
      20s));
  // A real click in the Tk window before the key.
  xdotool(x, {"mousemove", "--sync", "600", "450"});
  xdotool(x, {"click", "1"});
  ASSERT_TRUE(test::poll([&] { return run({"xdotool", "getactivewindow"}).out == tk_id + "\n"; }, 20s));

  xdotool(x, {"key", "ctrl+shift+h"});
  auto noted = test::wait_for_trace(sandbox.app_trace(), "user-time");
  ASSERT_TRUE(noted) << app.stderr_text();
  ASSERT_EQ(wait_for_count(sandbox, "dispatch history", 1), 1u) << app.stderr_text();

  // The history window (400 x 500, ours) becomes the active one.
  std::string active;
  const bool focused = test::poll(
      [&] {
        active = run({"xdotool", "getactivewindow"}).out;
        if (active.empty() || active == tk_id + "\n") return false;
        active.pop_back();
        return run({"xdotool", "getwindowpid", active}).out == fmt::format("{}\n", app.pid()) &&
               run({"xdotool", "getwindowgeometry", active}).out.find("Geometry: 400x500") !=
                   std::string::npos;
      },
      20s);
  ASSERT_TRUE(focused) << run({"xdotool", "getactivewindow", "getwindowname"}).out;

  // The time sits where Qt keeps it: on the window _NET_WM_USER_TIME_WINDOW names, else the window.
  std::string holder = active;
  const std::regex named(R"(window id # (0x[0-9a-f]+))");
  std::smatch m;
  const std::string time_window = run({"xprop", "-id", active, "_NET_WM_USER_TIME_WINDOW"}).out;
  if (std::regex_search(time_window, m, named)) holder = m[1];
  EXPECT_EQ(run({"xprop", "-id", holder, "_NET_WM_USER_TIME"}).out,
            fmt::format("_NET_WM_USER_TIME(CARDINAL) = {}\n", noted->detail));

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

using test::embedded_icon;
using test::EmbeddedIcon;
using test::wait_for_icon;
using Tray = test::TrayHost;

TEST(NativeShellTray, TheIconSitsInAnXEmbedTrayAndClicksCarryItsRectangle) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  Tray tray(x);
  GuiSandbox sandbox;
  write_config(sandbox, R"({"onboarding":{"completed":true}})");
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  auto icon = wait_for_icon(x, true);
  ASSERT_TRUE(icon) << app.stderr_text();

  const std::string expected =
      fmt::format("tray click {} {} {} {}", icon->x, icon->y, icon->width, icon->height);
  for (const char* button : {"1", "3"}) {
    SCOPED_TRACE(button);
    xdotool(x, {"mousemove", std::to_string(icon->x + icon->width / 2),
                std::to_string(icon->y + icon->height / 2), "click", button});
  }
  EXPECT_EQ(wait_for_count(sandbox, expected, 2), 2u) << app.stderr_text();
  EXPECT_GE(wait_for_count(sandbox, "tray-menu show 304x548", 1), 1u);
}

TEST(NativeShellTray, AHiddenIconIsRemovedAtStartAndAnotherStartBringsItBack) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  Tray tray(x);
  GuiSandbox sandbox;
  write_config(sandbox, R"({"general":{"hideMenuBarIcon":true},"onboarding":{"completed":true}})");
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();
  // Give the tray time to embed an icon that should not be there.
  std::this_thread::sleep_for(1s);  // room for a wrong icon to embed: none is the check
  EXPECT_FALSE(embedded_icon(x));

  Subprocess second({KESTROVA_BINARY}, app_options(sandbox, x));
  EXPECT_EQ(second.wait(20s), 0);
  EXPECT_TRUE(wait_for_icon(x, true)) << app.stderr_text();
}

TEST(TrayIcon, GreyPartsFollowTheThemeAndColouredPartsKeepTheirColour) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(128, 140, 116, 200));  // spread 24: grey
  image.setPixel(1, 0, qRgba(128, 153, 128, 255));  // spread 25: a colour
  image.setPixel(2, 0, qRgba(10, 10, 10, 0));
  const QImage dark = recolor_tray_icon(image, true);
  const QImage light = recolor_tray_icon(image, false);
  EXPECT_EQ(dark.pixel(0, 0), qRgba(255, 255, 255, 200));
  EXPECT_EQ(light.pixel(0, 0), qRgba(0, 0, 0, 200));
  EXPECT_EQ(dark.pixel(1, 0), image.pixel(1, 0));
  EXPECT_EQ(light.pixel(1, 0), image.pixel(1, 0));
  EXPECT_EQ(qAlpha(dark.pixel(2, 0)), 0);
  // The program's own image is grey throughout.
  const QImage icon = create_tray_icon_handle(true);
  ASSERT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon, recolor_tray_icon(icon, true));
  EXPECT_STREQ(tray_tooltip(true), "Click to stop recording");
  EXPECT_STREQ(tray_tooltip(false), "Kestrova");
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// "x y w h viewable" of the top-level window named `name`, from xwininfo.
struct WindowInfo {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
std::optional<WindowInfo> window_named(const XvfbServer& x, const std::string& name) {
  auto r = test::run_command({"xwininfo", "-name", name}, x.env());
  if (r.exit_code != 0) return std::nullopt;
  WindowInfo info;
  std::smatch m;
  auto field = [&](const char* pattern) {
    std::regex re(pattern);
    return std::regex_search(r.out, m, re) ? std::stoi(m[1]) : 0;
  };
  std::regex id_re(R"(Window id: (0x[0-9a-f]+))");
  if (std::regex_search(r.out, m, id_re)) info.id = m[1];
  info.x = field(R"(Absolute upper-left X:\s+(-?\d+))");
  info.y = field(R"(Absolute upper-left Y:\s+(-?\d+))");
  info.width = field(R"(Width:\s+(\d+))");
  info.height = field(R"(Height:\s+(\d+))");
  info.viewable = r.out.find("IsViewable") != std::string::npos;
  return info;
}

std::optional<WindowInfo> wait_for_window(const XvfbServer& x, const std::string& name, bool viewable,
                                          std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto info = window_named(x, name);
    if ((info && info->viewable == viewable) || std::chrono::steady_clock::now() >= deadline) return info;
    std::this_thread::sleep_for(50ms);
  }
}

// Clicks where the icon is now: the panel can still move after the icon was first seen in it.
void click_icon(const XvfbServer& x, const EmbeddedIcon& seen) {
  const EmbeddedIcon icon = embedded_icon(x).value_or(seen);
  xdotool(x, {"mousemove", std::to_string(icon.x + icon.width / 2), std::to_string(icon.y + icon.height / 2),
              "click", "1"});
}

// A desktop with a window manager (activation and focus loss) and a tray, and the application in it.
class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(wm.ok());
    write_config(sandbox, R"({"onboarding":{"completed":true}})");
    start_app(app_options(sandbox, x));
  }

  void start_app(const test::SubprocessOptions& options) {
    app.emplace(std::vector<std::string>{KESTROVA_BINARY}, options);
    icon = wait_for_icon(x, true);
    ASSERT_TRUE(icon) << app->stderr_text();
  }

  XvfbServer x{1024, 768};
  test::Openbox wm{x};
  Tray tray{x};
  GuiSandbox sandbox;
  std::optional<Subprocess> app;
  std::optional<EmbeddedIcon> icon;
};

TEST_F(TrayMenu, AClickOpensTheMenuNextToTheIconAndASecondOneHidesIt) {
  click_icon(x, *icon);
  auto menu = wait_for_window(x, "Kestrova tray menu", true);
  ASSERT_TRUE(menu && menu->viewable)
      << fmt::format("{}", fmt::join(test::trace_texts(sandbox.app_trace()), "\n"));
  EXPECT_EQ(menu->width, 304);
  EXPECT_EQ(menu->height, 548);
  // Above the icon at the bottom of the screen, inside it by 8 px.
  EXPECT_LE(menu->y + menu->height, icon->y);
  EXPECT_LE(menu->x + menu->width, 1024 - 8);

  std::this_thread::sleep_for(300ms);  // past the dismissal debounce, whatever took the focus
  click_icon(x, *icon);
  ASSERT_TRUE(wait_for_window(x, "Kestrova tray menu", false)->viewable == false);
  std::this_thread::sleep_for(300ms);  // past the dismissal debounce again
  click_icon(x, *icon);
  auto again = wait_for_window(x, "Kestrova tray menu", true);
  ASSERT_TRUE(again && again->viewable);
  EXPECT_EQ(again->id, menu->id);  // the same window, reused

  // A row runs its intent and hides the menu: "History", the 16th row that acts, through the keyboard.
  for (int i = 0; i < 16; ++i) xdotool(x, {"key", "Down"});
  xdotool(x, {"key", "Return"});
  EXPECT_EQ(wait_for_count(sandbox, "dispatch history", 1), 1u) << app->stderr_text();
  EXPECT_FALSE(wait_for_window(x, "Kestrova tray menu", false)->viewable);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks the running copy to hide its icon, and waits until the question has the focus.
void ask_to_hide(const GuiSandbox& sandbox, const XvfbServer& x, std::size_t nth) {
  Subprocess second({KESTROVA_BINARY, "--intent", "hide-tray-icon"}, app_options(sandbox, x));
  ASSERT_EQ(second.wait(20s), 0);
  ASSERT_EQ(wait_for_count(sandbox, "confirmation tray-hide-confirmation open", nth), nth);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto active = test::run_command({"xdotool", "getactivewindow", "getwindowname"}, x.env());
    if (active.out == "Hide Tray Icon\n") return;
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "the question never had the focus";
}

TEST_F(TrayMenu, HidingTheIconAsksFirstAndOnlyHideIconHidesIt) {
  // Cancel (Escape), then the window manager's close: nothing changes.
  ask_to_hide(sandbox, x, 1);
  auto question = window_named(x, "Hide Tray Icon");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->width, 480);
  EXPECT_EQ(question->height, 360);
  xdotool(x, {"key", "Escape"});
  ASSERT_EQ(wait_for_count(sandbox, "confirmation tray-hide-confirmation answer false", 1), 1u);
  ask_to_hide(sandbox, x, 2);
  xdotool(x, {"key", "alt+F4"});
  ASSERT_EQ(wait_for_count(sandbox, "confirmation tray-hide-confirmation answer false", 2), 2u);
  EXPECT_TRUE(embedded_icon(x));
  EXPECT_THAT(read_text(sandbox.config_dir() / "config.json"), Not(HasSubstr(R"("hideMenuBarIcon": true)")));

  // "Hide Icon": saved through the writer, and the icon goes.
  ask_to_hide(sandbox, x, 3);
  xdotool(x, {"key", "Return"});
  ASSERT_EQ(wait_for_count(sandbox, "confirmation tray-hide-confirmation answer true", 1), 1u);
  EXPECT_FALSE(wait_for_icon(x, false));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_text(sandbox.config_dir() / "config.json").find(R"("hideMenuBarIcon": true)") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_THAT(read_text(sandbox.config_dir() / "config.json"), HasSubstr(R"("hideMenuBarIcon": true)"));
  EXPECT_FALSE(window_named(x, "Hide Tray Icon") && window_named(x, "Hide Tray Icon")->viewable);

  // Starting the application again brings it back.
  Subprocess second({KESTROVA_BINARY}, app_options(sandbox, x));
  EXPECT_EQ(second.wait(20s), 0);
  EXPECT_TRUE(wait_for_icon(x, true));
}

// A newer release on a loopback server: once its package is downloaded, the menu opens with the update
// row first, and that row opens the about page.
class TrayMenuWithUpdate : public TrayMenu {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(wm.ok());
    write_config(sandbox, R"({"onboarding":{"completed":true}})");
    ASSERT_TRUE(server_port) << "the release server did not start";
    const std::string base = fmt::format("https://127.0.0.1:{}", *server_port);
    const std::string package = "#!/bin/sh\nexit 0\n";
    const std::string name = "kestrova-1.0.8-linux-x64.run";
    const Json release = {
        {"tag_name", "v1.0.8"},
        {"body", "<p>Faster</p>"},
        {"assets", Json::array({{{"name", "latest.yml"}, {"browser_download_url", base + "/dl/latest.yml"}},
                                {{"name", name}, {"browser_download_url", base + "/dl/pkg"}}})}};
    platform::Sha512 digest;
    digest.update(platform::as_bytes(package));
    publish("repos/Vandrelle/Kestrova/releases/latest", release.dump());
    publish("dl/pkg", package);
    publish("dl/latest.yml",
            fmt::format("version: 1.0.8\nfiles:\n  - url: {}\n    sha512: {}\n    size: {}\n", name,
                        platform::base64_encode(digest.finish()), package.size()));
    test::SubprocessOptions options = app_options(sandbox, x);
    options.env["KESTROVA_RELEASE_API_BASE"] = base;
    options.env["KESTROVA_RELEASE_CA_FILE"] = (server_dir.path() / "ca.pem").string();
    start_app(options);
    downloaded = sandbox.root() / "xdg-cache" / "kestrova" / "updates" / name;
  }

  void publish(const std::string& path, const std::string& bytes) {
    const auto file = server_dir.path() / "www" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  test::TempDir server_dir;
  Subprocess server{
      {"/usr/bin/python3", KESTROVA_UPDATE_SCRIPTS "/release_server.py", server_dir.path().string()}};
  std::optional<std::string> server_port = server.read_line(60s);
  std::filesystem::path downloaded;
};

TEST_F(TrayMenuWithUpdate, AReadyUpdateIsTheFirstRowAndOpensAbout) {
  // The first check runs 3 s after start-up; the package is small.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(downloaded) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::filesystem::exists(downloaded))
      << fmt::format("{}", fmt::join(test::trace_texts(sandbox.app_trace()), "\n"));
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "update", "ready"))  // the main thread heard of it
      << fmt::format("{}", fmt::join(test::trace_texts(sandbox.app_trace()), "\n"));
  click_icon(x, *icon);
  auto menu = wait_for_window(x, "Kestrova tray menu", true);
  ASSERT_TRUE(menu && menu->viewable)
      << fmt::format("{}", fmt::join(test::trace_texts(sandbox.app_trace()), "\n"));
  EXPECT_GT(menu->height, 548);  // taller than the menu without the update row
  xdotool(x, {"key", "Down"});
  xdotool(x, {"key", "Return"});
  EXPECT_EQ(wait_for_count(sandbox, "dispatch open-about", 1), 1u) << app->stderr_text();
}

}  // namespace
}  // namespace kestrova
