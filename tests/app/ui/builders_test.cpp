// The kit's small builders: clamped tooltip texts and select options as values; the focus ring and the
// empty-state box drawn on a real X window and read back from the server.

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/theme/elements.h"
#include "app/ui/primitives.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::pump_until;

const QColor kBackground(20, 20, 20), kAccent(255, 0, 0), kMuted(0, 200, 0);

TEST(SelectOptions, PairsBecomeOptionsInOrder) {
  EXPECT_TRUE(select_options_from_pairs({}).empty());
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"auto", "Auto"}, {"16:9", "16:9"}, {"", ""}};
  EXPECT_EQ(select_options_from_pairs(pairs),
            (std::vector<SelectOption>{{"auto", "Auto"}, {"16:9", "16:9"}, {"", ""}}));
}

class BuildersOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_.background = kBackground;
    theme_.primary = kAccent;
    theme_.muted_foreground = kMuted;
    theme_.foreground = Qt::white;
    ASSERT_TRUE(x_.ok());
    app_ = test::make_qt_app_on_display<QApplication>(x_.display());
    install_kit_theme(theme_);
    new_window();
  }
  // A fresh unmanaged window filled with the background colour.
  void new_window() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window_->setAutoFillBackground(true);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, kBackground);
    window_->setPalette(palette);
  }
  void TearDown() override {
    window_.reset();
    app_.reset();
  }

  void show(QRect geometry) {
    window_->setGeometry(geometry);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(pump_until([&] { return window_->isActiveWindow(); }));
    ASSERT_TRUE(drawn());
  }
  bool drawn() {
    QApplication::sync();
    return pump_until([&] { return test::window_drawn(x_.env(), std::to_string(window_->winId())); });
  }
  // The window as the X server holds it.
  QImage read_back() {
    QApplication::processEvents();
    QApplication::sync();
    return QGuiApplication::primaryScreen()->grabWindow(window_->winId()).toImage();
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_command(args, x_.env());
  }

  test::XvfbServer x_{640, 480};
  std::unique_ptr<QApplication> app_;
  KitTheme theme_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(BuildersOnX, ClampedTooltipTextsKeepTheirLinesAndEndCutTextInAnEllipsis) {
  struct Case {
    const char* what;
    std::string text;
    bool narrow;  // the 180 px form
    int lines;
    bool cut;
  };
  std::string words;
  while (words.size() < 500) words += "capture ";
  words.resize(500);
  const Case cases[] = {
      {"500 characters at 180 px", words, true, 3, true},
      {"500 characters at 240 px", words, false, 2, true},
      {"one long word", std::string(300, 'x'), true, 3, true},
      {"short", "Copy", true, 1, false},
      {"empty", "", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QLabel> label(c.narrow ? clamped_tooltip_text_180(c.text)
                                           : clamped_tooltip_text(c.text, 240));
    const QStringList lines = label->text().split('\n');
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.cut);
    const QFontMetricsF metrics(label->font());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), c.narrow ? 180 : 240);
    EXPECT_LE(label->sizeHint().width(), c.narrow ? 180 : 240);
    if (!c.cut) {
      EXPECT_EQ(label->text().toStdString(), c.text);
    }
  }
}

// Tab moves the focus onto the ringed button: a 2 px accent ring 2 px off its edge. A click elsewhere
// ends keyboard navigation and the ring goes.
TEST_F(BuildersOnX, TheFocusRingShowsOnlyWhileTheKeyboardMovesTheFocus) {
  auto* first = new QPushButton("First", window_.get());
  first->setGeometry(20, 20, 80, 30);
  auto* ringed = new QPushButton("Ringed", window_.get());
  ringed->setObjectName("ringed");
  ringed->setGeometry(140, 60, 80, 30);
  EXPECT_EQ(&with_focus_ring(*ringed, theme_), ringed);
  show(QRect(50, 50, 300, 150));
  first->setFocus();
  ASSERT_TRUE(pump_until([&] { return first->hasFocus(); }));
  EXPECT_FALSE(keyboard_navigation_active());

  const auto ring_at = [&](const QImage& image, int outside) {
    return image.pixelColor(ringed->x() - outside, ringed->y() + 15);
  };
  QImage before = read_back();
  EXPECT_EQ(ring_at(before, 3), kBackground);

  xdotool({"key", "Tab"});
  ASSERT_TRUE(pump_until([&] { return ringed->hasFocus(); }));
  EXPECT_TRUE(keyboard_navigation_active());
  QImage ringed_image;
  ASSERT_TRUE(pump_until([&] {
    ringed_image = read_back();
    return ring_at(ringed_image, 3) == kAccent;
  }));
  // Two pixels of background next to the edge, two of accent, then the window again; all four sides.
  for (int outside : {1, 2}) EXPECT_EQ(ring_at(ringed_image, outside), kBackground) << outside;
  for (int outside : {3, 4}) EXPECT_EQ(ring_at(ringed_image, outside), kAccent) << outside;
  EXPECT_EQ(ring_at(ringed_image, 5), kBackground);
  const QRect r = ringed->geometry();
  EXPECT_EQ(ringed_image.pixelColor(r.right() + 3, r.center().y()), kAccent);
  EXPECT_EQ(ringed_image.pixelColor(r.center().x(), r.top() - 4), kAccent);
  EXPECT_EQ(ringed_image.pixelColor(r.center().x(), r.bottom() + 4), kAccent);

  // A click on the first button: keyboard navigation ends, the focus moves, no ring.
  const QPoint at = first->mapToGlobal(QPoint(10, 10));
  xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  ASSERT_TRUE(pump_until([&] { return first->hasFocus(); }));
  EXPECT_FALSE(keyboard_navigation_active());
  EXPECT_TRUE(pump_until([&] { return ring_at(read_back(), 3) == kBackground; }));

  // The flag on while the focus is elsewhere: still no ring.
  set_keyboard_navigation_active(true);
  EXPECT_EQ(ring_at(read_back(), 3), kBackground);
  set_keyboard_navigation_active(false);
}

// The icon, the message and the hint stack in that order, centred in the box, all in the muted colour.
TEST_F(BuildersOnX, TheEmptyStateBoxCentresItsIconAndTextsInTheMutedColour) {
  struct Case {
    const char* what;
    std::optional<std::string_view> hint;
    float icon_size;
  };
  for (const Case& c :
       {Case{"no hint, 32 px", std::nullopt, 32}, Case{"hint, 48 px", "Take a screenshot", 48}}) {
    SCOPED_TRACE(c.what);
    new_window();
    QWidget* box = empty_state_box(theme_, c.icon_size, "No captures yet", c.hint, window_.get());
    box->setGeometry(0, 0, 400, 300);
    show(QRect(60, 60, 400, 300));
    const QImage image = read_back();

    // Inked rows and columns: anything not the background. Nothing is drawn but background over muted.
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p == kBackground) continue;
        EXPECT_LE(p.red(), kBackground.red()) << x << "," << y;
        EXPECT_LE(p.blue(), kBackground.blue()) << x << "," << y;
        ink |= QRect(x, y, 1, 1);
      }
    }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 200, 3);
    EXPECT_NEAR(ink.center().y(), 150, 3);

    auto* glyph = box->findChild<QWidget*>("empty-state-icon");
    auto* message = box->findChild<QLabel*>("empty-state-message");
    ASSERT_TRUE(glyph && message);
    EXPECT_EQ(glyph->width(), static_cast<int>(c.icon_size));
    EXPECT_EQ(message->geometry().top() - glyph->geometry().bottom() - 1, 8);
    EXPECT_EQ(message->font().pixelSize(), 14);
    auto* hint = box->findChild<QLabel*>("empty-state-hint");
    EXPECT_EQ(hint != nullptr, c.hint.has_value());
    if (hint) {
      EXPECT_EQ(hint->font().pixelSize(), 12);
      EXPECT_EQ(hint->geometry().top() - message->geometry().bottom() - 1, 8);
    }
    // The icon's own pixels: the top of the ink is the icon, centred on the box.
    int icon_left = image.width(), icon_right = -1;
    const QRect icon_rect = glyph->geometry();
    for (int y = icon_rect.top(); y <= icon_rect.bottom(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) != kBackground)
          icon_left = std::min(icon_left, x), icon_right = std::max(icon_right, x);
    EXPECT_NEAR((icon_left + icon_right) / 2.0, 200, 2);
    EXPECT_GE(ink.top(), icon_rect.top());
    EXPECT_LT(ink.top(), icon_rect.top() + c.icon_size / 6);
  }
}

}  // namespace
}  // namespace kestrova
