#include "app/windows/settings/settings_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/cloud/connection_check.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/device_labels.h"
#include "app/naming/naming_pattern.h"
#include "app/runtime/main_thread.h"
#include "app/settings/setting_change.h"
#include "app/settings/settings_pages.h"
#include "app/settings/settings_registry.h"
#include "app/settings/settings_search.h"
#include "app/shortcuts/accelerator.h"
#include "app/shortcuts/key_names.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/system/media_permissions.h"
#include "app/system/mic_level.h"
#include "app/theme/elements.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/update/update_check.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr int kWindowWidth = 880;
constexpr int kWindowHeight = 700;
constexpr int kSidebarWidth = 240;
constexpr int kContentMaxWidth = 720;

// Palette entries this window paints with.
constexpr std::size_t kText = 1;
constexpr std::size_t kSecondary = 3;
constexpr std::size_t kAccent = 9;
constexpr std::size_t kPopover = 12;
constexpr std::size_t kMuted = 14;
constexpr std::size_t kFieldBorder = 15;
constexpr std::size_t kField = 17;
constexpr std::size_t kBorder = 18;
constexpr std::size_t kTrack = 20;
constexpr std::size_t kSidebar = 21;
constexpr std::size_t kHover = 22;
constexpr std::size_t kSelected = 23;
constexpr std::size_t kError = 38;

constexpr std::string_view kNamingTokensSection = "storage.namingPattern.tokens";

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string page_title(SettingsPage page) {
  static constexpr std::string_view kTitles[] = {"General",   "Appearance", "Screenshot",
                                                 "Recording", "Devices",    "Storage",
                                                 "Shortcuts", "Cloud",      "About"};
  return std::string(kTitles[static_cast<std::size_t>(page)]);
}

std::string_view page_icon(SettingsPage page) {
  static constexpr std::string_view kIcons[] = {"settings",   "palette",  "camera", "video", "webcam",
                                                "hard-drive", "keyboard", "cloud",  "info"};
  return kIcons[static_cast<std::size_t>(page)];
}

QFont sized_font(int pixels, int weight = QFont::Normal) {
  QFont font("Geist");
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QString css(const QColor& color) {
  return color.name(QColor::HexArgb);
}

// An icon and a title, painted flat; selected and hovered fills from the palette.
class NavItem : public QAbstractButton {
 public:
  NavItem(SettingsPage page, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(page_icon(page), 16)) {
    setObjectName(qs(fmt::format("settings-nav-{}", settings_page_slug(page))));
    setText(qs(page_title(page)));
    setToolTip(text());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(32);
  }
  void set_selected(bool selected) {
    selected_ = selected;
    update();
  }
  [[nodiscard]] bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (selected_ || underMouse()) {
      painter.setBrush(selected_ ? palette[kSelected] : palette[kHover]);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor ink = selected_ ? palette[kText] : palette[kMuted];
    paint_icon(painter, QRectF(10, (height() - 16) / 2.0, 16, 16), icon_, ink);
    painter.setPen(ink);
    painter.setFont(sized_font(13, QFont::Medium));
    painter.drawText(QRectF(36, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  Icon icon_;
  bool selected_ = false;
};

// A small icon-only button ("x", "folder-open", "rotate-ccw", "help-circle", "trash-2").
class IconOnlyButton : public QAbstractButton {
 public:
  IconOnlyButton(std::string_view id, std::string_view icon_name, float icon_size, int box, QString tip,
                 QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, icon_size)) {
    setObjectName(qs(id));
    setToolTip(tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(box, box);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette[kHover]);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRectF box((width() - icon_.size) / 2.0, (height() - icon_.size) / 2.0, icon_.size, icon_.size);
    paint_icon(painter, box, icon_, underMouse() ? palette[kText] : palette[kMuted]);
  }

 private:
  Icon icon_;
};

// An on/off switch: a 36 x 20 pill with a round knob.
class Switch : public QAbstractButton {
 public:
  Switch(std::string_view id, QString label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(qs(id));
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(36, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? palette[kAccent] : palette[kTrack]);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    painter.setBrush(isChecked() ? palette[10] : palette[kText]);
    const double x = isChecked() ? width() - 18 : 2;
    painter.drawEllipse(QRectF(x, 2, 16, 16));
  }
};

// The microphone level: 32 bars, lit by the last level while the test runs. It paints again about once a
// display frame only while the test runs, so an idle page costs nothing.
class LevelMeter : public QWidget {
 public:
  explicit LevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName("devices-mic-level");
    setFixedHeight(20);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] { request_animation_frame(*this); });
  }
  [[nodiscard]] int lit() const { return lit_bars(mic_test_running(), mic_level()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int lit_now = lit();
    setProperty("lit", lit_now);
    const double bar = (width() - 2.0 * 31) / 32.0;
    for (int i = 0; i < 32; ++i) {
      painter.setBrush(i < lit_now ? palette[kAccent] : palette[kTrack]);
      painter.drawRoundedRect(QRectF(i * (bar + 2), 0, bar, height()), 1, 1);
    }
    if (mic_test_running() && !frame_.isActive()) frame_.start();
  }

 private:
  QTimer frame_;
};

// A select that lists the devices afresh each time it opens.
class DeviceSelect : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> on_open;
  void showPopup() override {
    if (on_open) on_open();
    QComboBox::showPopup();
  }
};

// A box of one colour with rounded corners.
class RoundedFill : public QWidget {
 public:
  RoundedFill(QColor color, double radius, QWidget* parent)
      : QWidget(parent), color_(color), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    const double r = radius_ < 0 ? height() / 2.0 : radius_;
    painter.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  QColor color_;
  double radius_;  // negative: fully rounded
};

// The download's bar: 8 px high on the track colour, its fill covering `fraction` of the width.
class ProgressBar : public RoundedFill {
 public:
  ProgressBar(double fraction, const ThemePalette& p, QWidget* parent)
      : RoundedFill(p[kTrack], -1, parent), fraction_(fraction) {
    setObjectName("about-update-progress");
    setFixedHeight(8);
    fill_ = new RoundedFill(p[kAccent], -1, this);
    fill_->setObjectName("about-update-progress-fill");
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    fill_->setGeometry(0, 0, static_cast<int>(std::lround(width() * fraction_)), height());
  }

 private:
  double fraction_;
  QWidget* fill_;
};

// A link of the About page: an icon at 14 px and the label, muted until hovered; a click opens it.
class LinkRow : public QAbstractButton {
 public:
  LinkRow(std::string_view id, std::string_view icon_name, QString label, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 14)) {
    setObjectName(qs(id));
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(sized_font(13));
    setFixedHeight(QFontMetrics(font()).height() + 8);
  }
  [[nodiscard]] QSize sizeHint() const override {
    return {14 + 12 + QFontMetrics(font()).horizontalAdvance(text()), height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = underMouse() ? palette[kText] : palette[kMuted];
    paint_icon(painter, QRectF(0, (height() - 14) / 2.0, 14, 14), icon_, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  Icon icon_;
};

// The about page's fixed addresses: the repository is the one updates come from.
std::string repository_page() {
  return fmt::format("https://github.com/{}/{}", kOwner, kRepository);
}
constexpr std::string_view kMakerWebsite = "https://vandrelle.com";
constexpr std::string_view kUpstreamRepository = "https://github.com/Vandrelle/Quobe";

enum class ConnectionTest : std::uint8_t { Idle = 0, Testing = 1, Succeeded = 2, Failed = 3 };
constexpr std::chrono::milliseconds kConnectionResultShown{3000};

bool is_valid_utf8(const QByteArray& bytes) {
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

class SettingsWindow : public QWidget {
 public:
  SettingsWindow(AppContext& context, SettingsPage page);
  ~SettingsWindow() override;

  void set_page(SettingsPage page);
  // The update status changed: the About page shows the new one.
  void update_status_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // ---- building ----
  void build_chrome();
  void restyle();
  void rebuild_content();
  void redraw();
  QWidget* build_page_view();
  QWidget* build_search_results();
  void filter_search_results();
  QWidget* row_group(QWidget* heading, std::span<const SettingDescriptor* const> rows, int gap, bool compact);
  QWidget* build_about_page();
  QWidget* about_update_section();
  void check_for_updates();
  void open_link(const std::string& url);
  QWidget* render_page_body(const SettingDescriptor& row, bool compact);
  QWidget* common_frame(const SettingDescriptor& row, bool compact, QWidget* control, int title_weight);
  QWidget* toggle_row(const SettingDescriptor& row, const ToggleControl& control, bool compact);
  QWidget* choice_row(const SettingDescriptor& row, const ChoiceControl& control, bool compact);
  QWidget* number_row(const SettingDescriptor& row, const NumberControl& control);
  QWidget* text_row(const SettingDescriptor& row, const TextControl& control);
  QWidget* shortcut_row(const SettingDescriptor& row, const ShortcutControl& control, bool compact);
  QWidget* folder_row(const SettingDescriptor& row, const FolderControl& control);
  QWidget* naming_row();
  QWidget* headers_row(const SettingDescriptor& row);
  QWidget* action_row(const SettingDescriptor& row);
  void start_connection_test();
  QWidget* device_row(const SettingDescriptor& row, DeviceKind kind);
  void refresh_devices();
  void toggle_mic_test();
  void toggle_camera_test_preview();
  // Any thread: the window rebuilds on the main thread, unless it has closed by then.
  std::function<void()> rebuild_later();
  QLineEdit* cached_text_input(const std::string& key, const std::string& value,
                               std::function<void(const std::string&)> store);

  // ---- changes ----
  void apply_setting_change(const std::function<void(SettingsConfig&)>& change);
  void start_shortcut_recording(std::string_view key);
  void stop_shortcut_recording();
  void apply_recorded_shortcut(const std::string& accelerator);
  void on_key_down(QKeyEvent& event);
  bool commit_pending_shortcut();
  void pick_folder(SettingsFolder which);
  void reset_folder(SettingsFolder which);
  [[nodiscard]] std::string search_text() const;

  AppContext& context_;
  SettingsConfig settings_copy_;  // taken anew before each build and after each change
  std::vector<SettingDescriptor> registry_ = build_settings_registry();
  SettingsPage page_;
  std::optional<std::string> recording_key_;
  std::optional<std::string> pending_accelerator_;
  std::map<std::string, QPointer<QLineEdit>> text_inputs_;
  std::set<std::string> expanded_sections_;
  bool folder_picker_busy_ = false;
  std::optional<MediaDeviceLists> device_lists_;  // none until the first listing starts
  bool devices_loading_ = false;
  DaemonEventSubscription level_listener_;  // feeds the level while this window lives
  bool level_listening_ = false;
  // What the test buttons showed when the page was last built.
  bool mic_test_shown_ = false;
  bool camera_test_shown_ = false;
  ConnectionTest connection_test_state_ = ConnectionTest::Idle;
  std::optional<std::string> connection_test_message_;  // the failure of the last test while it shows
  std::array<std::optional<std::string>, 2> folder_message_;
  int release_notes_scroll_ = 0;  // kept while the window lives

  // Widgets; owned by the window.
  QWidget* sidebar_ = nullptr;
  QWidget* search_shell_ = nullptr;
  QLineEdit* search_input_ = nullptr;
  QLineEdit* shortcut_search_input_ = nullptr;
  QAbstractButton* search_clear_ = nullptr;
  std::vector<NavItem*> nav_items_;
  QScrollArea* body_ = nullptr;
  QWidget* content_ = nullptr;
  // The search results now shown, with every row they have built so far; empty otherwise.
  struct SearchView {
    QPointer<QWidget> view;
    QLabel* empty = nullptr;
    QWidget* results = nullptr;
    QLabel* count = nullptr;
    std::vector<std::pair<SettingsPage, QWidget*>> groups;
    std::map<const SettingDescriptor*, QWidget*> rows;
  };
  SearchView search_;
  // What a redraw refreshes in place: the controls of the rows now shown.
  std::vector<std::function<void()>> syncers_;
};

SettingsWindow::SettingsWindow(AppContext& context, SettingsPage page)
    : QWidget(nullptr),
      context_(context),
      settings_copy_(settings_snapshot(context.state.settings)),
      page_(page) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("settings-window");
  setWindowTitle("Settings — Kestrova");
  setMinimumSize(kWindowWidth, kWindowHeight);
  setFocusPolicy(Qt::StrongFocus);
  setFont(sized_font(13));
  build_chrome();
  restyle();
  rebuild_content();
  // Keys go to the focused child first; the window sees them before any child does.
  qApp->installEventFilter(this);
}

SettingsWindow::~SettingsWindow() {
  qApp->removeEventFilter(this);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_theme_palette()[kSidebar]);
}

void SettingsWindow::restyle() {
  const ThemePalette p = current_theme_palette();
  QPalette colors = palette();
  colors.setColor(QPalette::Window, p[kSidebar]);
  colors.setColor(QPalette::WindowText, p[kText]);
  colors.setColor(QPalette::Text, p[kText]);
  colors.setColor(QPalette::PlaceholderText, p[kMuted]);
  colors.setColor(QPalette::Base, p[kField]);
  colors.setColor(QPalette::Button, p[kSecondary]);
  colors.setColor(QPalette::ButtonText, p[kText]);
  colors.setColor(QPalette::Highlight, p[kAccent]);
  colors.setColor(QPalette::HighlightedText, p[10]);
  setPalette(colors);
  setStyleSheet(QString(R"(
    QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 5px 8px; }
    QLineEdit:focus { border-color: %4; }
    QLineEdit#settings-search { background: transparent; border: none; padding: 0 4px; }
    QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }
    QComboBox::drop-down { border: none; width: 20px; }
    QComboBox QAbstractItemView { background: %5; color: %2; selection-background-color: %6; }
    QPushButton { background: %7; color: %2; border: 1px solid %3; border-radius: 6px; padding: 6px 12px; }
    QPushButton:hover { background: %6; }
    QPushButton:disabled { color: %8; }
    QPushButton[recording="true"] { border-color: %4; color: %4; }
    QPushButton[chip="true"] { padding: 2px 8px; }
    QSlider::groove:horizontal { height: 4px; background: %9; border-radius: 2px; }
    QSlider::sub-page:horizontal { background: %4; border-radius: 2px; }
    QSlider::handle:horizontal { background: %2; width: 14px; margin: -5px 0; border-radius: 7px; }
    QScrollArea { background: transparent; border: none; }
  )")
                    .arg(css(p[kField]), css(p[kText]), css(p[kFieldBorder]), css(p[kAccent]),
                         css(p[kPopover]), css(p[kHover]), css(p[kSecondary]), css(p[kMuted]),
                         css(p[kTrack])));
  if (sidebar_ != nullptr) {
    QPalette side = sidebar_->palette();
    side.setColor(QPalette::Window, p[kSecondary]);
    sidebar_->setPalette(side);
  }
}

void SettingsWindow::build_chrome() {
  const ThemePalette p = current_theme_palette();
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Sidebar: caption letters, search, the pages, About at the foot.
  sidebar_ = new QWidget(this);
  sidebar_->setObjectName("settings-sidebar");
  sidebar_->setFixedWidth(kSidebarWidth);
  sidebar_->setAutoFillBackground(true);
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(0, 0, 0, 8);
  side->setSpacing(0);
  auto* caption = new TitleBar("settings-title-drag", p[kSecondary], sidebar_);
  if (auto* drag = caption->findChild<QWidget*>("settings-title-drag")) {
    auto* row = new QHBoxLayout(drag);
    row->setContentsMargins(16, 0, 0, 0);
    QLabel* letters = text_label("SETTINGS", 12, p[kMuted], QFont::DemiBold, drag);
    QFont spaced = letters->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.44);
    letters->setFont(spaced);
    letters->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(letters);
    row->addStretch(1);
  }
  // The caption's window buttons belong to the content side.
  if (auto* controls = caption->findChild<QWidget*>("window-controls")) controls->hide();
  side->addWidget(caption);

  auto* search_box = new QWidget(sidebar_);
  auto* search_pad = new QVBoxLayout(search_box);
  search_pad->setContentsMargins(8, 0, 8, 8);
  search_shell_ = new QWidget(search_box);
  search_shell_->setObjectName("settings-search-shell");
  search_shell_->setFixedHeight(32);
  search_shell_->setAttribute(Qt::WA_StyledBackground);
  auto* shell_row = new QHBoxLayout(search_shell_);
  shell_row->setContentsMargins(8, 0, 6, 0);
  shell_row->setSpacing(6);
  auto* glass = new IconWithPadding("search", 16, 0, std::nullopt, LabelSide::After, search_shell_);
  shell_row->addWidget(glass);
  search_input_ = new QLineEdit(search_shell_);
  search_input_->setObjectName("settings-search");
  search_input_->setPlaceholderText("Search settings");
  search_input_->setFont(sized_font(13));
  shell_row->addWidget(search_input_, 1);
  search_clear_ =
      new IconOnlyButton("settings-search-clear", "x", 14, 20, "Clear settings search", search_shell_);
  search_clear_->hide();
  shell_row->addWidget(search_clear_);
  search_pad->addWidget(search_shell_);
  side->addWidget(search_box);
  connect(search_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    search_clear_->setVisible(!text.isEmpty());
    if (!text.isEmpty() && search_.view) {
      filter_search_results();
    } else {
      rebuild_content();
    }
  });
  connect(search_clear_, &QAbstractButton::clicked, this, [this] { search_input_->clear(); });
  // The shell's fill follows the field's focus.
  search_input_->installEventFilter(this);

  auto* nav = new QWidget(sidebar_);
  nav->setObjectName("settings-nav");
  auto* nav_column = new QVBoxLayout(nav);
  nav_column->setContentsMargins(8, 0, 8, 0);
  nav_column->setSpacing(2);
  std::optional<SettingsPage> about;
  for (SettingsPage page : visible_settings_pages()) {
    if (page == SettingsPage::About) {
      about = page;
      continue;
    }
    auto* item = new NavItem(page, nav);
    connect(item, &QAbstractButton::clicked, this, [this, page] { set_page(page); });
    nav_column->addWidget(item);
    nav_items_.push_back(item);
  }
  nav_column->addStretch(1);
  side->addWidget(nav, 1);
  if (about) {
    auto* footer = new QWidget(sidebar_);
    auto* foot = new QVBoxLayout(footer);
    foot->setContentsMargins(8, 16, 8, 0);
    auto* item = new NavItem(*about, footer);
    connect(item, &QAbstractButton::clicked, this, [this] { set_page(SettingsPage::About); });
    foot->addWidget(item);
    nav_items_.push_back(item);
    side->addWidget(footer);
  }
  root->addWidget(sidebar_);

  // Content: the caption with the window buttons over the scrolling body.
  auto* content = new QWidget(this);
  content->setObjectName("settings-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new TitleBar("content-title-drag", p[kSidebar], content));
  body_ = scroll_body("settings-content-body", "settings-content-scrollbar", content);
  column->addWidget(body_, 1);
  root->addWidget(content, 1);

  shortcut_search_input_ = new QLineEdit(this);
  shortcut_search_input_->setObjectName("settings-shortcut-search");
  shortcut_search_input_->setPlaceholderText("Search shortcuts");
  shortcut_search_input_->setFixedWidth(256);
  shortcut_search_input_->hide();
  connect(shortcut_search_input_, &QLineEdit::textChanged, this, [this] { rebuild_content(); });
}

std::string SettingsWindow::search_text() const {
  return search_input_->text().toStdString();
}

void SettingsWindow::set_page(SettingsPage page) {
  page_ = page;
  recording_key_.reset();
  pending_accelerator_.reset();
  // Emptying the field rebuilds; a field already empty needs it done here.
  if (search_input_->text().isEmpty()) {
    rebuild_content();
  } else {
    search_input_->clear();
  }
  context_.trace.line("settings", fmt::format("page {}", settings_page_slug(page)));
}

void SettingsWindow::rebuild_content() {
  settings_copy_ = settings_snapshot(context_.state.settings);
  const bool searching = !search_input_->text().isEmpty();
  for (NavItem* item : nav_items_) {
    const bool selected =
        !searching && item->objectName() == qs(fmt::format("settings-nav-{}", settings_page_slug(page_)));
    item->set_selected(selected);
  }
  // The shortcut search lives across rebuilds; keep it out of the content that is replaced.
  shortcut_search_input_->setParent(this);
  shortcut_search_input_->hide();
  syncers_.clear();
  search_ = SearchView{};
  QWidget* view = searching                      ? build_search_results()
                  : page_ == SettingsPage::About ? build_about_page()
                                                 : build_page_view();
  auto* outer = new QWidget();
  outer->setObjectName("settings-content-view");
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(24, 12, 48, 32);
  view->setMaximumWidth(kContentMaxWidth);
  row->addWidget(view, 1);
  replace_scroll_content(*body_, outer);
  content_ = outer;
}

void SettingsWindow::redraw() {
  settings_copy_ = settings_snapshot(context_.state.settings);
  for (const auto& sync : syncers_) sync();
}

QWidget* SettingsWindow::build_page_view() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName(qs(fmt::format("settings-page-{}", settings_page_slug(page_))));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 16);
  header->addWidget(text_label(qs(page_title(page_)), 18, p[kText], QFont::DemiBold));
  header->addStretch(1);
  const bool shortcuts = page_ == SettingsPage::Shortcuts;
  if (shortcuts) {
    shortcut_search_input_->setParent(view);
    shortcut_search_input_->show();
    header->addWidget(shortcut_search_input_);
  }
  column->addLayout(header);

  const std::string shortcut_query = shortcut_search_input_->text().toStdString();
  std::vector<const SettingDescriptor*> rows;
  for (const SettingDescriptor& row : registry_) {
    if (row.page != static_cast<std::uint8_t>(page_)) continue;
    if (!setting_visible(row.visible_when, row.capability, settings_copy_)) continue;
    if (shortcuts && !setting_matches_query(row, shortcut_query)) continue;
    rows.push_back(&row);
  }
  if (shortcuts && rows.empty() && !shortcut_query.empty()) {
    QLabel* none =
        text_label(qs(fmt::format("No shortcuts found for \"{}\"", shortcut_query)), 13, p[kMuted]);
    none->setObjectName("settings-shortcuts-empty");
    none->setContentsMargins(0, 48, 0, 48);
    column->addWidget(none);
  }
  auto* groups = new QVBoxLayout();
  groups->setSpacing(shortcuts ? 16 : 24);
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end < rows.size() && rows[end]->section == rows[i]->section) ++end;
    QLabel* heading = shortcuts ? text_label(qs(rows[i]->section), 12, p[kMuted], QFont::Medium) : nullptr;
    groups->addWidget(row_group(heading, std::span(rows).subspan(i, end - i), shortcuts ? 4 : 16, shortcuts));
    i = end;
  }
  column->addLayout(groups);
  column->addStretch(1);
  return view;
}

QWidget* SettingsWindow::row_group(QWidget* heading, std::span<const SettingDescriptor* const> rows, int gap,
                                   bool compact) {
  auto* group = new QWidget();
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(gap);
  if (heading != nullptr) column->addWidget(heading);
  for (const SettingDescriptor* row : rows) column->addWidget(render_page_body(*row, compact));
  return group;
}

// The results keep the rows they have built: a keystroke hides and shows them, and builds only a row that
// matches for the first time.
QWidget* SettingsWindow::build_search_results() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName("settings-search-results");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  search_ = SearchView{};
  search_.view = view;
  search_.empty = text_label("", 14, p[kMuted]);
  search_.empty->setObjectName("settings-search-empty");
  search_.empty->setAlignment(Qt::AlignCenter);
  search_.empty->setContentsMargins(0, 64, 0, 64);
  column->addWidget(search_.empty);

  search_.results = new QWidget(view);
  auto* results = new QVBoxLayout(search_.results);
  results->setContentsMargins(0, 0, 0, 0);
  results->setSpacing(0);
  QLabel* heading = text_label("Search results", 18, p[kText], QFont::DemiBold);
  heading->setContentsMargins(0, 0, 0, 8);
  results->addWidget(heading);
  search_.count = text_label("", 12, p[kMuted]);
  search_.count->setObjectName("settings-search-count");
  search_.count->setContentsMargins(0, 0, 0, 24);
  results->addWidget(search_.count);
  auto* groups = new QVBoxLayout();
  groups->setSpacing(28);
  for (SettingsPage page : visible_settings_pages()) {
    auto* title = new QWidget();
    auto* heading_row = new QHBoxLayout(title);
    heading_row->setContentsMargins(0, 0, 0, 0);
    heading_row->setSpacing(8);
    heading_row->addWidget(new IconWithPadding(page_icon(page), 16, 0, std::nullopt, LabelSide::After));
    heading_row->addWidget(text_label(qs(page_title(page)).toUpper(), 12, p[kMuted], QFont::DemiBold));
    heading_row->addStretch(1);
    QWidget* group = row_group(title, {}, 16, false);
    group->setObjectName(qs(fmt::format("settings-search-group-{}", settings_page_slug(page))));
    search_.groups.emplace_back(page, group);
    groups->addWidget(group);
  }
  results->addLayout(groups);
  column->addWidget(search_.results);
  column->addStretch(1);
  filter_search_results();
  return view;
}

void SettingsWindow::filter_search_results() {
  const std::string query = search_text();
  std::size_t found = 0;
  for (const auto& [page, group] : search_.groups) {
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    int position = 1;  // after the heading
    bool any = false;
    for (const SettingDescriptor& row : registry_) {
      if (row.page != static_cast<std::uint8_t>(page)) continue;
      const bool match = setting_visible(row.visible_when, row.capability, settings_copy_) &&
                         setting_matches_query(row, query);
      auto built = search_.rows.find(&row);
      if (match && built == search_.rows.end()) {
        QWidget* element = render_page_body(row, false);
        layout->insertWidget(position, element);
        built = search_.rows.emplace(&row, element).first;
      }
      if (built != search_.rows.end()) {
        built->second->setVisible(match);
        ++position;
      }
      if (match) ++found;
      any = any || match;
    }
    group->setVisible(any);
  }
  search_.empty->setText(qs(fmt::format("No settings found for \"{}\"", query)));
  search_.empty->setVisible(found == 0);
  search_.results->setVisible(found != 0);
  search_.count->setText(found == 1 ? QString("1 result") : qs(fmt::format("{} results", found)));
}

QWidget* SettingsWindow::build_about_page() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName("settings-page-about");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto spacer = [&] { column->addSpacing(16); };

  auto* header = new QHBoxLayout();
  header->setSpacing(16);
  const QPixmap app_icon = app_icon_image(3);
  if (!app_icon.isNull()) {
    auto* image = new QLabel(view);
    image->setObjectName("about-app-icon");
    image->setPixmap(app_icon);
    image->setFixedSize(64, 64);
    header->addWidget(image);
  } else {
    auto* box = new RoundedFill(p[kAccent], 3, view);
    box->setObjectName("about-app-icon");
    box->setFixedSize(64, 64);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->addWidget(new IconWithPadding("aperture", 32, 0, std::nullopt, LabelSide::After, box));
    header->addWidget(box);
  }
  auto* names = new QVBoxLayout();
  names->setSpacing(2);
  names->addWidget(text_label("Kestrova", 24, p[kText], QFont::Bold, view));
  QLabel* version =
      text_label(qs(fmt::format("Version {}", kRunningVersion)), 13, p[kMuted], QFont::Normal, view);
  version->setObjectName("about-version");
  names->addWidget(version);
  header->addLayout(names);
  header->addStretch(1);
  column->addLayout(header);

  QLabel* description = text_label(
      "Capture, annotate, record, edit, and share from one focused workspace on macOS and Windows.", 13,
      p[kMuted], QFont::Normal, view);
  description->setWordWrap(true);
  description->setContentsMargins(0, 12, 0, 0);
  column->addWidget(description);
  spacer();
  column->addWidget(about_update_section());
  spacer();

  const std::string source = fmt::format("{}/tree/v{}", repository_page(), kRunningVersion);
  const std::string license = fmt::format("{}/blob/v{}/LICENSE", repository_page(), kRunningVersion);
  const std::string notices =
      fmt::format("{}/blob/v{}/THIRD_PARTY_NOTICES.md", repository_page(), kRunningVersion);
  struct Link {
    std::string_view id, label, icon;
    std::string url;
  };
  const Link links[] = {
      {"about-vandrelle", "Vandrelle website", "globe", std::string(kMakerWebsite)},
      {"about-kestrova", "Kestrova website", "globe", fmt::format("{}/kestrova", kMakerWebsite)},
      {"about-source", "This version's source", "code-2", source},
      {"about-upstream", "Original Quobe project", "code-2", std::string(kUpstreamRepository)},
  };
  for (const Link& link : links) {
    auto* row = new LinkRow(link.id, link.icon, qs(link.label), view);
    connect(row, &QAbstractButton::clicked, this, [this, url = link.url] { open_link(url); });
    column->addWidget(row, 0, Qt::AlignLeft);
  }

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(0, 4, 0, 4);
  footer->setSpacing(12);
  footer->addWidget(new IconWithPadding("heart", 14, 0, std::nullopt, LabelSide::After, view));
  footer->addWidget(
      text_label("Made for people who capture, explain, and share", 13, p[kMuted], QFont::Normal, view));
  footer->addStretch(1);
  column->addLayout(footer);
  spacer();

  for (std::string_view line :
       {"Copyright © Vandrelle and the Kestrova contributors.",
        "Kestrova is distributed under the terms of its license.",
        "It is provided as is, without warranty of any kind, as far as the law allows.",
        "It includes third-party components under their own licenses, listed in the notices."}) {
    QLabel* notice = text_label(qs(line), 12, p[kMuted], QFont::Normal, view);
    notice->setObjectName("about-legal");
    notice->setWordWrap(true);
    column->addWidget(notice);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 12, 0, 0);
  buttons->setSpacing(8);
  struct Action {
    std::string_view id, label, icon;
    std::string url;
  };
  const Action actions[] = {{"about-source-button", "This Version's Source", "code-2", source},
                            {"about-license-button", "License", "", license},
                            {"about-notices-button", "Third-party Notices", "", notices}};
  for (const Action& action : actions) {
    auto* button = new QPushButton(qs(action.label), view);
    button->setObjectName(qs(action.id));
    if (!action.icon.empty()) button->setIcon(tinted_icon(action.icon, 16, p[kText]));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, url = action.url] { open_link(url); });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  return view;
}

QWidget* SettingsWindow::about_update_section() {
  const ThemePalette p = current_theme_palette();
  const UpdateStatus status = context_.updates ? context_.updates->status() : UpdateStatus{};
  struct Look {
    std::string_view text, icon;
    std::optional<QColor> color;  // none: the text colour
    bool check;
  };
  static constexpr std::string_view kSpinner = "";
  const std::array<Look, 8> looks = {{
      {"Check for updates", "refresh-cw", std::nullopt, true},
      {"Checking for updates...", kSpinner, std::nullopt, false},
      {"You are up to date", "check-circle", QColor("#22c55e"), true},
      {"Update available", "download", std::nullopt, false},
      {"Downloading update...", kSpinner, std::nullopt, false},
      {"Update ready to install", "check-circle", std::nullopt, false},
      {"Update check failed", "alert-circle", QColor("#ef4444"), true},
      {"Automatic updates are not available for this installation", "alert-circle", p[kMuted], false},
  }};
  const Look& look = looks[status.index()];

  auto* section = new QWidget();
  section->setObjectName("about-update");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* status_row = new QHBoxLayout();
  status_row->setSpacing(8);
  if (look.icon.empty()) {
    status_row->addWidget(loader("about-update-spinner", 16, section));
  } else {
    auto* glyph = new QLabel(section);
    glyph->setObjectName("about-update-icon");
    glyph->setPixmap(tinted_icon(look.icon, 16, look.color.value_or(p[kText])).pixmap(16, 16));
    status_row->addWidget(glyph);
  }
  QLabel* text = text_label(qs(look.text), 14, p[kText], QFont::Normal, section);
  text->setObjectName("about-update-status");
  status_row->addWidget(text);
  status_row->addStretch(1);
  if (look.check) {
    auto* check = new QPushButton("Check", section);
    check->setObjectName("about-check-updates");
    check->setIcon(tinted_icon("refresh-cw", 16, p[kText]));
    check->setCursor(Qt::PointingHandCursor);
    connect(check, &QPushButton::clicked, this, [this] { check_for_updates(); });
    status_row->addWidget(check);
  }
  column->addLayout(status_row);

  if (const auto* downloading = std::get_if<update_status::Downloading>(&status)) {
    const double progress =
        std::isnan(downloading->progress) ? 0.0 : std::clamp<double>(downloading->progress, 0, 1);
    auto* bar_block = new QVBoxLayout();
    bar_block->setSpacing(4);
    bar_block->addWidget(new ProgressBar(progress, p, section));
    QLabel* percent = text_label(qs(fmt::format("{}%", std::lround(progress * 100))), 12, p[kMuted],
                                 QFont::Normal, section);
    percent->setObjectName("about-update-percent");
    percent->setAlignment(Qt::AlignRight);
    bar_block->addWidget(percent);
    column->addLayout(bar_block);
  }

  std::optional<std::string> version;
  std::optional<std::string> notes;
  if (const auto* available = std::get_if<update_status::Available>(&status)) {
    version = available->update.version;
    notes = available->update.notes;
  } else if (const auto* ready = std::get_if<update_status::Ready>(&status)) {
    version = ready->version;
    notes = ready->notes;
  }
  if (version) {
    auto* card = new QWidget(section);
    card->setObjectName("about-update-card");
    card->setAttribute(Qt::WA_StyledBackground);
    QColor tint("#22c55e");
    tint.setAlphaF(0.05f);
    card->setStyleSheet(
        QString("#about-update-card { background: %1; border: 1px solid %2; border-radius: 2px; }")
            .arg(css(tint), css(p[kBorder])));
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(12, 12, 12, 12);
    inside->setSpacing(8);
    QLabel* title =
        text_label(qs(fmt::format("Version {} is available", *version)), 14, p[kText], QFont::Medium, card);
    title->setObjectName("about-update-version");
    inside->addWidget(title);
    if (notes && !notes->empty()) {
      auto* block = new QVBoxLayout();
      block->setContentsMargins(0, 8, 0, 0);
      block->setSpacing(4);
      block->addWidget(text_label("What's New:", 12, p[kText], QFont::Medium, card));
      auto* scroller = new QScrollArea(card);
      scroller->setObjectName("about-release-notes");
      scroller->setMaximumHeight(128);
      scroller->setWidgetResizable(true);
      scroller->setFrameShape(QFrame::NoFrame);
      scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroller->viewport()->setAutoFillBackground(false);
      (void)scrollbar("about-release-notes-scrollbar", *scroller);
      auto* lines = new QWidget();
      lines->setAutoFillBackground(false);
      auto* line_column = new QVBoxLayout(lines);
      line_column->setContentsMargins(0, 0, 0, 0);
      line_column->setSpacing(0);
      std::size_t start = 0;
      while (start <= notes->size()) {
        std::size_t end = notes->find('\n', start);
        if (end == std::string::npos) end = notes->size();
        std::string line = notes->substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        // An empty line keeps its height.
        QLabel* shown =
            text_label(line.empty() ? QString(QChar(0x00A0)) : qs(line), 12, p[kMuted], QFont::Normal, lines);
        shown->setWordWrap(true);
        line_column->addWidget(shown);
        start = end + 1;
      }
      line_column->addStretch(1);
      scroller->setWidget(lines);
      scroller->verticalScrollBar()->setValue(release_notes_scroll_);
      connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this,
              [this](int value) { release_notes_scroll_ = value; });
      block->addWidget(scroller);
      inside->addLayout(block);
    }
    column->addWidget(card);
  }
  auto action = [&](std::string_view id, const char* label, auto run) {
    auto* button = new QPushButton(label, section);
    button->setObjectName(qs(id));
    button->setIcon(tinted_icon("download", 16, p[kText]));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, run] {
      AppContext& c = context_;
      if (c.services.*run) (c.services.*run)(c);
      update_status_changed();
    });
    auto* line = new QHBoxLayout();
    line->addWidget(button);
    line->addStretch(1);
    column->addLayout(line);
  };
  if (std::holds_alternative<update_status::Available>(status))
    action("about-download-update", "Download Update", &ShellServices::download_update);
  if (std::holds_alternative<update_status::Ready>(status))
    action("about-install-update", "Install Update", &ShellServices::install_update);
  if (const auto* failed = std::get_if<update_status::Failed>(&status)) {
    QLabel* message = text_label(qs(failed->message), 12, QColor("#ef4444"), QFont::Normal, section);
    message->setObjectName("about-update-error");
    message->setWordWrap(true);
    column->addWidget(message);
  }
  return section;
}

void SettingsWindow::check_for_updates() {
  const UpdateStatus status = context_.updates ? context_.updates->status() : UpdateStatus{};
  // A click that races a status change is ignored where a check cannot start.
  if (std::holds_alternative<update_status::Checking>(status) ||
      std::holds_alternative<update_status::Downloading>(status) ||
      std::holds_alternative<update_status::Ready>(status) ||
      std::holds_alternative<update_status::Unavailable>(status))
    return;
  if (context_.services.check_for_updates) context_.services.check_for_updates(context_);
  update_status_changed();
}

void SettingsWindow::open_link(const std::string& url) {
  context_.trace.line("settings", fmt::format("open {}", url));
  if (context_.services.open_url) context_.services.open_url(context_, url);
}

void SettingsWindow::update_status_changed() {
  if (page_ == SettingsPage::About && search_input_->text().isEmpty()) rebuild_content();
}

// ---- rows ----

QWidget* SettingsWindow::render_page_body(const SettingDescriptor& row, bool compact) {
  QWidget* element = std::visit(
      [&](const auto& control) -> QWidget* {
        using C = std::decay_t<decltype(control)>;
        if constexpr (std::is_same_v<C, ToggleControl>) return toggle_row(row, control, compact);
        if constexpr (std::is_same_v<C, ChoiceControl>) return choice_row(row, control, compact);
        if constexpr (std::is_same_v<C, NumberControl>) return number_row(row, control);
        if constexpr (std::is_same_v<C, TextControl>) return text_row(row, control);
        if constexpr (std::is_same_v<C, ShortcutControl>) return shortcut_row(row, control, compact);
        if constexpr (std::is_same_v<C, FolderControl>) return folder_row(row, control);
        if constexpr (std::is_same_v<C, NamingPatternControl>) return naming_row();
        if constexpr (std::is_same_v<C, ActionControl>) return action_row(row);
        if constexpr (std::is_same_v<C, KeyValueListControl>) return headers_row(row);
        if constexpr (std::is_same_v<C, MicrophonePickerControl>)
          return device_row(row, DeviceKind::Microphone);
        if constexpr (std::is_same_v<C, CameraPickerControl>) return device_row(row, DeviceKind::Camera);
      },
      row.control);
  element->setProperty("setting-key", qs(row.key));
  return element;
}

QWidget* title_and_description(const SettingDescriptor& row, bool compact, int title_weight,
                               QWidget* parent) {
  const ThemePalette p = current_theme_palette();
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QLabel* title = text_label(qs(row.title), 14, p[kText], title_weight, block);
  title->setMinimumHeight(20);
  column->addWidget(title);
  if (!compact && !row.description.empty()) {
    QLabel* description = text_label(qs(row.description), 12, p[kMuted], QFont::Normal, block);
    description->setWordWrap(true);
    column->addWidget(description);
  }
  return block;
}

QWidget* SettingsWindow::common_frame(const SettingDescriptor& row, bool compact, QWidget* control,
                                      int title_weight) {
  auto* frame = new QWidget();
  frame->setMinimumHeight(40);
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(0, compact ? 4 : 0, 0, compact ? 4 : 0);
  layout->setSpacing(16);
  layout->addWidget(title_and_description(row, compact, title_weight, frame), 1);
  control->setParent(frame);
  layout->addWidget(control, 0, Qt::AlignVCenter);
  return frame;
}

QWidget* SettingsWindow::toggle_row(const SettingDescriptor& row, const ToggleControl& control,
                                    bool compact) {
  auto* toggle = new Switch(fmt::format("{}-switch", row.key), qs(row.title), nullptr);
  auto sync = [this, toggle, control] {
    toggle->setChecked(control.get(settings_copy_));
    toggle->setEnabled(!(control.disabled_when && control.disabled_when(settings_copy_)));
  };
  sync();
  syncers_.push_back(sync);
  connect(toggle, &QAbstractButton::clicked, this, [this, set = control.set](bool on) {
    apply_setting_change([set, on](SettingsConfig& s) { set(s, on); });
  });
  return common_frame(row, compact, toggle, QFont::Medium);
}

QWidget* SettingsWindow::choice_row(const SettingDescriptor& row, const ChoiceControl& control,
                                    bool compact) {
  auto* select = new QComboBox();
  select->setObjectName(qs(fmt::format("{}-select", row.key)));
  select->setFixedWidth(160);
  if (control.options) {
    for (const ChoiceOption& option : *control.options) select->addItem(qs(option.label), qs(option.value));
  } else {
    for (const ColorTheme& theme : color_themes()) select->addItem(qs(theme.label), qs(theme.id));
  }
  auto sync = [this, select, get = control.get] {
    const int index = select->findData(qs(get(settings_copy_)));
    if (select->currentIndex() != index) {
      const QSignalBlocker quiet(select);
      select->setCurrentIndex(index);
    }
  };
  sync();
  syncers_.push_back(sync);
  connect(select, &QComboBox::activated, this, [this, select, set = control.set](int index) {
    const std::string value = select->itemData(index).toString().toStdString();
    apply_setting_change([set, value](SettingsConfig& s) { set(s, value); });
  });
  return common_frame(row, compact, select, QFont::Medium);
}

QWidget* SettingsWindow::number_row(const SettingDescriptor& row, const NumberControl& control) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  auto* top = new QHBoxLayout();
  top->addWidget(text_label(qs(row.title), 14, p[kText], QFont::Medium, frame));
  top->addStretch(1);
  QLabel* value = text_label("", 14, p[kMuted], QFont::Normal, frame);
  value->setObjectName(qs(fmt::format("{}-value", row.key)));
  top->addWidget(value);
  column->addLayout(top);
  auto* slider = new QSlider(Qt::Horizontal, frame);
  slider->setObjectName(qs(fmt::format("{}-slider", row.key)));
  slider->setRange(static_cast<int>(control.min), static_cast<int>(control.max));
  slider->setSingleStep(std::max(1, static_cast<int>(control.step)));
  slider->setPageStep(std::max(1, static_cast<int>(control.step)));
  column->addWidget(slider);
  QLabel* description = text_label(qs(row.description), 12, p[kMuted], QFont::Normal, frame);
  description->setWordWrap(true);
  column->addWidget(description);
  auto sync = [this, slider, value, get = control.get] {
    const double number = get(settings_copy_);
    std::int64_t shown = 0;
    if (!std::isnan(number)) {
      const double rounded = std::round(number);
      shown = rounded >= 9223372036854775807.0    ? std::numeric_limits<std::int64_t>::max()
              : rounded <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                  : static_cast<std::int64_t>(rounded);
    }
    value->setText(qs(fmt::format("{}", shown)));
    const QSignalBlocker quiet(slider);
    slider->setValue(static_cast<int>(std::clamp<std::int64_t>(shown, slider->minimum(), slider->maximum())));
  };
  sync();
  syncers_.push_back(sync);
  connect(slider, &QSlider::valueChanged, this, [this, control](int position) {
    // The slider's own value is a float widened to double, as the row's rule is written for.
    const double rounded = round_to_step(static_cast<double>(static_cast<float>(position)), control.step);
    apply_setting_change([set = control.set, rounded](SettingsConfig& s) { set(s, rounded); });
  });
  return frame;
}

QLineEdit* SettingsWindow::cached_text_input(const std::string& key, const std::string& value,
                                             std::function<void(const std::string&)> store) {
  QPointer<QLineEdit>& input = text_inputs_[key];
  if (input.isNull()) {
    input = new QLineEdit(qs(value));
    input->setObjectName(qs(key));
    connect(input.data(), &QLineEdit::textEdited, this,
            [store = std::move(store)](const QString& text) { store(text.toStdString()); });
  } else {
    // Taken out of the content that is about to be replaced, so its caret and selection survive.
    input->setParent(nullptr);
  }
  return input.data();
}

QWidget* SettingsWindow::text_row(const SettingDescriptor& row, const TextControl& control) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(8);
  column->addWidget(text_label(qs(row.title), 14, p[kText], QFont::Medium, frame));
  QLineEdit* input = cached_text_input(
      std::string(row.key), control.get(settings_copy_), [this, set = control.set](const std::string& text) {
        apply_setting_change([set, text](SettingsConfig& s) { set(s, text); });
      });
  input->setParent(frame);
  input->setPlaceholderText(qs(control.placeholder));
  input->setEchoMode(control.masked ? QLineEdit::Password : QLineEdit::Normal);
  column->addWidget(input);
  if (control.hint) {
    QLabel* hint = text_label(qs(*control.hint), 12, p[kMuted], QFont::Normal, frame);
    hint->setWordWrap(true);
    column->addWidget(hint);
  }
  auto sync = [this, input = QPointer<QLineEdit>(input), get = control.get] {
    // A field being typed in keeps what the user typed; a change made elsewhere shows in the others.
    if (input && !input->hasFocus() && input->text().toStdString() != get(settings_copy_))
      input->setText(qs(get(settings_copy_)));
  };
  sync();
  syncers_.push_back(sync);
  return frame;
}

QWidget* SettingsWindow::shortcut_row(const SettingDescriptor& row, const ShortcutControl& control,
                                      bool compact) {
  const std::string key(row.key);
  const std::string current = control.get(settings_copy_);
  const bool recording = recording_key_ == key;
  const bool in_app = control.in_app;
  auto* box = new QWidget();
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(compact ? 4 : 8);
  if (!current.empty() && !recording) {
    auto* clear = new IconOnlyButton(fmt::format("{}-clear", key), "x", 16, 28, "Clear shortcut", box);
    connect(clear, &QAbstractButton::clicked, this, [this, set = control.set] {
      apply_setting_change([set](SettingsConfig& s) { set(s, ""); });
      rebuild_content();
    });
    line->addWidget(clear);
  }
  std::string label;
  if (recording) {
    label = in_app ? "Press key..." : "Press keys...";
  } else if (!current.empty()) {
    label = in_app && current.size() == 1
                ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(current[0]))))
                : accelerator_display_text(current);
  } else {
    label = in_app ? "Press a key" : "Record shortcut";
  }
  auto* button = new QPushButton(qs(label), box);
  button->setObjectName(qs(fmt::format("{}-shortcut", key)));
  button->setProperty("recording", recording);
  button->setMinimumWidth(compact ? (in_app ? 64 : 144) : (in_app ? 80 : 180));
  button->setFont(sized_font(compact ? 14 : 16));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [this, key] { start_shortcut_recording(key); });
  line->addWidget(button);
  return common_frame(row, compact, box, QFont::Normal);
}

QWidget* SettingsWindow::folder_row(const SettingDescriptor& row, const FolderControl& control) {
  const ThemePalette p = current_theme_palette();
  const std::size_t which = static_cast<std::size_t>(control.folder);
  const std::string key(row.key);
  const std::string path = control.folder == SettingsFolder::Screenshots
                               ? settings_copy_.storage.screenshots_path
                               : settings_copy_.storage.recordings_path;
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(text_label("Save Location", 14, p[kText], QFont::Medium, frame));
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  QLabel* shown = text_label(path.empty() ? QString("Default location") : qs(path), 12,
                             path.empty() ? p[kMuted] : p[kText], QFont::Normal, frame);
  shown->setObjectName(qs(fmt::format("{}-path", key)));
  shown->setStyleSheet(QString("background: %1; border-radius: 6px; padding: 7px 10px;").arg(css(p[kField])));
  shown->setMinimumWidth(0);
  shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  shown->setToolTip(path.empty() ? QString() : qs(path));
  line->addWidget(shown, 1);
  auto* browse =
      new IconOnlyButton(fmt::format("{}-browse", key), "folder-open", 16, 28, "Choose folder", frame);
  connect(browse, &QAbstractButton::clicked, this, [this, folder = control.folder] { pick_folder(folder); });
  line->addWidget(browse);
  if (!path.empty()) {
    auto* reset =
        new IconOnlyButton(fmt::format("{}-reset", key), "rotate-ccw", 16, 28, "Reset to default", frame);
    connect(reset, &QAbstractButton::clicked, this,
            [this, folder = control.folder] { reset_folder(folder); });
    line->addWidget(reset);
  }
  column->addLayout(line);
  if (folder_message_[which]) {
    QLabel* message = text_label(qs(*folder_message_[which]), 12, p[kError], QFont::Normal, frame);
    message->setObjectName(qs(fmt::format("{}-error", key)));
    message->setWordWrap(true);
    column->addWidget(message);
  }
  return frame;
}

QWidget* SettingsWindow::naming_row() {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const LocalDateTime now = platform::local_time_now();
  const std::vector<NamingToken> tokens = naming_tokens(now);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(text_label("Naming Pattern", 14, p[kText], QFont::Medium, frame));
  std::string help;
  for (const NamingToken& token : tokens)
    help +=
        fmt::format("{}{}  {} ({})", help.empty() ? "" : "\n", token.token, token.description, token.example);
  auto* help_button = new IconOnlyButton("naming-pattern-help", "help-circle", 14, 22, qs(help), frame);
  help_button->setAccessibleName("Available tokens");
  connect(help_button, &QAbstractButton::clicked, this, [this] {
    const std::string section(kNamingTokensSection);
    if (!expanded_sections_.erase(section)) expanded_sections_.insert(section);
    rebuild_content();
  });
  header->addWidget(help_button);
  header->addStretch(1);
  column->addLayout(header);

  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  QLineEdit* input = cached_text_input(
      "storage.namingPattern", settings_copy_.storage.naming_pattern, [this](const std::string& text) {
        apply_setting_change([text](SettingsConfig& s) { s.storage.naming_pattern = text; });
      });
  input->setParent(frame);
  input->setPlaceholderText(qs(kDefaultNamingPattern));
  line->addWidget(input, 1);
  auto* reset = new IconOnlyButton("naming-pattern-reset", "rotate-ccw", 16, 28, "Reset to default", frame);
  connect(reset, &QAbstractButton::clicked, this, [this, input = QPointer<QLineEdit>(input)] {
    apply_setting_change(
        [](SettingsConfig& s) { s.storage.naming_pattern = std::string(kDefaultNamingPattern); });
    if (input) input->setText(qs(kDefaultNamingPattern));
  });
  line->addWidget(reset);
  column->addLayout(line);

  if (expanded_sections_.contains(std::string(kNamingTokensSection))) {
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    for (const NamingToken& token : tokens) {
      auto* chip = new QPushButton(qs(token.token), frame);
      chip->setObjectName(qs(fmt::format("naming-token-{}", token.token)));
      chip->setProperty("chip", true);
      chip->setToolTip(qs(fmt::format("{} → {}", token.description, token.example)));
      connect(chip, &QPushButton::clicked, this,
              [this, added = token.token, input = QPointer<QLineEdit>(input)] {
                apply_setting_change([added](SettingsConfig& s) { s.storage.naming_pattern += added; });
                if (input) input->setText(qs(settings_copy_.storage.naming_pattern));
              });
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
  }

  QLabel* problem = text_label("", 14, p[kError], QFont::Normal, frame);
  problem->setObjectName("naming-pattern-error");
  column->addWidget(problem);
  auto* preview_line = new QHBoxLayout();
  preview_line->setSpacing(4);
  preview_line->addWidget(text_label("Preview:", 14, p[kMuted], QFont::Normal, frame));
  QLabel* preview = text_label("", 12, p[kText], QFont::Normal, frame);
  preview->setObjectName("naming-pattern-preview");
  QFont mono("Geist Mono");
  mono.setPixelSize(12);
  preview->setFont(mono);
  preview->setStyleSheet(
      QString("background: %1; border-radius: 2px; padding: 2px 6px;").arg(css(p[kTrack])));
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_line->addWidget(preview);
  preview_line->addStretch(1);
  column->addLayout(preview_line);

  auto sync = [this, problem, preview, input = QPointer<QLineEdit>(input)] {
    const std::string& pattern = settings_copy_.storage.naming_pattern;
    if (input && !input->hasFocus() && input->text().toStdString() != pattern) input->setText(qs(pattern));
    const auto message = naming_pattern_problem(pattern);
    problem->setText(message ? qs(*message) : QString());
    problem->setVisible(message.has_value());
    preview->setText(
        qs(expand_naming_pattern(pattern, kScreenshotKindWord, "png", platform::local_time_now())));
  };
  sync();
  syncers_.push_back(sync);
  return frame;
}

QWidget* SettingsWindow::headers_row(const SettingDescriptor& row) {
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(title_and_description(row, false, QFont::Medium, frame));
  auto* list = new QVBoxLayout();
  list->setSpacing(6);
  const std::vector<RestHeader>& headers = settings_copy_.cloud.rest.headers;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    QLineEdit* name = cached_text_input(fmt::format("cloud.rest.headers.{}.key", i), headers[i].key,
                                        [this, i](const std::string& text) {
                                          apply_setting_change([i, text](SettingsConfig& s) {
                                            if (i < s.cloud.rest.headers.size())
                                              s.cloud.rest.headers[i].key = text;
                                          });
                                        });
    QLineEdit* value = cached_text_input(fmt::format("cloud.rest.headers.{}.value", i), headers[i].value,
                                         [this, i](const std::string& text) {
                                           apply_setting_change([i, text](SettingsConfig& s) {
                                             if (i < s.cloud.rest.headers.size())
                                               s.cloud.rest.headers[i].value = text;
                                           });
                                         });
    // Entries that outlived a removal show the header now at their index.
    if (name->text().toStdString() != headers[i].key) name->setText(qs(headers[i].key));
    if (value->text().toStdString() != headers[i].value) value->setText(qs(headers[i].value));
    name->setParent(frame);
    value->setParent(frame);
    name->setPlaceholderText("Header");
    value->setPlaceholderText("Value");
    line->addWidget(name, 1);
    line->addWidget(value, 1);
    auto* remove = new IconOnlyButton(fmt::format("rest-header-remove-{}", i), "trash-2", 14, 28,
                                      "Remove header", frame);
    connect(remove, &QAbstractButton::clicked, this, [this, i] {
      for (const char* part : {"key", "value"}) {
        if (auto found = text_inputs_.find(fmt::format("cloud.rest.headers.{}.{}", i, part));
            found != text_inputs_.end()) {
          if (found->second) found->second->deleteLater();
          text_inputs_.erase(found);
        }
      }
      apply_setting_change([i](SettingsConfig& s) {
        if (i < s.cloud.rest.headers.size()) s.cloud.rest.headers.erase(s.cloud.rest.headers.begin() + i);
      });
      rebuild_content();
    });
    line->addWidget(remove);
    list->addLayout(line);
  }
  column->addLayout(list);
  auto* add = new QPushButton("+  Add header", frame);
  add->setObjectName("rest-header-add");
  connect(add, &QPushButton::clicked, this, [this] {
    apply_setting_change([](SettingsConfig& s) { s.cloud.rest.headers.push_back({}); });
    rebuild_content();
  });
  auto* add_line = new QHBoxLayout();
  add_line->addWidget(add);
  add_line->addStretch(1);
  column->addLayout(add_line);
  return frame;
}

QWidget* SettingsWindow::action_row(const SettingDescriptor& row) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(6);
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  auto* button = new QPushButton("Test Connection", frame);
  button->setObjectName(qs(fmt::format("{}-test", row.key)));
  const bool testing = connection_test_state_ == ConnectionTest::Testing;
  if (testing) {
    auto* spinner = loader("loader-2-spinner", 16, button);
    spinner->move(12, (button->sizeHint().height() - 16) / 2);
    button->setText("     Test Connection");
  }
  connect(button, &QPushButton::clicked, this, [this] { start_connection_test(); });
  line->addWidget(button);
  if (connection_test_state_ == ConnectionTest::Succeeded ||
      connection_test_state_ == ConnectionTest::Failed) {
    const bool good = connection_test_state_ == ConnectionTest::Succeeded;
    QLabel* message = text_label(
        good ? QString("Connection successful!") : qs(connection_test_message_.value_or("Connection failed")),
        14, good ? success_color_with_alpha(1) : danger_color_with_alpha(1), QFont::Normal, frame);
    message->setObjectName(qs(fmt::format("{}-message", row.key)));
    message->setWordWrap(true);
    line->addWidget(message, 1);
  } else {
    line->addStretch(1);
  }
  column->addLayout(line);
  QLabel* missing = text_label("Fill in all required fields first", 12, p[kMuted], QFont::Normal, frame);
  column->addWidget(missing);
  auto sync = [this, button, missing, testing] {
    const bool configured = settings_copy_.cloud.is_configured();
    button->setEnabled(configured && !testing);
    missing->setVisible(!configured);
  };
  sync();
  syncers_.push_back(sync);
  return frame;
}

void SettingsWindow::start_connection_test() {
  // The settings as they are at the click; later edits do not change this test.
  CloudConfig cloud = settings_copy_.cloud;
  connection_test_state_ = ConnectionTest::Testing;
  connection_test_message_.reset();
  rebuild_content();
  QPointer<SettingsWindow> self(this);
  run_in_background([self, cloud = std::move(cloud)] {
    auto result = test_cloud_connection(cloud);
    if (!result) fmt::print(stderr, "[cloud] test connection failed: {}\n", result.error());
    post_to_main_thread([self, result = std::move(result)] {
      if (!self) return;
      self->connection_test_state_ = result ? ConnectionTest::Succeeded : ConnectionTest::Failed;
      self->connection_test_message_ = result ? std::nullopt : std::optional<std::string>(result.error());
      self->rebuild_content();
      self->context_.trace.line("settings", result ? "connection test passed" : "connection test failed");
      // Back to idle three seconds after the result, whatever happened meanwhile.
      QTimer::singleShot(kConnectionResultShown, self.data(), [self] {
        self->connection_test_state_ = ConnectionTest::Idle;
        self->connection_test_message_.reset();
        self->rebuild_content();
      });
    });
  });
}

QWidget* SettingsWindow::device_row(const SettingDescriptor& row, DeviceKind kind) {
  const ThemePalette p = current_theme_palette();
  if (!device_lists_) refresh_devices();
  const bool camera = kind == DeviceKind::Camera;
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  column->addWidget(title_and_description(row, false, QFont::Medium, frame));

  const MediaDeviceLists lists = device_lists_.value_or(MediaDeviceLists{});
  const std::vector<MediaDevice>& devices = camera ? lists.cameras : lists.microphones;
  const auto& id =
      camera ? settings_copy_.recording.camera.selected_device_id : settings_copy_.recording.selected_mic_id;
  const auto& name = camera ? settings_copy_.recording.camera.selected_device_name
                            : settings_copy_.recording.selected_mic_name;
  auto* select = new DeviceSelect(frame);
  select->setObjectName(camera ? "devices-camera" : "devices-microphone");
  select->addItem(
      qs(system_default_label(devices, camera ? lists.default_camera_id : lists.default_microphone_id)),
      QString());
  // Later devices with an id already seen win, as the choice stores their name.
  std::map<std::string, std::string> names;
  for (const MediaDevice& device : devices) {
    select->addItem(qs(device_shown_label(device)), qs(device.id));
    names[device.id] = device.label;
  }
  if (id && !id->empty() && !names.contains(*id)) {
    const bool named = name && name->find_first_not_of(" \t\r\n") != std::string::npos;
    select->addItem(qs(fmt::format("{} (unavailable)", named ? *name : std::string("Unknown device"))),
                    qs(*id));
  }
  select->setCurrentIndex(std::max(0, select->findData(qs(id.value_or("")))));
  select->on_open = [this] { refresh_devices(); };
  connect(select, &QComboBox::activated, this, [this, select, kind, names](int index) {
    const std::string chosen = select->itemData(index).toString().toStdString();
    apply_setting_change(
        [kind, chosen, names](SettingsConfig& s) { store_device_choice(s, kind, chosen, names); });
    rebuild_content();
  });
  column->addWidget(select);

  if (camera) {
    auto* mirror_row = new QHBoxLayout();
    mirror_row->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(text_label("Mirror camera", 14, p[kText], QFont::Medium, frame));
    texts->addWidget(text_label("Flip the camera horizontally in previews and recordings", 12, p[kMuted],
                                QFont::Normal, frame));
    mirror_row->addLayout(texts, 1);
    auto* mirror = new Switch("devices-camera-mirror", "Mirror camera", frame);
    mirror->setChecked(settings_copy_.recording.camera.flipped);
    connect(mirror, &QAbstractButton::clicked, this, [this](bool on) {
      apply_setting_change([on](SettingsConfig& s) { s.recording.camera.flipped = on; });
    });
    mirror_row->addWidget(mirror);
    column->addLayout(mirror_row);
  }

  auto* test_row = new QHBoxLayout();
  test_row->setSpacing(12);
  const bool running = camera ? CAMERA_TEST_PREVIEW_ACTIVE.load() : MICROPHONE_TEST_ACTIVE.load();
  (camera ? camera_test_shown_ : mic_test_shown_) = running;
  auto* test = new QPushButton(running ? "Stop Test" : (camera ? "Test Video" : "Mic Test"), frame);
  test->setObjectName(camera ? "devices-camera-test" : "devices-mic-test");
  test->setMinimumWidth(96);
  connect(test, &QPushButton::clicked, this, [this, camera] {
    if (camera) {
      toggle_camera_test_preview();
    } else {
      toggle_mic_test();
    }
  });
  test_row->addWidget(test);
  if (!camera)
    test_row->addWidget(new LevelMeter(frame), 1);
  else
    test_row->addStretch(1);
  column->addLayout(test_row);
  if (running) {
    QLabel* caption =
        text_label(camera ? "The camera preview opens in a floating window — the same one shown "
                            "while recording"
                          : "Speak into your microphone — the meter should react to your voice",
                   12, p[kMuted], QFont::Normal, frame);
    caption->setWordWrap(true);
    column->addWidget(caption);
  }
  return frame;
}

void SettingsWindow::refresh_devices() {
  if (devices_loading_) return;
  devices_loading_ = true;
  if (!device_lists_) device_lists_ = MediaDeviceLists{};
  QPointer<SettingsWindow> self(this);
  run_in_background([self, daemon = context_.state.daemon] {
    MediaDeviceLists lists;
    if (daemon) {
      auto listed = daemon->list_media_devices({MediaDeviceKind::Microphone, MediaDeviceKind::Camera});
      if (listed) {
        lists = std::move(*listed);
      } else {
        fmt::print(stderr, "[devices] list failed: {}\n", listed.error().display());
      }
    }
    post_to_main_thread([self, lists = std::move(lists)] {
      if (!self) return;
      self->device_lists_ = lists;
      self->devices_loading_ = false;
      self->rebuild_content();
    });
  });
}

// Rebuilds only when a test's state moved: a needless rebuild replaces the button under a press that
// has begun, and the click is lost.
std::function<void()> SettingsWindow::rebuild_later() {
  return [self = QPointer<SettingsWindow>(this)] {
    post_to_main_thread([self] {
      if (!self) return;
      if (MICROPHONE_TEST_ACTIVE.load() == self->mic_test_shown_ &&
          CAMERA_TEST_PREVIEW_ACTIVE.load() == self->camera_test_shown_)
        return;
      self->rebuild_content();
    });
  };
}

// The daemon's answers come back on the main thread; a stalled daemon never holds up the window.
void SettingsWindow::toggle_mic_test() {
  std::shared_ptr<DaemonClient> daemon = context_.state.daemon;
  auto finish = rebuild_later();
  if (MICROPHONE_TEST_ACTIVE.load()) {
    if (!MICROPHONE_TEST_ACTIVE.exchange(false)) return;
    reset_mic_level();
    rebuild_content();
    run_in_background([daemon, finish] {
      auto stopped =
          daemon ? daemon->ensure_running()
                 : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
      if (stopped) {
        if (auto answer = daemon->request("media-devices", "stopMicTest"); !answer)
          stopped = std::unexpected(answer.error());
      }
      if (!stopped) fmt::print(stderr, "[devices] stopMicTest failed: {}\n", stopped.error().display());
      finish();
    });
    return;
  }
  const std::optional<std::string> id = settings_copy_.recording.selected_mic_id;
  const std::optional<std::string> name = settings_copy_.recording.selected_mic_name;
  if (!ensure_media_permission(MediaKind::Microphone)) return;
  if (daemon && !level_listening_) {
    level_listener_ = daemon->subscribe(on_mic_level_event);
    level_listening_ = true;
  }
  // Set before the request, so levels sent while it is under way count.
  MICROPHONE_TEST_ACTIVE.store(true);
  reset_mic_level();
  rebuild_content();
  Json params = Json::object();
  if (id) params["deviceId"] = *id;
  if (name) params["deviceName"] = *name;
  run_in_background([daemon, finish, params = std::move(params)] {
    auto started = daemon
                       ? daemon->ensure_running()
                       : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
    if (started) {
      if (auto answer = daemon->request("media-devices", "startMicTest", params); !answer)
        started = std::unexpected(answer.error());
    }
    if (!started) {
      fmt::print(stderr, "[devices] startMicTest failed: {}\n", started.error().display());
      MICROPHONE_TEST_ACTIVE.store(false);
    }
    finish();
  });
}

void SettingsWindow::toggle_camera_test_preview() {
  std::shared_ptr<DaemonClient> daemon = context_.state.daemon;
  auto finish = rebuild_later();
  if (CAMERA_TEST_PREVIEW_ACTIVE.load()) {
    if (!CAMERA_TEST_PREVIEW_ACTIVE.exchange(false)) return;
    rebuild_content();
    run_in_background([daemon, finish] {
      auto hidden =
          daemon ? daemon->camera_preview_hide()
                 : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
      if (!hidden) fmt::print(stderr, "[devices] camera-preview hide failed: {}\n", hidden.error().display());
      finish();
    });
    return;
  }
  if (!ensure_media_permission(MediaKind::Camera)) return;
  CameraPreviewRequest request;
  request.device_id = settings_copy_.recording.camera.selected_device_id;
  request.device_name = settings_copy_.recording.camera.selected_device_name;
  request.flipped = settings_copy_.recording.camera.flipped;
  CAMERA_TEST_PREVIEW_ACTIVE.store(true);
  rebuild_content();
  run_in_background([daemon, finish, request] {
    auto shown = daemon
                     ? daemon->camera_preview_show(request)
                     : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
    if (!shown) {
      fmt::print(stderr, "[devices] camera-preview show failed: {}\n", shown.error().display());
      CAMERA_TEST_PREVIEW_ACTIVE.store(false);
    }
    finish();
  });
}

// ---- the change path ----

void SettingsWindow::apply_setting_change(const std::function<void(SettingsConfig&)>& change) {
  AppContext& c = context_;
  SettingChangeEffects effects{
      .refresh_tray_menu =
          [&c] {
            if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
          },
      .reposition_capture_preview =
          [&c] {
            if (c.services.reposition_capture_preview) c.services.reposition_capture_preview(c);
          },
      .rebind_keys =
          [&c] {
            if (c.services.bind_keys) c.services.bind_keys(c);
          },
      .apply_theme = [](ThemeMode mode, std::string_view theme) { apply_theme_and_refresh(mode, theme); },
  };
  const SettingChangeOutcome outcome =
      kestrova::apply_setting_change(context_.state.settings, change, effects, &settings_copy_);
  if (outcome.theme_applied) {
    restyle();
    rebuild_content();
    return;
  }
  redraw();
}

// ---- shortcut recording ----

const ShortcutControl* shortcut_control(const std::vector<SettingDescriptor>& registry,
                                        std::string_view key) {
  for (const SettingDescriptor& row : registry) {
    if (row.key == key) return std::get_if<ShortcutControl>(&row.control);
  }
  return nullptr;
}

void SettingsWindow::start_shortcut_recording(std::string_view key) {
  recording_key_ = std::string(key);
  pending_accelerator_.reset();
  setFocus(Qt::OtherFocusReason);
  rebuild_content();
}

void SettingsWindow::stop_shortcut_recording() {
  recording_key_.reset();
  pending_accelerator_.reset();
  rebuild_content();
}

void SettingsWindow::apply_recorded_shortcut(const std::string& accelerator) {
  if (!recording_key_) return;
  const ShortcutControl* control = shortcut_control(registry_, *recording_key_);
  if (control == nullptr) return;
  apply_setting_change([set = control->set, accelerator](SettingsConfig& s) { set(s, accelerator); });
  context_.trace.line("settings", fmt::format("shortcut {} \"{}\"", *recording_key_, accelerator));
  stop_shortcut_recording();
}

void SettingsWindow::on_key_down(QKeyEvent& event) {
  const std::optional<RecordedKeystroke> keystroke = recorded_keystroke(event);
  if (!recording_key_) {
    if (keystroke && (keystroke->control || keystroke->platform) && keystroke->key == "f") {
      search_input_->setFocus(Qt::ShortcutFocusReason);
      search_input_->selectAll();
      event.accept();
    } else {
      event.ignore();
    }
    return;
  }
  event.accept();
  if (!keystroke) return;
  const ShortcutControl* control = shortcut_control(registry_, *recording_key_);
  const bool in_app = control != nullptr && control->in_app;
  if (keystroke->key == "escape") {
    stop_shortcut_recording();
  } else if (keystroke->key == "backspace") {
    apply_recorded_shortcut("");
  } else if (auto accelerator = keystroke_to_accelerator(
                 *keystroke, in_app ? KeystrokeMode::SingleKey : KeystrokeMode::Shortcut)) {
    if (in_app) {
      apply_recorded_shortcut(*accelerator);
    } else {
      pending_accelerator_ = std::move(accelerator);
    }
  }
}

bool SettingsWindow::commit_pending_shortcut() {
  if (!recording_key_ || !pending_accelerator_) return false;
  const std::string accelerator = std::move(*pending_accelerator_);
  pending_accelerator_.reset();
  apply_recorded_shortcut(accelerator);
  return true;
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const ThemePalette p = current_theme_palette();
    search_shell_->setStyleSheet(
        event->type() == QEvent::FocusIn
            ? QString("#settings-search-shell { background: %1; border-radius: 6px; }").arg(css(p[kSelected]))
            : QString());
  }
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Each key reaches the filter once per receiver; only the first, at the focus widget, counts.
  if (widget == nullptr || widget->window() != this || widget != QApplication::focusWidget()) {
    if (widget != this || QApplication::focusWidget() != nullptr) return false;
  }
  auto& key = static_cast<QKeyEvent&>(*event);
  if (type == QEvent::ShortcutOverride) {
    // While recording no child acts on the key itself.
    if (recording_key_) key.accept();
    return false;
  }
  if (type == QEvent::KeyRelease) return !key.isAutoRepeat() && commit_pending_shortcut();
  on_key_down(key);
  return key.isAccepted();
}

// ---- folders ----

void SettingsWindow::pick_folder(SettingsFolder which) {
  // One folder dialog at a time, whichever row asked.
  if (folder_picker_busy_) return;
  folder_picker_busy_ = true;
  const std::size_t index = static_cast<std::size_t>(which);
  const bool screenshots = which == SettingsFolder::Screenshots;
  // What the row showed when the dialog opened: a different value at its end makes the choice stale.
  const std::string shown =
      screenshots ? settings_copy_.storage.screenshots_path : settings_copy_.storage.recordings_path;
  auto* dialog =
      new QFileDialog(this, screenshots ? "Choose screenshots folder" : "Choose recordings folder");
  dialog->setObjectName("settings-folder-dialog");
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!shown.empty()) dialog->setDirectory(qs(shown));
  QPointer<SettingsWindow> self(this);
  connect(dialog, &QFileDialog::finished, this, [self, dialog, which, index, shown](int result) {
    if (!self) return;
    self->folder_picker_busy_ = false;
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const SettingsConfig now = settings_snapshot(self->context_.state.settings);
    if ((which == SettingsFolder::Screenshots ? now.storage.screenshots_path : now.storage.recordings_path) !=
        shown)
      return;
    const QString chosen = dialog->selectedFiles().first();
    const QByteArray bytes = QFile::encodeName(chosen);
    // A name that is not UTF-8 reaches us with replacement characters: stored, it would name another
    // folder, so it is refused where the user looks.
    std::error_code ignored;
    if (!is_valid_utf8(bytes) || (chosen.contains(QChar::ReplacementCharacter) &&
                                  !std::filesystem::is_directory(bytes.toStdString(), ignored))) {
      self->folder_message_[index] =
          "This folder's name is not valid UTF-8 text and cannot be stored. Choose another folder.";
      self->rebuild_content();
      return;
    }
    self->folder_message_[index].reset();
    std::string path = bytes.toStdString();
    self->apply_setting_change([which, path](SettingsConfig& s) {
      (which == SettingsFolder::Screenshots ? s.storage.screenshots_path : s.storage.recordings_path) = path;
    });
    self->rebuild_content();
  });
  dialog->open();
}

void SettingsWindow::reset_folder(SettingsFolder which) {
  folder_message_[static_cast<std::size_t>(which)].reset();
  apply_setting_change([which](SettingsConfig& s) {
    (which == SettingsFolder::Screenshots ? s.storage.screenshots_path : s.storage.recordings_path).clear();
  });
  rebuild_content();
}

}  // namespace

void open_settings_window(AppContext& context, std::size_t page) {
  KESTROVA_CHECK_UI_THREAD();
  const auto shown = static_cast<SettingsPage>(std::min(page, kSettingsPageCount - 1));
  if (auto* open = dynamic_cast<SettingsWindow*>(context.windows.get(WindowKind::Settings)))
    open->set_page(shown);
  if (context.windows.focus_existing(WindowKind::Settings)) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  QRectF bounds;
  if (screen != nullptr) {
    const QRect area = screen->geometry();
    bounds = QRectF(area.x() + (area.width() - kWindowWidth) / 2.0,
                    area.y() + (area.height() - kWindowHeight) / 2.0, kWindowWidth, kWindowHeight);
  }
  auto* window = new SettingsWindow(context, shown);
  context.windows.insert(WindowKind::Settings, window);
  // Keys reach the window itself first, not the search field.
  window->setFocus(Qt::OtherFocusReason);
  apply_window_options(*window, app_window_options(bounds, screen));
  context.trace.line("settings", fmt::format("open {}", settings_page_slug(shown)));
}

void settings_window_notify_update(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (auto* open = dynamic_cast<SettingsWindow*>(context.windows.get(WindowKind::Settings)))
    open->update_status_changed();
}

}  // namespace kestrova
