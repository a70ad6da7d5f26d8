/*
 * Walks a new user through two pages: a welcome, then three screenshot shortcuts to record. The
 * state is just the current step and the row being recorded, and each change to either ends in
 * render(), which builds the whole page again from that state and the saved settings. Clicking a
 * recorder button starts recording, after which key presses are diverted to the recorder, which
 * cancels, clears or saves. Shortcuts are saved as they are recorded, so leaving with Skip keeps
 * them; finishing or skipping only sets a flag and closes the window.
 */
#include "app/windows/onboarding/onboarding_window.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/shortcuts/accelerator.h"
#include "app/shortcuts/key_names.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/theme/elements.h"
#include "app/theme/theme.h"
#include "app/theme/theme_kit.h"
#include "app/ui/easing.h"
#include "app/ui/icons.h"
#include "app/ui/onboarding_rows.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Serves as the smallest size of the window and as the size it is centred with when opened.
constexpr int kWidth = 500;
constexpr int kHeight = 650;
// Drives the dots and the choice between Next and Get Started. render() knows two pages only, so a
// higher count also needs a new page there.
constexpr std::size_t kStepCount = 2;

// Palette entries this window paints with.
constexpr std::size_t kBackground = 0;
constexpr std::size_t kText = 1;
constexpr std::size_t kSecondary = 3;
constexpr std::size_t kAccent = 9;
constexpr std::size_t kAccentText = 10;
constexpr std::size_t kPopover = 12;
constexpr std::size_t kMuted = 14;
constexpr std::size_t kBorder = 18;
constexpr std::size_t kTrack = 20;
constexpr std::size_t kHover = 22;

// Not taken from the palette, so it is the same in every theme.
const QColor kGreen(0x22, 0xc5, 0x5e);

// Both views point at string literals that last as long as the program. That is why recording_ and
// the click handlers can keep a view of the id after a page is gone.
struct ShortcutRow {
  std::string_view id, label;
};
constexpr std::array<ShortcutRow, 3> kShortcutRows = {{
    {"onboarding-shortcut-area", "Capture Area"},
    {"onboarding-shortcut-window", "Capture Window"},
    {"onboarding-shortcut-screen", "Capture Full Screen"},
}};

// The setting a row edits; any unknown id edits the area shortcut.
std::string& row_setting(SettingsConfig& s, std::string_view id) {
  // The result refers into the settings object passed in, so a caller can read or assign through
  // it, but must not keep it longer than that object.
  if (id == "onboarding-shortcut-window") return s.shortcuts.screenshot.window;
  if (id == "onboarding-shortcut-screen") return s.shortcuts.screenshot.screen;
  return s.shortcuts.screenshot.area;
}

// Passes the length because a string_view need not end in a zero byte.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Writes the colour as #AARRGGBB, so its opacity reaches the style sheet: kGreen becomes
// #ff22c55e.
QString css(const QColor& color) {
  return color.name(QColor::HexArgb);
}

// The kit theme the info rows draw with; the palette's roles when none is installed yet.
KitTheme row_theme(const ThemePalette& p) {
  // Copies the installed theme, so the rows do not depend on how long that one lives.
  if (const KitTheme* kit = current_kit_theme()) return *kit;
  KitTheme theme;
  theme.background = p[kBackground];
  theme.foreground = p[kText];
  theme.card = p[2];
  theme.card_foreground = p[kText];
  theme.muted_foreground = p[kMuted];
  theme.primary = p[kAccent];
  theme.secondary = p[kSecondary];
  theme.border = p[kBorder];
  return theme;
}

// A round icon box: the fallback app icon and the shortcuts step's disc.
class IconDisc : public QWidget {
 public:
  IconDisc(std::string_view icon_name, float icon_size, QColor fill, QColor ink, double radius,
           QWidget* parent)
      : QWidget(parent), icon_(icon(icon_name, icon_size)), fill_(fill), ink_(ink), radius_(radius) {
    setFixedSize(64, 64);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // With the fixed size of 64, a negative radius becomes 32, which makes the rounded square a
    // full circle.
    const double r = radius_ < 0 ? width() / 2.0 : radius_;
    painter.drawRoundedRect(QRectF(rect()), r, r);
    // Centres the icon: one of size 32 starts at (64 - 32) / 2 = 16 on both axes.
    paint_icon(painter,
               QRectF((width() - icon_.size) / 2.0, (height() - icon_.size) / 2.0, icon_.size, icon_.size),
               icon_, ink_);
  }

 private:
  Icon icon_;
  QColor fill_, ink_;
  double radius_;  // negative: a circle
};

// A step dot; it fades in over 150 ms whenever it is made, which is whenever its state changes.
class StepDot : public QWidget {
 public:
  StepDot(std::size_t index, std::string_view state, QColor fill, QWidget* parent)
      : QWidget(parent), fill_(fill) {
    // The name carries index and state, as in "onboarding-dot-1-current", so both can be read from
    // the widget tree.
    setObjectName(qs(fmt::format("onboarding-dot-{}-{}", index, state)));
    setFixedSize(8, 8);
    // The fade is timed from construction, not from the first paint, so a dot painted late starts
    // part of the way in.
    clock_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Runs from 0 to 1 and stays there: 75 ms gives 0.5, and anything past 150 ms gives 1.
    const float progress = std::min(1.0f, static_cast<float>(clock_.elapsed()) / 150.0f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The curve is fast at first and slows toward the end. The opacity never goes below 0.01, so
    // the first frame is not fully transparent.
    painter.setOpacity(std::max(cubic_bezier_ease(progress, {0, 0, 0.2f, 1}), 0.01f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawEllipse(QRectF(rect()));
    // Asks for the next frame only while fading, so a finished dot causes no more repaints.
    if (progress < 1.0f) request_animation_frame(*this);
  }

 private:
  QColor fill_;
  QElapsedTimer clock_;
};

// Keeps no pointers to the widgets of a page, since each render() replaces them; only the scroll
// area around them stays.
class OnboardingWindow : public QWidget {
 public:
  explicit OnboardingWindow(AppContext& context);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  QWidget* welcome_step();
  QWidget* shortcuts_step();
  QWidget* footer();
  QPushButton* button(std::string_view id, std::string_view label, std::string_view variant, QWidget* parent);

  void on_recorder_key(QKeyEvent& event);
  void set_shortcut(std::string_view row, const std::string& accelerator);
  void start_recording(std::string_view row);
  void end(bool completed);

  // Held by reference, so the context has to outlive the window.
  AppContext& context_;
  std::optional<std::string_view> recording_;  // the row that records keys
  std::size_t step_ = 0;
  // Owned by the widget tree. It must exist before the first render(), which puts the page into
  // it.
  QScrollArea* body_ = nullptr;
};

OnboardingWindow::OnboardingWindow(AppContext& context) : QWidget(nullptr), context_(context) {
  // The window deletes itself once closed, so nobody has to free the object made in
  // open_onboarding_window().
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("onboarding-window");
  setMinimumSize(kWidth, kHeight);
  // The window itself must be able to hold the keyboard focus, because its buttons refuse it and
  // the recorder reads keys from the window.
  setFocusPolicy(Qt::StrongFocus);
  const ThemePalette p = current_theme_palette();
  QPalette colors = palette();
  colors.setColor(QPalette::Window, p[kBackground]);
  colors.setColor(QPalette::WindowText, p[kText]);
  colors.setColor(QPalette::ButtonText, p[kText]);
  setPalette(colors);
  QFont font("Geist");
  font.setPixelSize(14);
  setFont(font);
  // Variants: "default" (Get Started, a recording row), "ghost" (Back, Skip), "next", "outline" (idle rows).
  setStyleSheet(QString(R"(
    QPushButton { border-radius: 6px; padding: 8px 14px; font-size: 14px; }
    QPushButton[variant="default"] { background: %1; color: %2; border: 1px solid %1; }
    QPushButton[variant="ghost"] { background: transparent; color: %4; border: 1px solid transparent; }
    QPushButton[variant="ghost"]:hover { background: %5; color: %3; }
    QPushButton[variant="next"] { background: %3; color: %6; border: 1px solid %3; }
    QPushButton[variant="outline"] { background: %6; color: %3; border: 1px solid %7; }
    QPushButton[variant="outline"]:hover { background: %5; }
    QScrollArea { background: transparent; border: none; }
  )")
                    .arg(css(p[kAccent]), css(p[kAccentText]), css(p[kText]), css(p[kMuted]), css(p[kHover]),
                         css(p[kBackground]), css(p[kBorder])));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The title bar lies outside the scroll area, so it neither scrolls nor gets rebuilt with the
  // page.
  root->addWidget(new TitleBar("title-drag", p[kBackground], this));
  body_ = scroll_body("onboarding-body", "onboarding-body-scrollbar", this);
  // The stretch of 1 gives the page all the height the title bar leaves.
  root->addWidget(body_, 1);
  render();
}

// Reads the palette at each paint, so the background follows the current theme.
void OnboardingWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_theme_palette()[kBackground]);
}

// Makes every button of this window. The variant has to match one of the selectors in the window's
// style sheet, or the button gets only the common rule.
QPushButton* OnboardingWindow::button(std::string_view id, std::string_view label, std::string_view variant,
                                      QWidget* parent) {
  auto* made = new QPushButton(qs(label), parent);
  made->setObjectName(qs(id));
  // The style sheet picks its colours by this property. It is set right after creation, before the
  // button is first styled; changing it later would need the style applied again.
  made->setProperty("variant", qs(variant));
  made->setCursor(Qt::PointingHandCursor);
  // Keys belong to the window while a row records; no button takes them.
  made->setFocusPolicy(Qt::NoFocus);
  return made;
}

// Often called from a click on the very page it replaces, so the old page must outlive that click.
// Nothing on a page survives this, so lasting state belongs in the window or the settings.
void OnboardingWindow::render() {
  auto* content = new QWidget();
  content->setObjectName(qs(fmt::format("onboarding-step-{}", step_)));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);
  // Step 0 is the welcome; every other value shows the shortcuts.
  column->addWidget(step_ == 0 ? welcome_step() : shortcuts_step());
  // Takes up the spare height, which keeps the footer at the bottom when the page is short.
  column->addStretch(1);
  column->addWidget(footer());
  replace_scroll_content(*body_, content);
}

// The page is made without a parent; render() adds it to a layout, and the widget holding that
// layout then owns it. The same goes for the shortcuts page and the footer.
QWidget* OnboardingWindow::welcome_step() {
  const ThemePalette p = current_theme_palette();
  auto* step = new QWidget();
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QPixmap app_icon = app_icon_image(4);
  QWidget* icon_block = nullptr;
  // With no app icon to load, a drawn disc of the same 64 px size takes its place, so the layout
  // does not shift.
  if (!app_icon.isNull()) {
    auto* image = new QLabel(step);
    image->setPixmap(app_icon);
    image->setFixedSize(64, 64);
    icon_block = image;
  } else {
    icon_block = new IconDisc("aperture", 32, p[kAccent], p[kPopover], 4, step);
  }
  // Both kinds get the same name, so a lookup need not know which one was made.
  icon_block->setObjectName("onboarding-app-icon");
  column->addWidget(icon_block, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  QLabel* title = text_label("Welcome to Kestrova", 20, p[kText], QFont::DemiBold, step);
  title->setObjectName("onboarding-title");
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  column->addWidget(text_label("Your new screenshot tool", 14, p[kMuted], QFont::Normal, step), 0,
                    Qt::AlignHCenter);
  column->addSpacing(24);
  const KitTheme theme = row_theme(p);
  auto* rows = new QVBoxLayout();
  rows->setSpacing(12);
  rows->addWidget(
      onboarding_info_row("monitor", "Lives in Your System Tray",
                          "Kestrova runs quietly in your system tray. Click the icon to access all "
                          "features or use keyboard shortcuts for quick captures.",
                          QColor("#3b82f6"), theme, step));
  rows->addWidget(
      onboarding_info_row("keyboard", "Powerful Shortcuts",
                          "Capture screenshots instantly with customizable keyboard shortcuts for "
                          "area, window, and full screen captures.",
                          QColor("#a855f7"), theme, step));
  column->addLayout(rows);
  return step;
}

QWidget* OnboardingWindow::shortcuts_step() {
  const ThemePalette p = current_theme_palette();
  auto* step = new QWidget();
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QColor disc = kGreen;
  // The disc is the icon's own green at a tenth of its opacity.
  disc.setAlphaF(0.1f);
  column->addWidget(new IconDisc("keyboard", 32, disc, kGreen, -1, step), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  QLabel* title = text_label("Set Your Shortcuts", 20, p[kText], QFont::DemiBold, step);
  title->setObjectName("onboarding-title");
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  QLabel* text =
      text_label("Customize keyboard shortcuts for quick captures. Click to record a new shortcut.", 14,
                 p[kMuted], QFont::Normal, step);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  column->addSpacing(16);

  auto* card = new QWidget(step);
  card->setObjectName("onboarding-shortcuts");
  // Lets the style sheet paint this widget's background.
  card->setAttribute(Qt::WA_StyledBackground);
  // The id selector limits the rule to the card, so the buttons inside keep the look the window's
  // sheet gives them.
  card->setStyleSheet(
      QString("#onboarding-shortcuts { background: %1; border-radius: 1.5px; }").arg(css(p[kTrack])));
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(12, 12, 12, 12);
  rows->setSpacing(4);
  // A private copy, used only for reading. It is not const because row_setting() takes its
  // argument by plain reference.
  SettingsConfig settings = settings_snapshot(context_.state.settings);
  for (std::size_t i = 0; i < kShortcutRows.size(); ++i) {
    const ShortcutRow& row = kShortcutRows[i];
    // A line goes before each row except the first, so three rows have two dividers.
    if (i > 0) {
      auto* divider = new QWidget(card);
      divider->setFixedHeight(1);
      // Without this the divider would not paint the palette colour set just below.
      divider->setAutoFillBackground(true);
      QPalette line = divider->palette();
      line.setColor(QPalette::Window, p[kBorder]);
      divider->setPalette(line);
      rows->addWidget(divider);
    }
    const std::string current = row_setting(settings, row.id);
    // False for each row while nothing records, since an empty optional equals no id.
    const bool recording = recording_ == row.id;
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    line->addWidget(text_label(qs(row.label), 14, p[kText], QFont::Normal, card));
    line->addStretch(1);
    // Nothing to clear when the shortcut is empty. While the row records, Backspace does the
    // clearing.
    if (!recording && !current.empty()) {
      auto* clear = button(fmt::format("{}-clear", row.id), "", "ghost", card);
      clear->setIcon(tinted_icon("x", 16, current_theme_palette()[kMuted]));
      clear->setIconSize(QSize(16, 16));
      clear->setToolTip("Clear shortcut");
      clear->setAccessibleName("Clear shortcut");
      // Captures the id by value, because row is gone when the click comes. An empty accelerator
      // stands for no shortcut.
      connect(clear, &QPushButton::clicked, this, [this, id = row.id] { set_shortcut(id, ""); });
      line->addWidget(clear);
    }
    // Recording comes first, then a saved shortcut, then the invitation to record one.
    const std::string label = recording          ? "Press keys..."
                              : !current.empty() ? accelerator_display_text(current)
                                                 : "Record shortcut";
    auto* recorder =
        button(fmt::format("{}-shortcut", row.id), label, recording ? "default" : "outline", card);
    // Keeps short and long labels at no less than 180 px, so the buttons line up in most cases.
    recorder->setMinimumWidth(180);
    // Clicking another row while one records moves the recording there; the first row keeps its
    // saved shortcut.
    connect(recorder, &QPushButton::clicked, this, [this, id = row.id] { start_recording(id); });
    line->addWidget(recorder);
    rows->addLayout(line);
  }
  column->addWidget(card);
  column->addSpacing(12);
  QLabel* hint =
      text_label("You can change these anytime in Settings → Shortcuts", 12, p[kMuted], QFont::Normal, step);
  hint->setAlignment(Qt::AlignHCenter);
  column->addWidget(hint);
  return step;
}

// Builds the dots, the navigation buttons and the skip button for the current step. The first step
// has no Back, so Next fills the whole width; on the second, Back and Get Started share it
// equally.
QWidget* OnboardingWindow::footer() {
  const ThemePalette p = current_theme_palette();
  auto* box = new QWidget();
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 24, 0, 0);
  column->setSpacing(16);

  auto* dots = new QHBoxLayout();
  dots->setSpacing(8);
  dots->addStretch(1);
  for (std::size_t i = 0; i < kStepCount; ++i) {
    const bool current = i == step_;
    const bool past = i < step_;
    // Past and current dots share the accent colour, and the past ones are then halved in opacity.
    // On step 1, dot 0 is at half strength and dot 1 at full.
    QColor fill = current ? p[kAccent] : past ? p[kAccent] : p[kTrack];
    if (past) fill.setAlphaF(fill.alphaF() / 2);
    // Dots are made anew by each render, so the fade also replays when a row starts or stops
    // recording.
    dots->addWidget(new StepDot(i, current ? "current" : past ? "past" : "upcoming", fill, box));
  }
  dots->addStretch(1);
  column->addLayout(dots);

  auto* navigation = new QHBoxLayout();
  navigation->setSpacing(8);
  if (step_ != 0) {
    QPushButton* back = button("onboarding-back", "Back", "ghost", box);
    back->setIcon(tinted_icon("chevron-left", 16, p[kMuted]));
    back->setIconSize(QSize(16, 16));
    connect(back, &QPushButton::clicked, this, [this] {
      // The step is unsigned, so going below 0 would wrap to a huge number.
      if (step_ > 0) --step_;
      render();
    });
    navigation->addWidget(back, 1);
  }
  // With two steps, step 0 gives 1 >= 2, which is false and shows Next; step 1 gives 2 >= 2 and
  // shows Get Started.
  if (step_ + 1 >= kStepCount) {
    QPushButton* finish = button("onboarding-continue", "Get Started", "default", box);
    connect(finish, &QPushButton::clicked, this, [this] { end(true); });
    navigation->addWidget(finish, 1);
  } else {
    QPushButton* next = button("onboarding-next", "Next", "next", box);
    // The chevron after the label.
    next->setLayoutDirection(Qt::RightToLeft);
    next->setIcon(tinted_icon("chevron-right", 16, p[kBackground]));
    next->setIconSize(QSize(16, 16));
    connect(next, &QPushButton::clicked, this, [this] {
      if (step_ + 1 < kStepCount) ++step_;
      render();
    });
    navigation->addWidget(next, 1);
  }
  column->addLayout(navigation);
  QPushButton* skip = button("onboarding-skip", "Skip for now", "ghost", box);
  skip->setProperty("muted", true);
  connect(skip, &QPushButton::clicked, this, [this] { end(false); });
  column->addWidget(skip);
  return box;
}

// Keys are caught here and not in keyPressEvent, because QWidget::event() uses Tab to move the
// focus before that handler would see it.
bool OnboardingWindow::event(QEvent* event) {
  // While a row records, every key is the recorder's, Tab included.
  if (recording_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto& key = static_cast<QKeyEvent&>(*event);
    // Qt sends this before the key press to ask whether the widget wants the key. Accepting stops
    // a matching shortcut from firing, and the key then arrives as a normal press, which is the
    // one recorded.
    if (event->type() == QEvent::ShortcutOverride) {
      key.accept();
      return true;
    }
    on_recorder_key(key);
    return true;
  }
  return QWidget::event(event);
}

void OnboardingWindow::on_recorder_key(QKeyEvent& event) {
  event.accept();
  if (!recording_) return;
  const std::optional<RecordedKeystroke> keystroke = recorded_keystroke(event);
  // A press that gives no keystroke leaves the row recording and waits for the next one.
  if (!keystroke) return;
  // Escape stops without saving and Backspace clears the shortcut. Only the key is compared here,
  // not its modifiers, so neither can be recorded as a shortcut.
  if (keystroke->key == "escape") {
    recording_.reset();
    render();
  } else if (keystroke->key == "backspace") {
    set_shortcut(*recording_, "");
  } else if (auto accelerator = keystroke_to_accelerator(*keystroke, KeystrokeMode::Shortcut)) {
    // Reached only if the keystroke makes an accelerator; otherwise the row goes on recording.
    set_shortcut(*recording_, *accelerator);
  }
}

// Saves first, then refreshes the tray menu, then redraws: the steps after the save are there to
// pick up the new value. An empty accelerator removes the shortcut.
void OnboardingWindow::set_shortcut(std::string_view row, const std::string& accelerator) {
  update_settings(context_.state.settings,
                  [row, &accelerator](SettingsConfig& s) { row_setting(s, row) = accelerator; });
  context_.trace.line("onboarding", fmt::format("shortcut {} \"{}\"", row, accelerator));
  // The hotkeys are grabbed anew with the tray menu, so the new shortcut works at once.
  if (context_.services.refresh_tray_menu) context_.services.refresh_tray_menu(context_);
  // Has to come before render(), or the row would still read "Press keys...". The view in row
  // stays valid, since it points at the static table and not into recording_.
  recording_.reset();
  render();
}

void OnboardingWindow::start_recording(std::string_view row) {
  recording_ = row;
  render();
  // Brings the keyboard focus to the window, so the next key press reaches event().
  setFocus(Qt::OtherFocusReason);
}

// Sets one flag to true and leaves the other as it was. Closing comes last because the window
// deletes itself on close, so no member should be used after it.
void OnboardingWindow::end(bool completed) {
  update_settings(context_.state.settings, [completed](SettingsConfig& s) {
    (completed ? s.onboarding.completed : s.onboarding.skipped) = true;
  });
  context_.trace.line("onboarding", completed ? "completed" : "skipped");
  context_.windows.close(WindowKind::Onboarding);
}

}  // namespace

// Keeps to one onboarding window: if one is open it gets the focus and nothing is made. Must be
// called on the UI thread.
void open_onboarding_window(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (context.windows.focus_existing(WindowKind::Onboarding)) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  // Stays an empty rectangle when there is no primary screen.
  QRectF bounds;
  if (screen != nullptr) {
    const QRect area = screen->geometry();
    // Centres on the whole screen: at 1920 by 1080 from the origin, x = (1920 - 500) / 2 = 710 and
    // y = (1080 - 650) / 2 = 215. Dividing by 2.0 keeps the half pixel of an odd difference.
    bounds = QRectF(area.x() + (area.width() - kWidth) / 2.0, area.y() + (area.height() - kHeight) / 2.0,
                    kWidth, kHeight);
  }
  auto* window = new OnboardingWindow(context);
  context.windows.insert(WindowKind::Onboarding, window);
  apply_window_options(*window, app_window_options(bounds, screen, QPointF(16, 18)));
  // Gives the focus to the window itself, as none of its buttons accepts it.
  window->setFocus(Qt::OtherFocusReason);
}

}  // namespace kestrova
