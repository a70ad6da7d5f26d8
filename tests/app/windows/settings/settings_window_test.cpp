// The settings and onboarding windows in a real application on a private Xvfb with openbox, driven with
// xdotool: one window whatever page is asked for, the search, the rows storing through the change path
// (counted at the shell's seams), the shortcut recorder with real key presses and releases, the storage
// page, the About page following the update status, and the onboarding's steps and shortcut rows.

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/settings/setting_change.h"
#include "app/settings/settings_pages.h"
#include "app/shell/default_shell_services.h"
#include "app/shell/update_service.h"
#include "app/system/mic_level.h"
#include "app/theme/theme.h"
#include "app/theme/theme_kit.h"
#include "app/ui/title_bar.h"
#include "support/fake_daemon.h"
#include "support/openbox.h"
#include "support/pulse_server.h"
#include "support/qt_app.h"
#include "support/screen_pixels.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;

std::size_t page_index(std::string_view slug) {
  return settings_page_for_slug(slug).value();
}

class SettingsWorld {
 public:
  explicit SettingsWorld(const std::function<void(SettingsConfig&)>& seed = {}) : x_(1920, 1080), wm_(x_) {
    if (!x_.ok() || !wm_.ok()) return;
    x_.export_env();
    config_ = dir_.path() / "config";
    ::setenv("KESTROVA_CONFIG_DIR", config_.c_str(), 1);
    app_ = test::make_qt_app<QApplication>("xcb");
    context_.app = app_.get();
    context_.services = default_shell_services();
    context_.services.refresh_tray_menu = [this](AppContext&) { ++tray_refreshes; };
    context_.services.bind_keys = [this](AppContext&) { ++key_rebinds; };
    context_.services.reposition_capture_preview = [this](AppContext&) { ++preview_moves; };
    auto loaded = load_settings();
    if (!loaded) return;
    context_.state.settings = *loaded;
    if (seed) update_settings(context_.state.settings, seed);
    ok_ = true;
  }
  ~SettingsWorld() {
    if (ok_) flush_settings(context_.state.settings);
    ::unsetenv("KESTROVA_CONFIG_DIR");
  }

  [[nodiscard]] bool ok() const { return ok_; }
  AppContext& context() { return context_; }
  SettingsConfig settings() { return settings_snapshot(context_.state.settings); }
  QWidget* window() { return context_.windows.get(shown_); }
  void open(std::string_view slug) {
    shown_ = WindowKind::Settings;
    context_.services.open_settings(context_, page_index(slug));
  }
  void open_onboarding() {
    shown_ = WindowKind::Onboarding;
    context_.services.open_onboarding(context_);
  }
  template <class T = QWidget>
  T* find(const std::string& name) {
    QWidget* w = window();
    return w ? w->findChild<T*>(QString::fromStdString(name)) : nullptr;
  }
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_command(args, x_.env()).exit_code == 0;
  }
  // How many windows of this process the X server shows.
  int visible_windows() {
    const auto found = test::run_command(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(::getpid())}, x_.env());
    return static_cast<int>(std::count(found.out.begin(), found.out.end(), '\n'));
  }
  // A real pointer click at the centre of `widget`.
  bool click(QWidget* widget) {
    if (widget == nullptr) return false;
    if (auto* body = find<QScrollArea>("settings-content-body"); body && body->isAncestorOf(widget)) {
      body->ensureWidgetVisible(widget);
      QApplication::processEvents();
    }
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  bool wait_active() {
    return pump_until([&] { return window() && window()->isActiveWindow(); }, 20s);
  }
  // Handles the events an xdotool call made (xdotool syncs before it exits, so one round trip with the
  // server brings them all), then gives what they might wrongly set off 300 ms: the callers check nothing
  // followed.
  void settle() {
    QApplication::sync();
    test::pump_for(300ms);
  }

  int tray_refreshes = 0;
  int key_rebinds = 0;
  int preview_moves = 0;

 private:
  test::XvfbServer x_;
  test::Openbox wm_;
  test::TempDir dir_;
  fs::path config_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  WindowKind shown_ = WindowKind::Settings;  // the window `find` looks in
  bool ok_ = false;
};

TEST(SettingsWindowRoad, OneWindowSwitchesPagesAndSearches) {
  SettingsWorld world;
  ASSERT_TRUE(world.ok());
  world.open("general");
  ASSERT_NE(world.find("settings-page-general"), nullptr);
  ASSERT_TRUE(world.wait_active());
  QWidget* first = world.window();
  EXPECT_EQ(first->size(), QSize(880, 700));

  // A second open of another page switches the one window.
  world.open("cloud");
  EXPECT_EQ(world.window(), first);
  EXPECT_NE(world.find("settings-page-cloud"), nullptr);
  EXPECT_EQ(world.visible_windows(), 1);

  // F alone types nowhere; Ctrl+F focuses the search.
  auto* search = world.find<QLineEdit>("settings-search");
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(world.xdotool({"key", "f"}));
  world.settle();
  EXPECT_FALSE(search->hasFocus());
  ASSERT_TRUE(world.xdotool({"key", "ctrl+f"}));
  ASSERT_TRUE(pump_until([&] { return search->hasFocus(); }));

  ASSERT_TRUE(world.xdotool({"type", "dark mode"}));
  ASSERT_TRUE(pump_until([&] { return search->text() == "dark mode"; }));
  auto* count = world.find<QLabel>("settings-search-count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "1 result");
  EXPECT_NE(world.find<QComboBox>("appearance.mode-select"), nullptr);

  // No item is selected while searching; the results replace the page.
  EXPECT_EQ(world.find("settings-page-cloud"), nullptr);

  // Narrowing to nothing and widening again shows the row once more.
  ASSERT_TRUE(world.xdotool({"type", "x"}));
  ASSERT_TRUE(pump_until([&] { return search->text() == "dark modex"; }));
  EXPECT_TRUE(world.find<QLabel>("settings-search-empty")->isVisibleTo(world.window()));
  EXPECT_FALSE(world.find<QLabel>("settings-search-count")->isVisibleTo(world.window()));
  ASSERT_TRUE(world.xdotool({"key", "BackSpace"}));
  ASSERT_TRUE(pump_until([&] { return search->text() == "dark mode"; }));
  EXPECT_TRUE(world.find<QComboBox>("appearance.mode-select")->isVisibleTo(world.window()));
  EXPECT_EQ(world.find<QLabel>("settings-search-count")->text(), "1 result");

  ASSERT_TRUE(world.xdotool({"key", "ctrl+a", "BackSpace"}));
  ASSERT_TRUE(world.xdotool({"type", "xyz"}));
  ASSERT_TRUE(pump_until([&] { return search->text() == "xyz"; }));
  auto* empty = world.find<QLabel>("settings-search-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisibleTo(world.window()));
  EXPECT_EQ(empty->text(), "No settings found for \"xyz\"");

  // A navigation click empties the search and shows that page.
  ASSERT_TRUE(world.click(world.find("settings-nav-storage")));
  ASSERT_TRUE(pump_until([&] { return world.find("settings-page-storage") != nullptr; }));
  EXPECT_TRUE(search->text().isEmpty());
}

TEST(SettingsWindowRoad, RowsStoreTheirValuesAndTheShellFollows) {
  SettingsWorld world([](SettingsConfig& s) {
    s.history.enabled = true;
    s.cloud.active_provider = "rest";
    s.cloud.rest.headers = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  });
  ASSERT_TRUE(world.ok());
  world.open("general");

  // A slider between steps stores the nearest step; an unrelated change only refreshes the tray.
  auto* slider = world.find<QSlider>("general.historyMaxItems-slider");
  ASSERT_NE(slider, nullptr);
  slider->setValue(37);
  EXPECT_EQ(world.settings().history.max_items, 40);
  EXPECT_EQ(world.find<QLabel>("general.historyMaxItems-value")->text(), "40");
  EXPECT_EQ(world.tray_refreshes, 1);
  EXPECT_EQ(world.key_rebinds, 0);
  EXPECT_EQ(world.preview_moves, 0);

  // The corner moves an open preview.
  auto* corner = world.find<QComboBox>("general.previewCorner-select");
  ASSERT_NE(corner, nullptr);
  const int top_left = corner->findData("top-left");
  ASSERT_GE(top_left, 0);
  corner->setCurrentIndex(top_left);
  emit corner->activated(top_left);
  EXPECT_EQ(world.settings().preview.corner, "top-left");
  EXPECT_EQ(world.preview_moves, 1);

  // The theme select lists every theme and stores the id, not the label.
  world.open("appearance");
  auto* theme = world.find<QComboBox>("appearance.theme-select");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->count(), 13);
  const int nord = theme->findData("nord");
  ASSERT_GE(nord, 0);
  emit theme->activated(nord);
  EXPECT_EQ(world.settings().appearance.theme, "nord");
  // The theme change rebuilt the page; its select shows the stored theme.
  ASSERT_NE(world.find<QComboBox>("appearance.theme-select"), nullptr);
  EXPECT_EQ(world.find<QComboBox>("appearance.theme-select")->currentData().toString(), "nord");

  // Removing header 0 of 3 keeps 1 and 2 in order, in the store and in the fields.
  world.open("cloud");
  ASSERT_TRUE(world.wait_active());
  auto* add = world.find<QPushButton>("rest-header-add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "Add header");  // the plus is the icon, not typed
  EXPECT_FALSE(add->icon().isNull());
  ASSERT_TRUE(world.click(world.find("rest-header-remove-0")));
  ASSERT_TRUE(pump_until([&] { return world.settings().cloud.rest.headers.size() == 2; }));
  EXPECT_EQ(world.settings().cloud.rest.headers, (std::vector<RestHeader>{{"B", "2"}, {"C", "3"}}));
  EXPECT_EQ(world.find<QLineEdit>("cloud.rest.headers.0.key")->text(), "B");
  EXPECT_EQ(world.find<QLineEdit>("cloud.rest.headers.1.value")->text(), "3");
  EXPECT_EQ(world.find("cloud.rest.headers.2.key"), nullptr);

  // Incomplete cloud settings: the test cannot start.
  auto* test_button = world.find<QAbstractButton>("cloud.testConnection-test");
  ASSERT_NE(test_button, nullptr);
  EXPECT_FALSE(test_button->isEnabled());

  // Typing into a text row stores each change.
  auto* url = world.find<QLineEdit>("cloud.rest.url");
  ASSERT_NE(url, nullptr);
  ASSERT_TRUE(world.click(url));
  ASSERT_TRUE(world.xdotool({"type", "http://x"}));
  EXPECT_TRUE(pump_until([&] { return world.settings().cloud.rest.url == "http://x"; }));
  EXPECT_EQ(world.key_rebinds, 0);
}

// The pixel the window shows at `at` inside `part`, read back from the whole window's rendering.
QColor shown_pixel(QWidget* window, QWidget* part, QPoint at) {
  const QImage image = window->grab().toImage();
  const double ratio = image.devicePixelRatio();
  const QPoint in_window = part->mapTo(window, at);
  return image.pixelColor(
      QPoint(static_cast<int>(in_window.x() * ratio), static_cast<int>(in_window.y() * ratio)));
}

bool near_color(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

// Both caption strips take the light palette, whether the window opens under it or the mode changes while
// the window is open.
TEST(SettingsWindowRoad, CaptionStripsFollowTheLightTheme) {
  for (const bool switch_while_open : {false, true}) {
    SCOPED_TRACE(switch_while_open ? "switched while open" : "opened under light");
    SettingsWorld world([&](SettingsConfig& s) { s.appearance.mode = switch_while_open ? "dark" : "light"; });
    ASSERT_TRUE(world.ok());
    apply_theme(switch_while_open ? ThemeMode::Dark : ThemeMode::Light, "default");
    world.open("appearance");
    ASSERT_TRUE(world.wait_active());
    if (switch_while_open) {
      auto* mode = world.find<QComboBox>("appearance.mode-select");
      ASSERT_NE(mode, nullptr);
      const int light = mode->findData("light");
      ASSERT_GE(light, 0);
      emit mode->activated(light);
      ASSERT_EQ(current_theme_mode(), ThemeMode::Light);
    }
    world.settle();
    const ThemePalette p = current_theme_palette();
    auto* content = world.find("content-title-drag-strip");
    auto* sidebar = world.find("settings-title-drag-strip");
    ASSERT_NE(content, nullptr);
    ASSERT_NE(sidebar, nullptr);
    const QColor content_shown = shown_pixel(world.window(), content, {8, 20});
    const QColor sidebar_shown = shown_pixel(world.window(), sidebar, {sidebar->width() - 8, 20});
    EXPECT_TRUE(near_color(content_shown, p[21])) << content_shown.name().toStdString();
    EXPECT_TRUE(near_color(sidebar_shown, p[3])) << sidebar_shown.name().toStdString();
    // The window buttons draw in the light theme's ink, not the dark one's.
    auto* close = world.find<WindowControlButton>("win-close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->current_glyph_color(), current_kit_theme()->foreground);
    apply_theme(ThemeMode::Dark, "default");
  }
}

TEST(SettingsWindowRoad, ShortcutsAreRecordedFromRealKeys) {
  SettingsWorld world([](SettingsConfig& s) {
    s.shortcuts.screenshot.area = "ctrl+shift+1";
    s.shortcuts.screenshot.window = "ctrl+shift+2";
    s.shortcuts.editor.pen = "b";
  });
  ASSERT_TRUE(world.ok());
  world.open("shortcuts");
  ASSERT_TRUE(world.wait_active());
  auto button = [&](std::string_view key) {
    return world.find<QAbstractButton>(fmt::format("{}-shortcut", key));
  };
  const std::string area = "shortcuts.screenshot.area";
  const std::string window = "shortcuts.screenshot.window";
  const std::string pen = "shortcuts.editor.pen";
  ASSERT_NE(button(area), nullptr);
  EXPECT_EQ(button(pen)->text(), "B");

  // A global row waits for the release; a lone modifier records nothing.
  ASSERT_TRUE(world.click(button(area)));
  ASSERT_TRUE(pump_until([&] { return button(area)->text() == "Press keys..."; }));
  ASSERT_TRUE(world.xdotool({"key", "shift"}));
  world.settle();
  EXPECT_EQ(world.settings().shortcuts.screenshot.area, "ctrl+shift+1");
  ASSERT_TRUE(world.xdotool({"keydown", "ctrl", "keydown", "shift", "keydown", "s"}));
  world.settle();
  EXPECT_EQ(world.settings().shortcuts.screenshot.area, "ctrl+shift+1");
  ASSERT_TRUE(world.xdotool({"keyup", "s", "keyup", "shift", "keyup", "ctrl"}));
  ASSERT_TRUE(pump_until([&] { return world.settings().shortcuts.screenshot.area != "ctrl+shift+1"; }));
  const std::string recorded = world.settings().shortcuts.screenshot.area;
  EXPECT_EQ(world.key_rebinds, 1);
  EXPECT_EQ(button(area)->text().toStdString(), "Ctrl Shift S");

  // Recording moves from one row to the next; the first keeps its value. Ctrl+F is recorded, no search.
  ASSERT_TRUE(world.click(button(area)));
  ASSERT_TRUE(pump_until([&] { return button(area)->text() == "Press keys..."; }));
  ASSERT_TRUE(world.click(button(window)));
  ASSERT_TRUE(pump_until([&] { return button(window)->text() == "Press keys..."; }));
  EXPECT_NE(button(area)->text(), "Press keys...");
  ASSERT_TRUE(world.xdotool({"key", "ctrl+f"}));
  ASSERT_TRUE(pump_until([&] { return world.settings().shortcuts.screenshot.window != "ctrl+shift+2"; }));
  EXPECT_EQ(button(window)->text().toStdString(), "Ctrl F");
  EXPECT_FALSE(world.find<QLineEdit>("settings-search")->hasFocus());
  EXPECT_EQ(world.settings().shortcuts.screenshot.area, recorded);

  // Escape keeps; Backspace clears and the clear button goes.
  ASSERT_TRUE(world.click(button(area)));
  ASSERT_TRUE(pump_until([&] { return button(area)->text() == "Press keys..."; }));
  ASSERT_TRUE(world.xdotool({"key", "Escape"}));
  ASSERT_TRUE(pump_until([&] { return button(area)->text() == "Ctrl Shift S"; }));
  EXPECT_EQ(world.settings().shortcuts.screenshot.area, recorded);
  ASSERT_NE(world.find(area + "-clear"), nullptr);
  ASSERT_TRUE(world.click(button(area)));
  ASSERT_TRUE(pump_until([&] { return button(area)->text() == "Press keys..."; }));
  ASSERT_TRUE(world.xdotool({"key", "BackSpace"}));
  ASSERT_TRUE(pump_until([&] { return world.settings().shortcuts.screenshot.area.empty(); }));
  EXPECT_EQ(button(area)->text(), "Record shortcut");
  EXPECT_EQ(world.find(area + "-clear"), nullptr);

  // An in-app row takes a plain key at once.
  const int rebinds = world.key_rebinds;
  ASSERT_TRUE(world.click(button(pen)));
  ASSERT_TRUE(pump_until([&] { return button(pen)->text() == "Press key..."; }));
  ASSERT_TRUE(world.xdotool({"keydown", "p"}));
  ASSERT_TRUE(pump_until([&] { return world.settings().shortcuts.editor.pen == "p"; }));
  ASSERT_TRUE(world.xdotool({"keyup", "p"}));
  EXPECT_EQ(button(pen)->text(), "P");
  EXPECT_EQ(world.key_rebinds, rebinds + 1);

  // The same key again leaves the key bindings alone.
  ASSERT_TRUE(world.click(button(pen)));
  ASSERT_TRUE(pump_until([&] { return button(pen)->text() == "Press key..."; }));
  ASSERT_TRUE(world.xdotool({"key", "p"}));
  ASSERT_TRUE(pump_until([&] { return button(pen)->text() == "P"; }));
  EXPECT_EQ(world.key_rebinds, rebinds + 1);
}

TEST(SettingsWindowRoad, StoragePageNamesAndFolders) {
  SettingsWorld world([](SettingsConfig& s) { s.storage.naming_pattern = "%type"; });
  ASSERT_TRUE(world.ok());
  world.open("storage");
  ASSERT_TRUE(world.wait_active());

  // An empty folder is the default location, without a reset.
  auto* path = world.find<QLabel>("storage.screenshotsPath-path");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text(), "Default location");
  EXPECT_EQ(world.find("storage.screenshotsPath-reset"), nullptr);

  // Resting on the help button shows the tokens under their heading, each token in a chip.
  auto* help = world.find("naming-pattern-help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->size(), QSize(28, 28));
  const QPoint over = help->mapToGlobal(help->rect().center());
  ASSERT_TRUE(world.xdotool({"mousemove", "--sync", std::to_string(over.x()), std::to_string(over.y())}));
  QLabel* tip = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->inherits("QTipLabel") && w->isVisible()) tip = static_cast<QLabel*>(w);
        }
        return tip != nullptr;
      },
      10s));
  EXPECT_TRUE(tip->text().contains("Available tokens:"));
  EXPECT_TRUE(tip->text().contains("Full year ("));
  QApplication::sync();
  test::pump_for(200ms);
  // Seven chips on the track colour.
  EXPECT_GT(test::shown_pixels_near(*tip, tip->rect(), current_theme_palette()[20], 2), 7 * 40);

  // A token chip appends its token; the field follows at once.
  ASSERT_TRUE(world.click(world.find("naming-pattern-help")));
  ASSERT_TRUE(pump_until([&] { return world.find("naming-token-%S") != nullptr; }));
  ASSERT_TRUE(world.click(world.find("naming-token-%S")));
  ASSERT_TRUE(pump_until([&] { return world.settings().storage.naming_pattern == "%type%S"; }));
  EXPECT_EQ(world.find<QLineEdit>("storage.namingPattern")->text(), "%type%S");

  // Reset brings the default back; its preview is the name a screenshot would get in that second.
  auto date_name = [] { return test::run_command({"date", "+Screenshot %Y-%m-%d at %H.%M.%S.png"}).out; };
  const std::string before = date_name();
  ASSERT_TRUE(world.click(world.find("naming-pattern-reset")));
  ASSERT_TRUE(
      pump_until([&] { return world.settings().storage.naming_pattern == "%type %Y-%m-%d at %H.%M.%S"; }));
  const std::string after = date_name();
  auto* preview = world.find<QLabel>("naming-pattern-preview");
  ASSERT_NE(preview, nullptr);
  const std::string shown = preview->text().toStdString() + "\n";
  EXPECT_TRUE(shown == before || shown == after) << shown << " vs " << before;
  EXPECT_FALSE(world.find<QLabel>("naming-pattern-error")->isVisible());

  // One folder dialog at a time (the dialog is modal, so the second browse is pressed from code).
  auto dialog = [&]() -> QFileDialog* {
    const auto open = world.window()->findChildren<QFileDialog*>();
    return open.size() == 1 ? open.first() : nullptr;
  };
  auto choose = [&](const fs::path& folder) {
    QFileDialog* shown = dialog();
    ASSERT_NE(shown, nullptr);
    // A folder the dialog can enter is chosen by being in it; one it cannot is typed.
    const QString name = QFile::decodeName(QByteArray::fromStdString(folder.string()));
    if (QDir(name).exists()) {
      shown->setDirectory(name);
    } else {
      shown->setDirectory(QString::fromStdString(folder.parent_path().string()));
      shown->selectFile(name);
    }
    static_cast<QDialog*>(shown)->done(QDialog::Accepted);
    ASSERT_TRUE(pump_until([&] { return world.window()->findChildren<QFileDialog*>().isEmpty(); }));
  };
  const fs::path root = fs::path(std::getenv("KESTROVA_CONFIG_DIR")).parent_path();
  const fs::path good = root / "shots";
  const fs::path bad = root / std::string("bad\xff\xfename");
  fs::create_directories(good);
  fs::create_directories(bad);
  ASSERT_TRUE(world.click(world.find("storage.screenshotsPath-browse")));
  ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
  world.find<QAbstractButton>("storage.recordingsPath-browse")->click();
  world.settle();
  EXPECT_EQ(world.window()->findChildren<QFileDialog*>().size(), 1);
  choose(good);
  ASSERT_TRUE(pump_until([&] { return world.settings().storage.screenshots_path == good.string(); }))
      << world.settings().storage.screenshots_path;
  ASSERT_NE(world.find("storage.screenshotsPath-reset"), nullptr);

  // A reset while the dialog is open drops the folder chosen afterwards.
  world.find<QAbstractButton>("storage.screenshotsPath-browse")->click();
  ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
  world.find<QAbstractButton>("storage.screenshotsPath-reset")->click();
  EXPECT_EQ(world.settings().storage.screenshots_path, "");
  choose(good);
  world.settle();
  EXPECT_EQ(world.settings().storage.screenshots_path, "");

  // A folder whose name is not UTF-8 is refused with a message; nothing is stored.
  world.find<QAbstractButton>("storage.recordingsPath-browse")->click();
  ASSERT_TRUE(pump_until([&] { return dialog() != nullptr; }));
  choose(bad);
  ASSERT_TRUE(pump_until([&] { return world.find<QLabel>("storage.recordingsPath-error") != nullptr; }));
  EXPECT_EQ(world.settings().storage.recordings_path, "");
}

TEST(SettingsWindowRoad, ConnectionTestUsesTheSettingsOfTheClickAndReturnsToIdle) {
  test::TempDir store;
  test::Subprocess server({"/usr/bin/python3", KESTROVA_CLOUD_SCRIPTS "/cloud_servers.py", "s3", "AKIDWINDOW",
                           "window-secret", store.path().string()});
  const auto port = server.read_line(30s);
  ASSERT_TRUE(port.has_value());
  SettingsWorld world([&](SettingsConfig& s) {
    s.cloud.active_provider = "s3";
    s.cloud.s3.endpoint = fmt::format("http://127.0.0.1:{}", *port);
    s.cloud.s3.bucket = "media";
    s.cloud.s3.access_key_id = "AKIDWINDOW";
    s.cloud.s3.secret_access_key = "window-secret";
  });
  ASSERT_TRUE(world.ok());
  world.open("cloud");
  ASSERT_TRUE(world.wait_active());
  auto* button = world.find<QAbstractButton>("cloud.testConnection-test");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  ASSERT_TRUE(world.click(button));
  // A bucket that would fail, stored after the click, does not reach this test.
  update_settings(world.context().state.settings,
                  [](SettingsConfig& s) { s.cloud.s3.bucket = "status-304"; });
  ASSERT_TRUE(pump_until([&] { return world.find<QLabel>("cloud.testConnection-message") != nullptr; }, 30s));
  EXPECT_EQ(world.find<QLabel>("cloud.testConnection-message")->text(), "Connection successful!");
  // The button shows the green check before its label.
  QApplication::sync();
  test::pump_for(100ms);
  QWidget* tested = world.find("cloud.testConnection-test");  // the page was built again
  ASSERT_NE(tested, nullptr);
  EXPECT_GT(test::shown_pixels_near(*tested, tested->rect(), QColor("#22c55e"), 24), 20);
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return world.find<QLabel>("cloud.testConnection-message") == nullptr; }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 2500ms);
  EXPECT_TRUE(world.find<QAbstractButton>("cloud.testConnection-test")->isEnabled());
  server.close_stdin();
  (void)server.wait();
}

TEST(SettingsWindowRoad, DevicesPageTalksToTheDaemonOffTheMainThread) {
  SettingsWorld world([](SettingsConfig& s) {
    s.recording.selected_mic_id = "gone";
    s.recording.selected_mic_name = "Old USB mic";
  });
  ASSERT_TRUE(world.ok());
  // The listing sleeps 10 s: the window stays live meanwhile.
  test::FakeDaemonScript script;
  script.method("media-devices.list",
                {.latency_ms = 10'000,
                 .result = Json{{"microphones", Json::array({{{"id", "m1"}, {"label", "Desk"}}})},
                                {"cameras", Json::array()}}});
  script.method("media-devices.startMicTest", {.result = nullptr});
  script.method("media-devices.stopMicTest", {.result = nullptr});
  const fs::path daemon_dir = fs::path(std::getenv("KESTROVA_CONFIG_DIR")).parent_path();
  script.install_here(daemon_dir, FAKE_DAEMON_PATH);
  world.context().state.daemon = DaemonClient::create(daemon_command());
  ASSERT_TRUE(world.context().state.daemon->spawn());

  world.open("devices");
  ASSERT_TRUE(world.wait_active());
  auto* mic = world.find<QComboBox>("devices-microphone");
  ASSERT_NE(mic, nullptr);
  // Before the list: the default and the stored device, unavailable.
  ASSERT_EQ(mic->count(), 2);
  EXPECT_EQ(mic->itemText(0), "System Default");
  EXPECT_EQ(mic->itemText(1), "Old USB mic (unavailable)");
  EXPECT_EQ(mic->currentIndex(), 1);

  // While the daemon sleeps, a click is handled and the window paints.
  ASSERT_TRUE(world.click(world.find("settings-nav-general")));
  ASSERT_TRUE(pump_until([&] { return world.find("settings-page-general") != nullptr; }, 5s));
  world.open("devices");
  ASSERT_TRUE(pump_until([&] { return world.find<QComboBox>("devices-microphone")->count() == 3; }, 30s));
  EXPECT_EQ(world.find<QComboBox>("devices-microphone")->itemText(1), "Desk");

  // The test starts with the chosen device (none here) and stops on the next click.
  update_settings(world.context().state.settings, [](SettingsConfig& s) {
    s.recording.selected_mic_id.reset();
    s.recording.selected_mic_name.reset();
  });
  world.open("general");
  world.open("devices");
  ASSERT_TRUE(world.click(world.find("devices-mic-test")));
  ASSERT_TRUE(
      pump_until([&] { return world.find<QAbstractButton>("devices-mic-test")->text() == "Stop Test"; }));
  ASSERT_TRUE(world.click(world.find("devices-mic-test")));
  ASSERT_TRUE(
      pump_until([&] { return world.find<QAbstractButton>("devices-mic-test")->text() == "Mic Test"; }));
  ASSERT_TRUE(pump_until([&] {
    const auto log = test::read_fake_daemon_log(daemon_dir);
    return std::count_if(log.begin(), log.end(), [](const auto& r) { return r.method == "stopMicTest"; }) ==
           1;
  }));
  std::vector<std::pair<std::string, Json>> tests;
  for (const auto& request : test::read_fake_daemon_log(daemon_dir)) {
    if (request.method.ends_with("MicTest")) tests.emplace_back(request.method, request.params);
  }
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].first, "startMicTest");
  EXPECT_EQ(tests[0].second, Json::object());
  EXPECT_EQ(tests[1].first, "stopMicTest");
  world.context().state.daemon->shutdown();
}

TEST(SettingsWindowRoad, MicrophoneTestHearsTheRealDaemonsSineSource) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  SettingsWorld world;
  ASSERT_TRUE(world.ok());
  // The daemon child inherits the server's address; its default source is the 440 Hz sine.
  for (const auto& [name, value] : pulse.env()) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  world.context().state.daemon = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  ASSERT_TRUE(world.context().state.daemon->spawn());
  world.open("devices");
  ASSERT_TRUE(world.wait_active());
  // The page is built again when the daemon's list arrives; the click goes to the page that stays.
  ASSERT_TRUE(pump_until([&] { return world.find<QComboBox>("devices-microphone")->count() > 1; }, 30s));
  ASSERT_TRUE(world.click(world.find("devices-mic-test")));
  ASSERT_TRUE(
      pump_until([&] { return world.find<QAbstractButton>("devices-mic-test")->text() == "Stop Test"; }));
  ASSERT_TRUE(pump_until([&] { return mic_level() > 0.0f; }, 30s));
  ASSERT_TRUE(pump_until([&] { return world.find("devices-mic-level")->property("lit").toInt() > 0; }, 10s));

  // Closed and opened again while the test runs: the new window's meter still follows the microphone.
  world.window()->close();
  ASSERT_TRUE(pump_until([&] { return world.window() == nullptr; }));
  reset_mic_level();
  world.open("devices");
  ASSERT_TRUE(world.wait_active());
  ASSERT_TRUE(
      pump_until([&] { return world.find<QAbstractButton>("devices-mic-test")->text() == "Stop Test"; }));
  ASSERT_TRUE(pump_until([&] { return world.find("devices-mic-level")->property("lit").toInt() > 0; }, 10s));
  ASSERT_TRUE(world.click(world.find("devices-mic-test")));
  ASSERT_TRUE(
      pump_until([&] { return world.find<QAbstractButton>("devices-mic-test")->text() == "Mic Test"; }));
  EXPECT_FALSE(mic_test_running());
  world.context().state.daemon->shutdown();
}

TEST(SettingsWindowRoad, AboutPageFollowsTheUpdateStatus) {
  SettingsWorld world;
  ASSERT_TRUE(world.ok());
  AppContext& context = world.context();
  int checks = 0, downloads = 0, installs = 0;
  std::vector<std::string> opened;
  context.services.check_for_updates = [&](AppContext& c) {
    ++checks;
    (void)c.updates->begin_check();
  };
  context.services.download_update = [&](AppContext&) { ++downloads; };
  context.services.install_update = [&](AppContext&) { ++installs; };
  context.services.open_url = [&](AppContext&, std::string url) { opened.push_back(std::move(url)); };
  world.open("about");
  ASSERT_TRUE(world.wait_active());
  EXPECT_EQ(world.find<QLabel>("about-version")->text(), "Version 1.0.7");

  // "Check" starts a check; the page shows it running at once.
  ASSERT_TRUE(world.click(world.find("about-check-updates")));
  ASSERT_TRUE(pump_until([&] { return world.find("about-update-spinner") != nullptr; }));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(world.find("about-check-updates"), nullptr);

  using namespace update_status;
  struct Case {
    UpdateStatus status;
    std::string text;
    bool check, spinner;
    std::string action;  // the one action button, if any
  };
  AvailableUpdate bare;
  bare.version = "1.0.8";
  bare.notes = "";
  const Case cases[] = {
      {Idle{}, "Check for updates", true, false, ""},
      {Checking{}, "Checking for updates...", false, true, ""},
      {UpToDate{}, "You are up to date", true, false, ""},
      {Available{bare}, "Update available", false, false, "about-download-update"},
      {Downloading{"1.0.8", std::nullopt, 0.426f}, "Downloading update...", false, true, ""},
      {Ready{"1.0.8", "/nowhere/pkg.run", "First\r\n\nThird"}, "Update ready to install", false, false,
       "about-install-update"},
      {Failed{"HTTP status 500"}, "Update check failed", true, false, ""},
      {Unavailable{}, "Automatic updates are not available for this installation", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    context.updates->set(c.status);
    notify_update_listeners(context);
    QApplication::processEvents();
    ASSERT_NE(world.find<QLabel>("about-update-status"), nullptr);
    EXPECT_EQ(world.find<QLabel>("about-update-status")->text().toStdString(), c.text);
    EXPECT_EQ(world.find("about-check-updates") != nullptr, c.check);
    EXPECT_EQ(world.find("about-update-spinner") != nullptr, c.spinner);
    for (const char* action : {"about-download-update", "about-install-update"})
      EXPECT_EQ(world.find(action) != nullptr, c.action == action) << action;
    if (!c.action.empty()) {
      ASSERT_TRUE(world.click(world.find(c.action)));
      ASSERT_TRUE(pump_until([&] { return downloads + installs > 0; }));
      downloads = installs = 0;
    }
  }
  EXPECT_EQ(world.find<QLabel>("about-update-error"), nullptr);

  // The bar is filled to the fraction; the percent is rounded.
  context.updates->set(Downloading{"1.0.8", std::nullopt, 0.426f});
  notify_update_listeners(context);
  QWidget* bar = world.find("about-update-progress");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(pump_until([&] { return bar->width() > 100; }));
  EXPECT_NEAR(world.find("about-update-progress-fill")->width(), bar->width() * 0.426, 1.0);
  EXPECT_EQ(world.find<QLabel>("about-update-percent")->text(), "43%");

  // Notes: one line each, a blank one kept at full height; none: no "What's New:".
  auto whats_new = [&] {
    for (QLabel* label : world.window()->findChildren<QLabel*>())
      if (label->text() == "What's New:") return true;
    return false;
  };
  context.updates->set(Available{bare});
  notify_update_listeners(context);
  ASSERT_NE(world.find("about-update-card"), nullptr);
  EXPECT_FALSE(whats_new());
  context.updates->set(Ready{"1.0.8", "/nowhere/pkg.run", "First\r\n\nThird"});
  notify_update_listeners(context);
  EXPECT_TRUE(whats_new());
  EXPECT_EQ(world.find<QLabel>("about-update-version")->text(), "Version 1.0.8 is available");
  auto* notes = world.find("about-release-notes");
  ASSERT_NE(notes, nullptr);
  const QList<QLabel*> lines = notes->findChildren<QLabel*>();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0]->text(), "First");
  EXPECT_EQ(lines[1]->text(), QString(QChar(0x00A0)));
  EXPECT_EQ(lines[1]->sizeHint().height(), lines[0]->sizeHint().height());

  context.updates->set(Failed{"HTTP status 500"});
  notify_update_listeners(context);
  ASSERT_NE(world.find<QLabel>("about-update-error"), nullptr);
  EXPECT_EQ(world.find<QLabel>("about-update-error")->text(), "HTTP status 500");

  // Links and buttons reach the opener with this version's addresses.
  ASSERT_TRUE(world.click(world.find("about-source")));
  ASSERT_TRUE(world.click(world.find("about-notices-button")));
  ASSERT_TRUE(pump_until([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[0], "https://github.com/Vandrelle/Kestrova/tree/v1.0.7");
  EXPECT_EQ(opened[1], "https://github.com/Vandrelle/Kestrova/blob/v1.0.7/THIRD_PARTY_NOTICES.md");
  EXPECT_EQ(checks, 1);
}

TEST(OnboardingWindowRoad, StepsShortcutsAndSkip) {
  SettingsWorld world([](SettingsConfig& s) { s.shortcuts.screenshot.window = "ctrl+shift+2"; });
  ASSERT_TRUE(world.ok());
  world.open_onboarding();
  ASSERT_TRUE(world.wait_active());
  EXPECT_EQ(world.window()->minimumSize(), QSize(500, 650));
  auto present = [&](std::initializer_list<const char*> names) {
    std::string shown;
    for (const char* name : names) shown += world.find(name) ? "1" : "0";
    return shown;
  };
  // Step 0: Next without Back, the first dot current.
  EXPECT_EQ(present({"onboarding-back", "onboarding-next", "onboarding-continue", "onboarding-dot-0-current",
                     "onboarding-dot-1-upcoming", "onboarding-skip"}),
            "010111");
  ASSERT_TRUE(world.click(world.find("onboarding-next")));
  ASSERT_TRUE(pump_until([&] { return world.find("onboarding-continue") != nullptr; }));
  EXPECT_EQ(
      present({"onboarding-back", "onboarding-next", "onboarding-dot-0-past", "onboarding-dot-1-current"}),
      "1011");

  auto button = [&](std::string_view row) {
    return world.find<QAbstractButton>(fmt::format("onboarding-shortcut-{}-shortcut", row));
  };
  ASSERT_NE(button("area"), nullptr);
  EXPECT_EQ(button("window")->text(), "Ctrl Shift 2");

  // A lone modifier and a plain letter record nothing; a combination is stored at once and re-grabbed.
  ASSERT_TRUE(world.click(button("area")));
  ASSERT_TRUE(pump_until([&] { return button("area")->text() == "Press keys..."; }));
  const std::string before = world.settings().shortcuts.screenshot.area;
  const int refreshes = world.tray_refreshes;
  ASSERT_TRUE(world.xdotool({"key", "shift", "key", "a"}));
  world.settle();
  EXPECT_EQ(button("area")->text(), "Press keys...");
  EXPECT_EQ(world.settings().shortcuts.screenshot.area, before);
  ASSERT_TRUE(world.xdotool({"key", "ctrl+alt+a"}));
  ASSERT_TRUE(pump_until([&] { return world.settings().shortcuts.screenshot.area != before; }));
  EXPECT_EQ(button("area")->text(), "Ctrl Alt A");
  EXPECT_EQ(world.tray_refreshes, refreshes + 1);

  // Escape keeps the stored one; Backspace empties it and the clear button goes.
  const std::string stored = world.settings().shortcuts.screenshot.area;
  ASSERT_TRUE(world.click(button("window")));
  ASSERT_TRUE(pump_until([&] { return button("window")->text() == "Press keys..."; }));
  ASSERT_TRUE(world.xdotool({"key", "Escape"}));
  ASSERT_TRUE(pump_until([&] { return button("window")->text() == "Ctrl Shift 2"; }));
  ASSERT_TRUE(world.click(button("window")));
  ASSERT_TRUE(pump_until([&] { return button("window")->text() == "Press keys..."; }));
  ASSERT_TRUE(world.xdotool({"key", "BackSpace"}));
  ASSERT_TRUE(pump_until([&] { return button("window")->text() == "Record shortcut"; }));
  EXPECT_EQ(world.settings().shortcuts.screenshot.window, "");
  EXPECT_EQ(world.find("onboarding-shortcut-window-clear"), nullptr);
  EXPECT_NE(world.find("onboarding-shortcut-area-clear"), nullptr);

  // Back keeps the shortcuts; Skip stores only its flag and closes the window.
  ASSERT_TRUE(world.click(world.find("onboarding-back")));
  ASSERT_TRUE(pump_until([&] { return world.find("onboarding-next") != nullptr; }));
  ASSERT_TRUE(world.click(world.find("onboarding-skip")));
  ASSERT_TRUE(pump_until([&] { return world.window() == nullptr; }));
  const SettingsConfig after = world.settings();
  EXPECT_TRUE(after.onboarding.skipped);
  EXPECT_FALSE(after.onboarding.completed);
  EXPECT_EQ(after.shortcuts.screenshot.area, stored);
}

// "Get Started" on the last step stores only its own flag and takes the window off the screen.
TEST(OnboardingWindowRoad, GetStartedCompletesAndCloses) {
  SettingsWorld world;
  ASSERT_TRUE(world.ok());
  world.open_onboarding();
  ASSERT_TRUE(world.wait_active());
  EXPECT_EQ(world.find("onboarding-continue"), nullptr);  // not on the welcome step
  ASSERT_TRUE(world.click(world.find("onboarding-next")));
  ASSERT_TRUE(pump_until([&] { return world.find("onboarding-continue") != nullptr; }));
  EXPECT_EQ(world.find<QAbstractButton>("onboarding-continue")->text(), "Get Started");
  ASSERT_TRUE(world.click(world.find("onboarding-continue")));
  ASSERT_TRUE(pump_until([&] { return world.window() == nullptr; }));
  ASSERT_TRUE(pump_until([&] { return world.visible_windows() == 0; }));
  const SettingsConfig after = world.settings();
  EXPECT_TRUE(after.onboarding.completed);
  EXPECT_FALSE(after.onboarding.skipped);
}

TEST(SettingRules, TheMeterLightsBarsFromTheLevel) {
  struct Case {
    Json data;
    int lit;
  };
  const Case cases[] = {{{{"level", 0.5}}, 16}, {{{"level", 1.3}}, 32}, {{{"level", "x"}}, 0},
                        {{{"level", -0.2}}, 0}, {Json::object(), 0},    {{{"level", 0.01}}, 0}};
  set_mic_test_running(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    on_mic_level_event("media-devices:mic-level", c.data);
    EXPECT_EQ(lit_bars(mic_test_running(), mic_level()), c.lit);
  }
  on_mic_level_event("media-devices:mic-level", {{"level", 0.5}});
  set_mic_test_running(false);
  EXPECT_EQ(lit_bars(mic_test_running(), mic_level()), 0);
  on_mic_level_event("media-devices:mic-level", {{"level", 0.9}});  // outside a test: kept out
  EXPECT_FLOAT_EQ(mic_level(), 0.5f);
  reset_mic_level();
}

}  // namespace
}  // namespace kestrova
