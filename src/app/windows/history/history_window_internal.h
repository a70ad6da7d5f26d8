/*
 * Defines the state the history window runs on and the helpers it draws with. Loaded items live in
 * the window's view state, the list model holds bare pointers into them, and thumbnails arrive
 * later in a cache keyed by item id. While a row is painted, the window answers what is hovered,
 * which buttons show and which thumbnail is ready, so those getters only read. Several flags
 * record work under way, and they decide both whether the window counts as idle and whether losing
 * focus may close it.
 */
#pragma once
// Shared by the history window's source files: the window class, its list model, the toolbar button and
// the small drawing helpers.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/history/history_tasks.h"
#include "app/history/history_thumbnails.h"
#include "app/theme/theme.h"
#include "app/ui/grid_columns.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/windows/history/history_view_state.h"

namespace kestrova::history_detail {

// Wall clock time since the system clock's epoch. It can jump when the clock is set, so it suits
// timestamps; spin_ measures elapsed time with a QElapsedTimer instead.
inline std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The palette is fetched on each call, so a changed theme shows at the next repaint. The index is
// passed on as it is, without a range check here.
inline QColor palette_color(std::size_t index) {
  return current_theme_palette()[index];
}

// Starts from the application font, so the family follows the application. The size is cut to
// whole pixels: 12.9 becomes 12.
inline QFont sized_font(float pixels, int weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(pixels));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// True only if a default preset is set and its id is still in the preset list. An id left over
// from a removed preset gives false.
inline bool polish_available(const SettingsConfig& settings) {
  const auto& id = settings.wallpaper.default_preset_id;
  return id && std::ranges::any_of(settings.wallpaper.presets,
                                   [&](const WallpaperPreset& preset) { return preset.id == *id; });
}

// A flat toolbar button: icon and text, muted until hovered, filled when selected.
class ToolButton : public QAbstractButton {
 public:
  ToolButton(std::string_view id, std::string_view icon_name, QString text, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 12)) {
    // The length is passed along because a string_view need not end in a zero byte.
    setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent relies on
    // when it asks underMouse().
    setAttribute(Qt::WA_Hover);
  }
  void set_icon(std::string_view name) {
    icon_ = kestrova::icon(name, 12);
    update();
  }
  void set_selected(bool selected) {
    selected_ = selected;
    update();
  }
  // Must agree with the offsets in paintEvent: 8 px on either side, a 12 px icon and a 4 px gap. A
  // label 40 px wide needs 16 + 40 + 16 = 72 px with an icon and 56 px without one.
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetrics metrics(sized_font(12, QFont::Medium));
    const int icon_width = icon_.path.empty() ? 0 : 12 + 4;
    return {icon_width + metrics.horizontalAdvance(text()) + 16, 24};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse();
    // Selection wins over hover for the fill, so a selected button looks the same with the pointer
    // on it.
    QColor fill = selected_ ? palette_color(31) : hovered ? palette_color(30) : QColor(Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    const QColor ink = selected_ || hovered ? palette_color(1) : palette_color(32);
    // Without a label the icon is centred; at a height of 24 its top edge lies at (24 - 12) / 2 =
    // 6. The labelled case below starts from the left edge instead.
    if (text().isEmpty()) {
      paint_icon(painter, QRectF((width() - 12) / 2.0, (height() - 12) / 2.0, 12, 12), icon_, ink);
      return;
    }
    double x = 8;
    if (!icon_.path.empty()) {
      paint_icon(painter, QRectF(x, (height() - 12) / 2.0, 12, 12), icon_, ink);
      x += 16;
    }
    painter.setPen(ink);
    painter.setFont(sized_font(12, QFont::Medium));
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  Icon icon_;
  bool selected_ = false;
};

// The buttons a row or card shows while it is active.
enum class ItemButton : std::uint8_t { Polish, Reveal, Delete };

// The rectangle is in the same coordinates as the item rectangle given to buttons_for, so it can
// be painted and hit-tested without conversion.
struct PlacedButton {
  ItemButton kind;
  QRectF rect;
};

// What a button says (as its tooltip and accessible name) and shows.
inline const char* item_button_text(ItemButton kind) {
  switch (kind) {
    case ItemButton::Polish:
      return "Polish";
    case ItemButton::Reveal:
      return "Show in folder";
    case ItemButton::Delete:
      return "Delete";
  }
  // Reached only by a value outside the enum. With no default case in the switch, a compiler can
  // warn when a new kind has no text.
  return "";
}

inline const char* item_button_icon(ItemButton kind) {
  switch (kind) {
    case ItemButton::Polish:
      return "wallpaper";
    case ItemButton::Reveal:
      return "folder-open";
    case ItemButton::Delete:
      return "trash-2";
  }
  return "";
}

// The button under the pointer: the item's id and which of its buttons.
struct HoveredButton {
  std::string item_id;
  ItemButton kind;
  // Compares id and kind together, so moving from one button to its neighbour on the same item
  // counts as a change.
  friend bool operator==(const HoveredButton&, const HoveredButton&) = default;
};

class HistoryWindow;

// A flat list over items it does not own. Its pointers hold only as long as the window's item
// vector is left alone, so any change to that vector must be followed by reset().
class HistoryModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // The swap has to sit between the begin and end calls: they tell attached views to drop their
  // indexes and read everything again.
  void reset(std::vector<const HistoryItem*> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
  }
  // In a flat list only the invalid root index has children, so asking for the rows under an item
  // gives 0.
  [[nodiscard]] int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    // An index kept from a longer list can point past the end, and it gets an empty value instead
    // of reading outside the vector.
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const HistoryItem& item = *items_[static_cast<std::size_t>(index.row())];
    // Rows are addressed as "{prefix}-{id}" by tests and accessibility.
    if (role == Qt::DisplayRole) return QString::fromStdString(item.original_path);
    if (role == Qt::AccessibleTextRole)
      return QString::fromStdString(fmt::format("history-{}-{}", list_ ? "row" : "card", item.id));
    if (role == Qt::UserRole) return QString::fromStdString(item.id);
    return {};
  }
  // Null for a row out of range, including the -1 that an invalid QModelIndex reports.
  [[nodiscard]] const HistoryItem* item(int row) const {
    return row >= 0 && row < rowCount({}) ? items_[static_cast<std::size_t>(row)] : nullptr;
  }
  // Affects only the prefix of the accessible name in data(). Views are not notified here.
  void set_list(bool list) { list_ = list; }

 private:
  std::vector<const HistoryItem*> items_;  // into the window's items; reset whenever they change
  bool list_ = false;
};

class HistoryWindow : public QWidget {
 public:
  HistoryWindow(AppContext& context, QWidget* parent = nullptr);

  void start_loading();
  void reveal();
  void close_window();
  // True only when nothing is loading, opening, polishing, asking or showing a status message. A
  // closed window is never idle.
  [[nodiscard]] bool is_idle() const {
    return !closed_ && !opening_editor_ && !polishing_ && !loading_ && !status_message_ && !clear_question_;
  }

  // Read by the delegate while it paints.
  [[nodiscard]] const HistoryViewState& state() const { return state_; }
  // Null means no thumbnail has been stored yet. The pointer leads into the cache and dies when
  // close_window() clears it, so use it at once rather than keep it.
  [[nodiscard]] const HistoryThumbnailEntry* thumbnail(const std::string& id) const {
    auto found = thumbnail_cache_.find(id);
    return found == thumbnail_cache_.end() ? nullptr : &found->second;
  }
  // The stored id may outlast the pointer's stay in the window, so underMouse() is asked as well.
  [[nodiscard]] bool hovered(const HistoryItem& item) const {
    return hovered_item_id_ && *hovered_item_id_ == item.id && underMouse();
  }
  // Also needs the item itself to be hovered, so a remembered button stops being lit once the
  // pointer is off its item.
  [[nodiscard]] bool button_hovered(const HistoryItem& item, ItemButton kind) const {
    return hovered_button_ && hovered_button_->kind == kind && hovered_button_->item_id == item.id &&
           hovered(item);
  }
  [[nodiscard]] bool polish_offered() const { return polish_offered_; }
  [[nodiscard]] std::int64_t now_ms() const { return now_ms_; }
  [[nodiscard]] GridColumns columns() const;
  [[nodiscard]] float content_width() const { return static_cast<float>(width()); }
  [[nodiscard]] std::vector<PlacedButton> buttons_for(const HistoryItem& item, int row,
                                                      const QRectF& rect) const;
  [[nodiscard]] QPixmap thumbnail_pixmap(const std::filesystem::path& path) const;
  [[nodiscard]] float spinner_turn() const {
    return loader_rotation(std::chrono::milliseconds(spin_.elapsed()));
  }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* build_header();
  void build_toolbar();
  void refresh();  // after any change of what is listed
  void update_chrome();
  void apply_history(std::vector<HistoryItem> items);
  void apply_thumbnails(std::vector<HistoryThumbnailRequest> results);
  void close_if_inactive();
  void save_view_preferences();
  void set_hovered_item(const std::string& id, bool hovered);
  void track_pointer(QPointF at);  // the hovered item and button under `at` in the list's viewport
  [[nodiscard]] std::optional<PlacedButton> button_at(QPointF at, const HistoryItem** item = nullptr,
                                                      int* row = nullptr) const;
  void update_header_padding();
  void scroll_to_selection();
  [[nodiscard]] bool selection_in_view() const;
  void move_selection(std::int64_t step);
  [[nodiscard]] const HistoryItem* visible_item(std::size_t index) const;
  void open_item(std::size_t index);
  void polish_item(std::size_t index);
  void finish_polish(std::expected<std::string, std::string> png);
  void reveal_item(std::size_t index);
  void delete_item(std::size_t index);
  void clear_all();
  void start_clear();
  void open_settings();
  void show_item_menu(std::size_t index, QPoint global);
  void show_notices(const std::vector<Notice>& notices);

  AppContext& context_;  // outlives every window
  std::filesystem::path config_dir_ = config_dir();
  // Built from context_, which therefore has to be declared above it: members are initialised in
  // the order of declaration.
  std::shared_ptr<HistoryStore> store_ = app_history_store(context_);
  HistoryViewState state_;
  std::map<std::string, HistoryThumbnailEntry> thumbnail_cache_;
  ThumbnailJobHandle pending_task_;  // dropping it stops the thumbnail job
  std::optional<std::string> hovered_item_id_;
  std::optional<HoveredButton> hovered_button_;
  // Taken again when the items arrive, so everything painted from one load shares one idea of the
  // present.
  std::int64_t now_ms_ = wall_clock_ms();
  std::optional<std::string> status_message_;
  bool polish_offered_ = false;  // a default preset exists; read once per refresh
  bool menu_open_ = false;
  // "Clear All" asks first: the question while it is open (the window stays open and busy meanwhile).
  QPointer<QWidget> clear_question_;
  // Holds off closing on lost focus until reveal() has shown the window and clears it.
  bool close_held_ = true;
  bool closed_ = false;
  bool opening_editor_ = false;
  bool polishing_ = false;
  // Starts true and is cleared by the first result; apply_history() ignores a result that comes
  // after that.
  bool loading_ = true;
  QElapsedTimer spin_;
  // Mutable because the const thumbnail_pixmap() fills it during painting.
  mutable std::map<std::filesystem::path, QPixmap> pixmaps_;  // thumbnails decoded for painting

  // Children, owned by the widget tree.
  QWidget* clear_all_ = nullptr;
  QLayout* header_row_ = nullptr;
  QWidget* status_line_ = nullptr;
  QLabel* status_text_ = nullptr;
  QWidget* toolbar_ = nullptr;
  std::array<ToolButton*, 3> chips_{};
  ToolButton* sort_ = nullptr;
  ToolButton* layout_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* loading_page_ = nullptr;
  QWidget* empty_page_ = nullptr;
  QListView* list_ = nullptr;
  HistoryModel* model_ = nullptr;
  QTimer* spinner_timer_ = nullptr;
};

}  // namespace kestrova::history_detail
