/*
 * Gives the settings window its sizes, palette positions, hand-painted buttons and class
 * declaration. The buttons ask for the current palette inside paintEvent, so a repaint is enough
 * to show them in new theme colours. The window turns registry descriptors into rows, one builder
 * per kind of control, and works from a copy of the settings that is taken before a build and
 * after a change. After that, a redraw runs the stored refresh functions on the rows now shown,
 * while a rebuild replaces the rows themselves. Shortcut recording, device lists and the
 * connection test live in window members, apart from the widgets that show them.
 */
#pragma once
// What the settings window's source files share: the window itself, its palette entries and the small
// controls more than one page uses. Each page's own rows live in a file of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include "app/context/app_context.h"
#include "app/settings/setting_change.h"
#include "app/settings/settings_pages.h"
#include "app/settings/settings_registry.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/title_bar.h"

// The layout is named only by reference here, so this declaration is enough; a source file that
// adds widgets to it needs the real header.
class QVBoxLayout;

namespace kestrova::settings_detail {

// Beside a 240 wide sidebar an 880 wide window leaves 640 for the content, so the 720 cap can take
// effect only once the window is wider than 960.
inline constexpr int kWindowWidth = 880;
inline constexpr int kWindowHeight = 700;
inline constexpr int kSidebarWidth = 240;
inline constexpr int kContentMaxWidth = 720;

// Palette entries this window paints with.
inline constexpr std::size_t kText = 1;
// These are positions in ThemePalette, not colours. If the order of the palette changes they must
// follow it, and so must the bare 10 in Switch and the separate copies kept by the video editor
// panels.
inline constexpr std::size_t kSecondary = 3;
inline constexpr std::size_t kAccent = 9;
inline constexpr std::size_t kPopover = 12;
inline constexpr std::size_t kMuted = 14;
inline constexpr std::size_t kFieldBorder = 15;
inline constexpr std::size_t kField = 17;
inline constexpr std::size_t kBorder = 18;
inline constexpr std::size_t kTrack = 20;
inline constexpr std::size_t kSidebar = 21;
inline constexpr std::size_t kHover = 22;
inline constexpr std::size_t kSelected = 23;
inline constexpr std::size_t kError = 38;

// Passes the length along because a string_view need not end in a zero byte; the bytes must be
// UTF-8.
inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The enum value is the array index, so the titles must stand in the order of SettingsPage, which
// has to count up from 0: value 2 gives "Screenshot". There is no range check, so the caller must
// pass one of the nine pages.
inline std::string page_title(SettingsPage page) {
  static constexpr std::string_view kTitles[] = {"General",   "Appearance", "Screenshot",
                                                 "Recording", "Devices",    "Storage",
                                                 "Shortcuts", "Cloud",      "About"};
  return std::string(kTitles[static_cast<std::size_t>(page)]);
}

// Follows the same order as page_title, so a new page needs an entry at the same place in both
// arrays. The view points at a literal and stays valid for the whole run.
inline std::string_view page_icon(SettingsPage page) {
  static constexpr std::string_view kIcons[] = {"settings",   "palette",  "camera", "video", "webcam",
                                                "hard-drive", "keyboard", "cloud",  "info"};
  return kIcons[static_cast<std::size_t>(page)];
}

// The size is in pixels rather than points, so it does not change with the font DPI. Qt
// substitutes another family when the named one is not installed.
inline QFont sized_font(int pixels, int weight = QFont::Normal) {
  QFont font("Geist");
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// Writes #AARRGGBB, which Qt style sheets accept. The default form of name() would drop the alpha
// and make translucent palette entries opaque.
inline QString css(const QColor& color) {
  return color.name(QColor::HexArgb);
}

// An icon and a title, painted flat; selected and hovered fills from the palette.
class NavItem : public QAbstractButton {
 public:
  // The slug goes into the object name, so the item can be found without depending on its visible
  // title. WA_Hover makes Qt repaint when the pointer enters or leaves, which the underMouse()
  // test in paintEvent relies on.
  NavItem(SettingsPage page, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(page_icon(page), 16)) {
    setObjectName(qs(fmt::format("settings-nav-{}", settings_page_slug(page))));
    setText(qs(page_title(page)));
    setToolTip(text());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(32);
  }
  // Marks this item alone; whoever selects a page must also clear the item that was selected
  // before. The flag is separate from the checked state of QAbstractButton, which stays unused
  // here.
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
    // Selection wins over hover, so the fill of the current page does not change under the
    // pointer.
    if (selected_ || underMouse()) {
      painter.setBrush(selected_ ? palette[kSelected] : palette[kHover]);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor ink = selected_ ? palette[kText] : palette[kMuted];
    // In the fixed height of 32 the icon starts at y = (32 - 16) / 2 = 8. It spans x 10 to 26, and
    // the title begins at 36, which leaves a gap of 10.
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
  // With no text to read, the tip doubles as the accessible name for screen readers. The box is
  // the clickable square and is set apart from the icon size, so a small icon can have a larger
  // target.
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
    // Centres the icon in the box: a 16 pixel icon in a box of 28 starts at (28 - 16) / 2 = 6 on
    // both axes.
    const QRectF box((width() - icon_.size) / 2.0, (height() - icon_.size) / 2.0, icon_.size, icon_.size);
    paint_icon(painter, box, icon_, underMouse() ? palette[kText] : palette[kMuted]);
  }

 private:
  Icon icon_;
};

// An on/off switch: a 36 x 20 pill with a round knob.
class Switch : public QAbstractButton {
 public:
  // The label is never painted; it only names the switch for assistive tools, so the row has to
  // show its own title. Being checkable, the button flips its state on a click without further
  // code.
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
    // Set before anything is drawn, so the pill and the knob fade together.
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? palette[kAccent] : palette[kTrack]);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    painter.setBrush(isChecked() ? palette[10] : palette[kText]);
    // The knob is 16 wide with a margin of 2 on either side: off it starts at 2, on it starts at
    // 36 - 18 = 18 and ends at 34.
    const double x = isChecked() ? width() - 18 : 2;
    painter.drawEllipse(QRectF(x, 2, 16, 16));
  }
};

enum class ConnectionTest : std::uint8_t { Idle = 0, Testing = 1, Succeeded = 2, Failed = 3 };

// A row's title over its description, the description left out when compact.
QWidget* title_and_description(const SettingDescriptor& row, bool compact, int title_weight, QWidget* parent);

// Holds the context by reference, so the AppContext must outlive the window. Without Q_OBJECT the
// class can declare no signals of its own, and qobject_cast cannot tell it from a plain QWidget.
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
  QWidget* build_search_box();
  void add_nav_items(QVBoxLayout& side);
  void restyle();
  void rebuild_content();
  void redraw();
  QWidget* build_page_view();
  QWidget* build_search_results();
  void filter_search_results();
  QWidget* row_group(QWidget* heading, std::span<const SettingDescriptor* const> rows, int gap, bool compact);
  QWidget* build_about_page();
  void add_about_legal(QVBoxLayout& column, QWidget* view, const std::string& source,
                       const std::string& license, const std::string& notices);
  QWidget* about_update_section();
  QWidget* update_card(const std::string& version, const std::optional<std::string>& notes, QWidget* section);
  QWidget* release_notes_view(const std::string& notes, QWidget* card);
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
  // Filled once, as the window is constructed. Code that keeps pointers to these descriptors
  // relies on the vector not being resized or assigned again.
  std::vector<SettingDescriptor> registry_ = build_settings_registry();
  SettingsPage page_;
  std::optional<std::string> recording_key_;
  std::optional<std::string> pending_accelerator_;
  // Rebuilding a page deletes its inputs, and the QPointer then turns null by itself. An entry can
  // therefore exist without a widget, and a lookup must test the pointer as well as the key.
  std::map<std::string, QPointer<QLineEdit>> text_inputs_;
  std::set<std::string> expanded_sections_;
  bool folder_picker_busy_ = false;
  std::optional<MediaDeviceLists> device_lists_;  // none until the first listing starts
  bool devices_loading_ = false;
  // What the test buttons showed when the page was last built.
  bool mic_test_shown_ = false;
  bool camera_test_shown_ = false;
  ConnectionTest connection_test_state_ = ConnectionTest::Idle;
  std::optional<std::string> connection_test_message_;  // the failure of the last test while it shows
  std::array<std::optional<std::string>, 2> folder_message_;
  int release_notes_scroll_ = 0;  // kept while the window lives

  // Widgets; owned by the window.
  QWidget* sidebar_ = nullptr;
  TitleBar* sidebar_caption_ = nullptr;
  TitleBar* content_caption_ = nullptr;
  QWidget* search_shell_ = nullptr;
  QLineEdit* search_input_ = nullptr;
  QLineEdit* shortcut_search_input_ = nullptr;
  QAbstractButton* search_clear_ = nullptr;
  std::vector<NavItem*> nav_items_;
  QScrollArea* body_ = nullptr;
  QWidget* content_ = nullptr;
  // The search results now shown, with every row they have built so far; empty otherwise.
  struct SearchView {
    // Turns null when the results view is deleted, whereas the raw pointers beside it do not. Test
    // this one before using the others.
    QPointer<QWidget> view;
    QLabel* empty = nullptr;
    QWidget* results = nullptr;
    QLabel* count = nullptr;
    std::vector<std::pair<SettingsPage, QWidget*>> groups;
    // Keyed by the address of the descriptor, not by its content, so a descriptor must stay in
    // place for as long as its row is listed here.
    std::map<const SettingDescriptor*, QWidget*> rows;
  };
  SearchView search_;
  // What a redraw refreshes in place: the controls of the rows now shown.
  std::vector<std::function<void()>> syncers_;
};

}  // namespace kestrova::settings_detail
