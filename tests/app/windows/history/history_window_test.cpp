// The history window in a real application on a private Xvfb with openbox: seeded captures, thumbnails made
// on disk, the flyout's open and close, a deletion typed with xdotool, and "Clear All" with its question.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/shell/default_shell_services.h"
#include "support/notice_log.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;

class HistoryWorld {
 public:
  HistoryWorld() : x_(1920, 1080), wm_(x_) {
    if (!x_.ok() || !wm_.ok()) return;
    x_.export_env();
    config_ = dir_.path() / "config";
    fs::create_directories(config_);
    ::setenv("KESTROVA_CONFIG_DIR", config_.c_str(), 1);
    // Three screenshots and a recording, newest first.
    std::vector<HistoryItem> items;
    for (int i = 0; i < 3; ++i) {
      const fs::path shot = dir_.path() / fmt::format("shot{}.png", i);
      QImage image(640, 360, QImage::Format_RGB32);
      image.fill(QColor(40 * i, 120, 200));
      image.save(QString::fromStdString(shot.string()));
      items.push_back({fmt::format("s{}", i), 1'700'000'000'000 - i, shot.string(),
                       HistoryItemKind::Screenshot, std::nullopt, std::nullopt});
    }
    items.push_back({"v", 1'600'000'000'000, (dir_.path() / "clip.mp4").string(), HistoryItemKind::Video,
                     std::nullopt, 3.0});
    if (!write_history_items(history_json_path(config_), items)) return;
    app_ = test::make_qt_app<QApplication>("xcb");
    context_.app = app_.get();
    context_.services = default_shell_services();
    if (auto loaded = load_settings()) context_.state.settings = *loaded;
    context_.notifier = notices_;
    ok_ = true;
  }

  [[nodiscard]] bool ok() const { return ok_; }
  AppContext& context() { return context_; }
  const fs::path& config() const { return config_; }
  const fs::path& dir() const { return dir_.path(); }
  test::NoticeLog& notices() { return *notices_; }
  QWidget* window() { return context_.windows.get(WindowKind::History); }
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_command(args, x_.env()).exit_code == 0;
  }

 private:
  test::XvfbServer x_;
  test::Openbox wm_;
  test::TempDir dir_;
  fs::path config_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notices_ = std::make_shared<test::NoticeLog>();
  bool ok_ = false;
};

int thumbnails_made(const HistoryWorld& world) {
  std::error_code ec;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(world.config() / "thumbnails", ec)) {
    count += entry.path().string().ends_with(".srgb.jpg") ? 1 : 0;
  }
  return count;
}

TEST(HistoryWindowRoad, OpensCentredMakesThumbnailsDeletesAndClosesOnASecondOpen) {
  HistoryWorld world;
  ASSERT_TRUE(world.ok());
  world.context().services.open_history(world.context(), std::nullopt);
  QWidget* window = world.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->geometry(), QRect(760, 290, 400, 500));

  // Every screenshot gets its thumbnail; the recording none.
  ASSERT_TRUE(pump_until([&] { return thumbnails_made(world) == 3; }, 30s));

  // The window becomes active; "d" deletes the newest capture without asking.
  ASSERT_TRUE(pump_until([&] { return window->isActiveWindow(); }, 20s));
  ASSERT_TRUE(world.xdotool({"key", "d"}));
  ASSERT_TRUE(pump_until([&] { return !fs::exists(world.dir() / "shot0.png"); }, 20s));
  ASSERT_TRUE(pump_until(
      [&] {
        auto items = read_history_items(history_json_path(world.config()));
        return items && items->size() == 3 && (*items)[0].id == "s1";
      },
      20s));
  EXPECT_FALSE(fs::exists(current_thumbnail_path(world.config(), (world.dir() / "shot0.png").string())));
  EXPECT_NE(world.window(), nullptr);  // deleting keeps the window open

  // A second open closes it; a third opens a fresh one, which Escape closes.
  world.context().services.open_history(world.context(), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return world.window() == nullptr; }, 10s));
  world.context().services.open_history(world.context(), std::nullopt);
  ASSERT_NE(world.window(), nullptr);
  ASSERT_TRUE(pump_until([&] { return world.window() && world.window()->isActiveWindow(); }, 20s));
  ASSERT_TRUE(world.xdotool({"key", "Escape"}));
  EXPECT_TRUE(pump_until([&] { return world.window() == nullptr; }, 10s));
}

// A delete whose index cannot be saved deletes nothing: the store keeps the entry and its file, so the row
// stays and the notice says the capture was not deleted.
TEST(HistoryWindowRoad, ADeleteWhoseIndexCannotBeSavedKeepsTheRow) {
  HistoryWorld world;
  ASSERT_TRUE(world.ok());
  auto store = std::make_shared<HistoryStore>(
      world.config(), HistoryStoreSteps{.write = [](const fs::path&, const std::vector<HistoryItem>&)
                                            -> std::expected<std::optional<std::string>, platform::IoError> {
        return std::unexpected(
            platform::IoError{platform::IoErrorKind::Other, "No space left on device", 28});
      }});
  world.context().services.history_store = [store](AppContext&) { return store; };
  world.context().services.open_history(world.context(), std::nullopt);
  QWidget* window = world.window();
  ASSERT_NE(window, nullptr);
  auto* list = window->findChild<QAbstractItemView*>();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(pump_until([&] { return list->model()->rowCount() == 4; }, 20s));

  ASSERT_TRUE(pump_until([&] { return window->isActiveWindow(); }, 20s));
  ASSERT_TRUE(world.xdotool({"key", "d"}));
  ASSERT_TRUE(pump_until([&] { return !world.notices().shown.empty(); }, 20s));
  EXPECT_EQ(world.notices().shown, std::vector<std::string>{"Delete failed / The capture could not be "
                                                            "deleted. The history could not be saved: No "
                                                            "space left on device"});
  EXPECT_EQ(list->model()->rowCount(), 4);
  EXPECT_TRUE(fs::exists(world.dir() / "shot0.png"));
  auto items = read_history_items(history_json_path(world.config()));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 4U);
  EXPECT_EQ(world.window(), window);
}

// "Clear All" removes every capture's files from disk, so it asks first and says how many: Cancel keeps
// every file and entry, and the window stays open through the question; "Delete All" deletes them all.
TEST(HistoryWindowRoad, ClearAllAsksFirstAndOnlyTheConfirmationDeletes) {
  HistoryWorld world;
  ASSERT_TRUE(world.ok());
  world.context().services.open_history(world.context(), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return thumbnails_made(world) == 3; }, 30s));  // the window has settled
  ASSERT_TRUE(pump_until([&] { return world.window() && world.window()->isActiveWindow(); }, 20s));
  auto* clear = world.window()->findChild<QWidget*>("history-clear-all");
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(pump_until([&] { return clear->isVisible(); }, 20s));
  const auto question = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "history-clear-confirmation" && w->isVisible()) return w;
    }
    return static_cast<QWidget*>(nullptr);
  };
  // Aimed inside the button's own X window: a global position read before Qt has seen the window
  // manager's last move can land beside the flyout, which then loses the focus and closes.
  const auto click = [&](QWidget& w) {
    QWidget* top = w.window();
    const QPoint at = w.mapTo(top, w.rect().center());
    return world.xdotool({"mousemove", "--window", std::to_string(top->winId()), std::to_string(at.x()),
                          std::to_string(at.y()), "click", "1"});
  };
  const auto files_left = [&] {
    int n = 0;
    for (int i = 0; i < 3; ++i) n += fs::exists(world.dir() / fmt::format("shot{}.png", i)) ? 1 : 0;
    return n;
  };

  for (const char* answer : {"cancel", "confirm"}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(click(*clear));
    ASSERT_TRUE(pump_until([&] { return question() != nullptr; }, 20s));
    const auto labels = question()->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* l) {
      return l->text().startsWith("Delete all 4 captures? Their files are removed");
    }));
    EXPECT_NE(world.window(), nullptr);  // the question holds the flyout open
    auto* button = question()->findChild<QWidget*>(QString("history-clear-confirmation-") + answer);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(click(*button));
    ASSERT_TRUE(pump_until([&] { return question() == nullptr; }, 20s));
    ASSERT_NE(world.window(), nullptr);
    if (std::string_view(answer) == "cancel") {
      // No clearing runs (its status line stays hidden) and nothing left the disk.
      auto* status = world.window()->findChild<QWidget*>("history-mutation");
      ASSERT_NE(status, nullptr);
      EXPECT_FALSE(status->isVisible());
      EXPECT_EQ(files_left(), 3);
      auto items = read_history_items(history_json_path(world.config()));
      ASSERT_TRUE(items);
      EXPECT_EQ(items->size(), 4u);
    }
  }
  EXPECT_TRUE(pump_until([&] { return files_left() == 0; }, 20s));
  EXPECT_TRUE(pump_until(
      [&] {
        auto items = read_history_items(history_json_path(world.config()));
        return items && items->empty();
      },
      20s));
  EXPECT_NE(world.window(), nullptr);  // clearing keeps the window open
}

// A card's painted buttons say what they do: resting the pointer on one shows its text as a tooltip and
// colours it (Delete turns red), and the item menu's entries carry their icons.
TEST(HistoryWindowRoad, CardButtonsShowTheirTextsAndHoverColoursAndTheMenuItsIcons) {
  HistoryWorld world;
  ASSERT_TRUE(world.ok());
  world.context().services.open_history(world.context(), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return thumbnails_made(world) == 3; }, 30s));
  QWidget* window = world.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return window->isActiveWindow(); }, 20s));
  auto* list = window->findChild<QAbstractItemView*>();
  ASSERT_NE(list, nullptr);
  QWidget* viewport = list->viewport();
  // A 400 px window lays out two columns; a card's buttons sit 4 from its top and 4 from its right, 24 px
  // each, 4 apart, Delete last. The card leaves its 12 px gap at the right of its cell.
  const QRect cell = list->visualRect(list->model()->index(0, 0));
  const QPoint delete_at(cell.right() + 1 - 12 - 4 - 12, cell.top() + 4 + 12);
  const QPoint reveal_at = delete_at - QPoint(28, 0);
  const auto hover = [&](QPoint at) {
    const QPoint in_window = viewport->mapTo(window, at);
    return world.xdotool({"mousemove", "--window", std::to_string(window->winId()),
                          std::to_string(in_window.x()), std::to_string(in_window.y())});
  };
  const auto tooltip = []() -> QString {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->inherits("QLabel") && w->objectName() == "qtooltip_label")
        return static_cast<QLabel*>(w)->text();
    }
    return {};
  };
  // Left of the icon, inside the button.
  const auto fill_at = [&](QPoint centre) {
    return viewport->grab().toImage().pixelColor(centre - QPoint(9, 0));
  };

  for (const auto& [at, text] : {std::pair{reveal_at, "Show in folder"}, std::pair{delete_at, "Delete"}}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(hover(at - QPoint(40, 0)));  // the card first: its buttons show while it is hovered
    ASSERT_TRUE(hover(at));
    EXPECT_TRUE(pump_until([&] { return tooltip() == text; }, 10s)) << tooltip().toStdString();
  }
  // Under the pointer Delete is red at 80 % over the thumbnail; Show in folder stays black.
  const QColor red = fill_at(delete_at);
  EXPECT_GT(red.red(), 150);
  EXPECT_LT(red.green(), 110);
  const QColor black = fill_at(reveal_at);
  EXPECT_LT(black.red(), 40);

  // The item menu, read while it is open and then closed.
  std::vector<std::pair<QString, bool>> entries;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (menu == nullptr || !menu->isVisible()) continue;
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) entries.emplace_back(action->text(), !action->icon().isNull());
      }
      menu->close();
      poll.stop();
    }
  });
  poll.start(50);
  ASSERT_TRUE(hover(delete_at - QPoint(60, 0)));
  ASSERT_TRUE(world.xdotool({"click", "3"}));
  ASSERT_TRUE(pump_until([&] { return !entries.empty(); }, 20s));
  const std::vector<std::pair<QString, bool>> expected{
      {"Open in Editor", true}, {"Show in Folder", true}, {"Delete", true}};
  EXPECT_EQ(entries, expected);
}

TEST(HistoryWindowRoad, ClosesWhenAnotherWindowTakesTheFocus) {
  HistoryWorld world;
  ASSERT_TRUE(world.ok());
  world.context().services.open_history(world.context(), std::nullopt);
  ASSERT_NE(world.window(), nullptr);
  ASSERT_TRUE(pump_until([&] { return world.window() && world.window()->isActiveWindow(); }, 20s));
  QWidget other;
  other.setWindowTitle("other");
  other.resize(200, 200);
  other.show();
  other.activateWindow();
  EXPECT_TRUE(pump_until([&] { return world.window() == nullptr; }, 20s));
}

}  // namespace
}  // namespace kestrova
