#include "app/windows/history/history_window.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/history/history_deletion.h"
#include "app/history/history_tasks.h"
#include "app/history/history_thumbnails.h"
#include "app/render/clipboard_png.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/theme/theme.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/grid_columns.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/ui/window_chrome.h"
#include "app/windows/history/history_view_state.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace {

// Without a display to place on.
constexpr int kHistoryDefaultWidth = 400;
constexpr int kHistoryDefaultHeight = 500;

// Thumbnails kept decoded for painting: a few screens' worth (about 200 KB each).
constexpr std::size_t kDecodedThumbnailsKept = 128;

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QColor palette_color(std::size_t index) {
  return current_theme_palette()[index];
}

QFont sized_font(float pixels, int weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(pixels));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

bool polish_available(const SettingsConfig& settings) {
  const auto& id = settings.wallpaper.default_preset_id;
  return id && std::ranges::any_of(settings.wallpaper.presets,
                                   [&](const WallpaperPreset& preset) { return preset.id == *id; });
}

// A flat toolbar button: icon and text, muted until hovered, filled when selected.
class ToolButton : public QAbstractButton {
 public:
  ToolButton(std::string_view id, std::string_view icon_name, QString text, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 12)) {
    setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    setText(text);
    setCursor(Qt::PointingHandCursor);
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
    QColor fill = selected_ ? palette_color(31) : hovered ? palette_color(30) : QColor(Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    const QColor ink = selected_ || hovered ? palette_color(1) : palette_color(32);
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

struct PlacedButton {
  ItemButton kind;
  QRectF rect;
};

class HistoryWindow;

class HistoryModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void reset(std::vector<const HistoryItem*> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
  }
  [[nodiscard]] int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const HistoryItem& item = *items_[static_cast<std::size_t>(index.row())];
    // Rows are addressed as "{prefix}-{id}" by tests and accessibility.
    if (role == Qt::DisplayRole) return QString::fromStdString(item.original_path);
    if (role == Qt::AccessibleTextRole)
      return QString::fromStdString(fmt::format("history-{}-{}", list_ ? "row" : "card", item.id));
    if (role == Qt::UserRole) return QString::fromStdString(item.id);
    return {};
  }
  [[nodiscard]] const HistoryItem* item(int row) const {
    return row >= 0 && row < rowCount({}) ? items_[static_cast<std::size_t>(row)] : nullptr;
  }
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
  [[nodiscard]] bool is_idle() const {
    return !closed_ && !opening_editor_ && !polishing_ && !loading_ && !status_message_ && !clear_question_;
  }

  // Read by the delegate while it paints.
  [[nodiscard]] const HistoryViewState& state() const { return state_; }
  [[nodiscard]] const HistoryThumbnailEntry* thumbnail(const std::string& id) const {
    auto found = thumbnail_cache_.find(id);
    return found == thumbnail_cache_.end() ? nullptr : &found->second;
  }
  [[nodiscard]] bool hovered(const HistoryItem& item) const {
    return hovered_item_id_ && *hovered_item_id_ == item.id && underMouse();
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
  void refresh();  // after any change of what is listed
  void update_chrome();
  void apply_history(std::vector<HistoryItem> items);
  void apply_thumbnails(std::vector<HistoryThumbnailRequest> results);
  void close_if_inactive();
  void save_view_preferences();
  void set_hovered_item(const std::string& id, bool hovered);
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
  std::shared_ptr<HistoryStore> store_ = app_history_store(context_);
  HistoryViewState state_;
  std::map<std::string, HistoryThumbnailEntry> thumbnail_cache_;
  ThumbnailJobHandle pending_task_;  // dropping it stops the thumbnail job
  std::optional<std::string> hovered_item_id_;
  std::int64_t now_ms_ = wall_clock_ms();
  std::optional<std::string> status_message_;
  bool polish_offered_ = false;  // a default preset exists; read once per refresh
  bool menu_open_ = false;
  // "Clear All" asks first: the question while it is open (the window stays open and busy meanwhile).
  QPointer<QWidget> clear_question_;
  bool close_held_ = true;
  bool closed_ = false;
  bool opening_editor_ = false;
  bool polishing_ = false;
  bool loading_ = true;
  QElapsedTimer spin_;
  mutable std::map<std::filesystem::path, QPixmap> pixmaps_;  // thumbnails decoded for painting

  // Children, owned by the widget tree.
  QWidget* clear_all_ = nullptr;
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

// Paints rows and cards; only the visible ones cost anything.
class HistoryDelegate : public QStyledItemDelegate {
 public:
  HistoryDelegate(HistoryWindow& window, HistoryModel& model, QObject* parent)
      : QStyledItemDelegate(parent), window_(window), model_(model) {}

  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    const float u = window_.content_width();
    if (window_.state().list_layout) {
      const HistoryRowLayout row = history_row_layout(u, window_.polish_offered());
      const float thumb_h = row.thumbnail_width * 48 / 80;
      const float text_h = 36;
      const float h = row.stacked ? 8 + thumb_h + 12 + text_h + 8 : 8 + std::max(thumb_h, text_h) + 8;
      return {static_cast<int>(u - 24), static_cast<int>(std::ceil(h)) + 8};  // 8: the gap below
    }
    const GridColumns grid = window_.columns();
    const float card = grid.count == 2 ? grid.width : std::max(grid.width - 8, 0.0f);
    const float gap = grid.count == 2 ? 12 : 8;
    return {static_cast<int>(std::floor(card + gap)), static_cast<int>(std::ceil(card * 9 / 16 + 28 + gap))};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const HistoryItem* item = model_.item(index.row());
    if (item == nullptr) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (window_.state().list_layout) {
      paint_row(*painter, item_rect(option.rect), *item, index.row());
    } else {
      paint_card(*painter, item_rect(option.rect), *item, index.row());
    }
    painter->restore();
  }

  // The item's own rectangle inside the view's cell (the rest is the gap to its neighbours).
  [[nodiscard]] QRectF item_rect(const QRect& cell) const {
    if (window_.state().list_layout) return QRectF(cell).adjusted(0, 0, 0, -8);
    const GridColumns grid = window_.columns();
    const float gap = grid.count == 2 ? 12 : 8;
    const QRectF r = QRectF(cell).adjusted(0, 0, -gap, -gap);
    return grid.count == 2 ? r : r.translated(4, 4).adjusted(0, 0, 0, 0);
  }

 private:
  void paint_frame(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    const bool selected =
        window_.state().selection_shown && window_.state().selected_index == static_cast<std::size_t>(row);
    if (selected) {
      p.setPen(QPen(palette_color(28), 3));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), 3.5, 3.5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(window_.hovered(item) ? palette_color(31) : palette_color(30));
    p.drawRoundedRect(r, 2, 2);
  }

  void paint_thumbnail(QPainter& p, const QRectF& r, const HistoryItem& item, float radius) const {
    QPainterPath clip;
    clip.addRoundedRect(r, radius, radius);
    p.save();
    p.setClipPath(clip);
    const HistoryThumbnailEntry* entry = window_.thumbnail(item.id);
    QPixmap pixmap;
    if (entry != nullptr && entry->thumbnail) pixmap = window_.thumbnail_pixmap(*entry->thumbnail);
    if (!pixmap.isNull()) {
      // Cover the box, centred: screenshots rarely share its aspect.
      const QSizeF scaled = QSizeF(pixmap.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
      const QRectF target(r.center().x() - scaled.width() / 2, r.center().y() - scaled.height() / 2,
                          scaled.width(), scaled.height());
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    } else {
      p.fillRect(r, palette_color(31));
      if (entry == nullptr) {
        const float s = r.width() <= 80 ? 12 : 16;
        const QRectF arc(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
        p.setPen(QPen(palette_color(32), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(arc.adjusted(1, 1, -1, -1), static_cast<int>(-window_.spinner_turn() * 360 * 16), 270 * 16);
      } else if (item.type == HistoryItemKind::Screenshot) {
        // A recording's play badge says enough.
        p.setPen(palette_color(32));
        p.setFont(sized_font(12));
        p.drawText(r, Qt::AlignCenter, "No preview");
      }
    }
    p.restore();
  }

  void paint_play_badge(QPainter& p, const QRectF& r, float badge, float icon_size) const {
    const QRectF circle(r.center().x() - badge / 2, r.center().y() - badge / 2, badge, badge);
    p.setPen(Qt::NoPen);
    p.setBrush(black_with_alpha(0.6f));
    p.drawEllipse(circle);
    paint_icon(p,
               QRectF(circle.center().x() - icon_size / 2, circle.center().y() - icon_size / 2, icon_size,
                      icon_size),
               icon("play", icon_size), Qt::white);
  }

  void paint_buttons(QPainter& p, const std::vector<PlacedButton>& buttons, bool overlay) const {
    for (const PlacedButton& b : buttons) {
      const char* name = b.kind == ItemButton::Polish   ? "wallpaper"
                         : b.kind == ItemButton::Reveal ? "folder-open"
                                                        : "trash-2";
      QColor ink = Qt::white;
      p.setPen(Qt::NoPen);
      if (overlay) {
        p.setBrush(black_with_alpha(0.6f));
        p.drawRoundedRect(b.rect, 4, 4);
      } else {
        ink = b.kind == ItemButton::Delete ? light_red_color_with_alpha(1) : palette_color(32);
      }
      paint_icon(p, QRectF(b.rect.center().x() - 6, b.rect.center().y() - 6, 12, 12), icon(name, 12), ink);
    }
  }

  void paint_features(QPainter& p, QPointF at, const HistoryItem& item, bool chips) const {
    const HistoryThumbnailEntry* entry = window_.thumbnail(item.id);
    if (entry == nullptr) return;
    static constexpr const char* kIcons[] = {"mic", "volume-2", "video", "mouse-pointer-2"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!entry->features[i]) continue;
      if (chips) {
        const QRectF chip(at.x(), at.y(), 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(black_with_alpha(0.6f));
        p.drawRoundedRect(chip, 4, 4);
        paint_icon(p, chip.adjusted(3, 3, -3, -3), icon(kIcons[i], 10), Qt::white);
        at.rx() += 18;
      } else {
        paint_icon(p, QRectF(at.x(), at.y(), 10, 10), icon(kIcons[i], 10), palette_color(32));
        at.rx() += 12;
      }
    }
  }

  void paint_row(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    paint_frame(p, r, item, row);
    const HistoryRowLayout layout = history_row_layout(window_.content_width(), window_.polish_offered());
    const float b = layout.thumbnail_width;
    const float bh = b * 48 / 80;
    const QRectF inner = r.adjusted(8, 8, -8, -8);
    const QRectF thumb(inner.left(), layout.stacked ? inner.top() : inner.center().y() - bh / 2, b, bh);
    paint_thumbnail(p, thumb, item, 1.5f);
    const bool screenshot = item.type == HistoryItemKind::Screenshot;
    if (!screenshot) paint_play_badge(p, thumb, 24, 12);
    const QRectF text = layout.stacked ? QRectF(inner.left(), thumb.bottom() + 12, inner.width(), 36)
                                       : QRectF(thumb.right() + 12, inner.center().y() - 17,
                                                inner.right() - thumb.right() - 12, 34);
    paint_icon(p, QRectF(text.left(), text.top() + 2, 12, 12), icon(screenshot ? "camera" : "video", 12),
               palette_color(1));
    p.setPen(palette_color(1));
    p.setFont(sized_font(12, QFont::Medium));
    p.drawText(QRectF(text.left() + 18, text.top(), text.width() - 18, 16), Qt::AlignVCenter | Qt::AlignLeft,
               screenshot ? "Screenshot" : "Video");
    p.setPen(palette_color(32));
    p.setFont(sized_font(12));
    const QString age = QString::fromStdString(format_relative_time(item.timestamp, window_.now_ms()));
    p.drawText(QRectF(text.left(), text.top() + 18, text.width(), 16), Qt::AlignVCenter | Qt::AlignLeft, age);
    if (!screenshot) {
      const float age_width = static_cast<float>(QFontMetrics(sized_font(12)).horizontalAdvance(age));
      paint_features(p, QPointF(text.left() + age_width + 6, text.top() + 21), item, false);
    }
    paint_buttons(p, window_.buttons_for(item, row, r), !layout.row_end_buttons);
  }

  void paint_card(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(r, 2, 2);
    paint_frame(p, r, item, row);
    p.setClipPath(clip);
    const QRectF thumb(r.left(), r.top(), r.width(), r.width() * 9 / 16);
    paint_thumbnail(p, thumb, item, 0);
    if (item.type != HistoryItemKind::Screenshot) {
      paint_play_badge(p, thumb, 40, 20);
      paint_features(p, QPointF(thumb.left() + 4, thumb.bottom() - 20), item, true);
    }
    p.setPen(palette_color(32));
    p.setFont(sized_font(12));
    p.drawText(QRectF(r.left() + 8, thumb.bottom(), r.width() - 16, r.bottom() - thumb.bottom()),
               Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(format_relative_time(item.timestamp, window_.now_ms())));
    paint_buttons(p, window_.buttons_for(item, row, r), true);
    p.restore();
  }

  HistoryWindow& window_;
  HistoryModel& model_;
};

HistoryWindow::HistoryWindow(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("history-window");
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  state_ = HistoryViewState::from_preferences(settings_snapshot(context_.state.settings).history);
  spin_.start();
  build();
}

void HistoryWindow::build() {
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, palette_color(0));
  colours.setColor(QPalette::WindowText, palette_color(1));
  colours.setColor(QPalette::Base, palette_color(0));
  setPalette(colours);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("history-header");
  header->setStyleSheet(QString("#history-header { border-bottom: 1px solid %1; }")
                            .arg(palette_color(18).name(QColor::HexArgb)));
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(16, 12, 16, 12);
  auto* title = new QLabel("History", header);
  title->setFont(sized_font(14, QFont::Medium));
  header_row->addWidget(title);
  header_row->addStretch(1);
  auto* clear_button = new ToolButton("history-clear-all", "trash-2", "Clear All", header);
  connect(clear_button, &QAbstractButton::clicked, this, [this] { clear_all(); });
  clear_all_ = clear_button;
  header_row->addWidget(clear_button);
  auto* settings = new ToolButton("history-open-settings", "settings", QString(), header);
  settings->setToolTip("Settings");
  settings->setAccessibleName("Settings");
  settings->setFixedSize(28, 28);
  connect(settings, &QAbstractButton::clicked, this, [this] { open_settings(); });
  header_row->addWidget(settings);
  root->addWidget(header);

  status_line_ = new QWidget(this);
  auto* status_row = new QHBoxLayout(status_line_);
  status_row->setContentsMargins(12, 6, 12, 6);
  status_row->setSpacing(8);
  status_row->addWidget(loader("history-mutation", 14, status_line_));
  status_text_ = new QLabel(status_line_);
  status_text_->setFont(sized_font(14));
  QPalette muted = status_text_->palette();
  muted.setColor(QPalette::WindowText, palette_color(32));
  status_text_->setPalette(muted);
  status_row->addWidget(status_text_, 1);
  root->addWidget(status_line_);

  toolbar_ = new QWidget(this);
  auto* tools = new QHBoxLayout(toolbar_);
  tools->setContentsMargins(12, 6, 12, 6);
  tools->setSpacing(2);
  constexpr HistoryFilter kFilters[] = {HistoryFilter::All, HistoryFilter::Screenshots,
                                        HistoryFilter::Videos};
  for (std::size_t i = 0; i < 3; ++i) {
    const HistoryFilter filter = kFilters[i];
    const std::string id = fmt::format("history-filter-{}", history_filter_key(filter));
    const char* chip_icon = filter == HistoryFilter::Screenshots ? "camera"
                            : filter == HistoryFilter::Videos    ? "video"
                                                                 : "";
    chips_[i] =
        new ToolButton(id, chip_icon, QString::fromUtf8(history_filter_label(filter).data()), toolbar_);
    connect(chips_[i], &QAbstractButton::clicked, this, [this, filter] {
      state_.set_filter(filter);
      save_view_preferences();
      refresh();
      list_->scrollToTop();
    });
    tools->addWidget(chips_[i]);
  }
  tools->addStretch(1);
  // The order and layout buttons show their text as a tooltip: the chips need the toolbar's width.
  sort_ = new ToolButton("history-sort", "arrow-up-down", QString(), toolbar_);
  sort_->setFixedSize(24, 24);
  connect(sort_, &QAbstractButton::clicked, this, [this] {
    state_.toggle_sort_order();
    save_view_preferences();
    refresh();
    list_->scrollToTop();
  });
  layout_ = new ToolButton("history-layout", "layout-grid", QString(), toolbar_);
  layout_->setFixedSize(24, 24);
  connect(layout_, &QAbstractButton::clicked, this, [this] {
    const bool keep_in_view = selection_in_view();
    state_.toggle_layout();
    save_view_preferences();
    refresh();
    if (keep_in_view) scroll_to_selection();
  });
  tools->addWidget(sort_);
  tools->addWidget(layout_);
  root->addWidget(toolbar_);

  content_ = new QStackedWidget(this);
  loading_page_ = new QWidget(content_);
  auto* loading_column = new QVBoxLayout(loading_page_);
  loading_column->setSpacing(8);
  loading_column->addStretch(1);
  loading_column->addWidget(loader("history-loading", 16, loading_page_), 0, Qt::AlignHCenter);
  auto* loading_text = new QLabel("Loading recent captures…", loading_page_);
  loading_text->setFont(sized_font(14));
  loading_text->setPalette(muted);
  loading_column->addWidget(loading_text, 0, Qt::AlignHCenter);
  loading_column->addStretch(1);
  content_->addWidget(loading_page_);

  list_ = new QListView(content_);
  list_->setObjectName("history-scroll");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet("QListView { background: transparent; padding: 12px; }");
  list_->viewport()->setAutoFillBackground(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  (void)scrollbar("history-scrollbar", *list_);
  model_ = new HistoryModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new HistoryDelegate(*this, *model_, list_));
  list_->viewport()->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const QModelIndex index = list_->indexAt(at);
    if (index.isValid())
      show_item_menu(static_cast<std::size_t>(index.row()), list_->viewport()->mapToGlobal(at));
  });
  content_->addWidget(list_);
  root->addWidget(content_, 1);

  // The thumbnails still being made turn their spinners.
  spinner_timer_ = new QTimer(this);
  spinner_timer_->setInterval(33);
  connect(spinner_timer_, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));
  refresh();
}

GridColumns HistoryWindow::columns() const {
  const qreal scale = windowHandle() != nullptr ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
  return history_grid_columns(static_cast<float>(list_->viewport()->width()), static_cast<float>(scale));
}

void HistoryWindow::refresh() {
  polish_offered_ = polish_available(settings_snapshot(context_.state.settings));
  model_->set_list(state_.list_layout);
  list_->setFlow(state_.list_layout ? QListView::TopToBottom : QListView::LeftToRight);
  list_->setWrapping(!state_.list_layout);
  model_->reset(state_.visible_items());
  update_chrome();
  const bool pending = std::ranges::any_of(
      state_.items, [&](const HistoryItem& item) { return !thumbnail_cache_.contains(item.id); });
  if (pending && !loading_) {
    spinner_timer_->start();
  } else {
    spinner_timer_->stop();
  }
}

void HistoryWindow::update_chrome() {
  const bool any = !state_.items.empty();
  clear_all_->setVisible(any && !loading_);
  toolbar_->setVisible(any && !loading_);
  for (std::size_t i = 0; i < 3; ++i) chips_[i]->set_selected(static_cast<std::size_t>(state_.filter) == i);
  const QString order = state_.sort_oldest_first ? "Oldest first" : "Newest first";
  sort_->setToolTip(order);
  sort_->setAccessibleName(order);
  layout_->set_icon(state_.list_layout ? "layout-grid" : "layout-list");
  const QString switch_to = state_.list_layout ? "Switch to grid" : "Switch to list";
  layout_->setToolTip(switch_to);
  layout_->setAccessibleName(switch_to);
  status_line_->setVisible(polishing_ || status_message_);
  status_text_->setText(polishing_ ? QString("Polishing…")
                                   : QString::fromStdString(status_message_.value_or("")));

  QWidget* page = list_;
  if (loading_) {
    page = loading_page_;
  } else if (state_.items.empty() || model_->rowCount({}) == 0) {
    if (empty_page_ != nullptr) {
      content_->removeWidget(empty_page_);
      empty_page_->deleteLater();
    }
    const KitTheme* theme = current_kit_theme();
    const KitTheme fallback{};
    const std::string_view message =
        state_.items.empty() ? std::string_view("No captures yet") : history_filter_empty_text(state_.filter);
    empty_page_ = empty_state_box(
        theme != nullptr ? *theme : fallback, state_.items.empty() ? 40.0f : 32.0f, message,
        state_.items.empty() ? std::optional<std::string_view>("Take a screenshot or record a video")
                             : std::nullopt,
        content_);
    empty_page_->setObjectName("history-empty");
    content_->addWidget(empty_page_);
    page = empty_page_;
  }
  content_->setCurrentWidget(page);
  list_->viewport()->update();
}

void HistoryWindow::start_loading() {
  QPointer<HistoryWindow> self(this);
  load_history_task(store_, this, [self](std::vector<HistoryItem> items) {
    if (self) self->apply_history(std::move(items));
  });
}

void HistoryWindow::apply_history(std::vector<HistoryItem> items) {
  if (closed_ || !loading_) return;
  state_.items = std::move(items);
  loading_ = false;
  now_ms_ = wall_clock_ms();
  state_.selected_index = 0;
  std::vector<HistoryThumbnailRequest> requests;
  for (const HistoryItem& item : state_.items) {
    if (!thumbnail_cache_.contains(item.id)) {
      requests.push_back(HistoryThumbnailRequest{item.id, item.original_path, item.type, {}});
    }
  }
  if (!requests.empty()) {
    pending_task_ = new_thumbnail_job_handle();
    std::weak_ptr<const int> job_end = pending_task_;
    // A 4K screenshot takes a good part of a second to decode: several at once, each shown when made.
    // One CPU is left to the main thread.
    const unsigned workers = std::clamp(platform::available_parallelism(), 2u, 5u) - 1;
    run_in_background([self = QPointer<HistoryWindow>(this), config = config_dir_,
                       requests = std::move(requests), job_end, workers]() mutable {
      generate_history_thumbnails_in_batches(
          config, std::move(requests), job_end, workers, [self](std::vector<HistoryThumbnailRequest> batch) {
            // The window belongs to the main thread: it is looked at only there.
            post_to_main_thread([self, batch = std::move(batch)]() mutable {
              if (self) self->apply_thumbnails(std::move(batch));
            });
          });
      post_to_main_thread([self = std::move(self)] {
        if (self) self->pending_task_.reset();
      });
    });
  }
  context_.trace.line("history", fmt::format("loaded {}", state_.items.size()));
  refresh();
}

void HistoryWindow::apply_thumbnails(std::vector<HistoryThumbnailRequest> results) {
  if (closed_) return;
  for (HistoryThumbnailRequest& result : results) thumbnail_cache_[result.id] = std::move(result.result);
  context_.trace.line("history", fmt::format("thumbnails {}", thumbnail_cache_.size()));
  // What is listed stays as it is: only the cards repaint, and the spinners stop once none waits.
  const bool pending = std::ranges::any_of(
      state_.items, [&](const HistoryItem& item) { return !thumbnail_cache_.contains(item.id); });
  if (!pending) spinner_timer_->stop();
  list_->viewport()->update();
}

QPixmap HistoryWindow::thumbnail_pixmap(const std::filesystem::path& path) const {
  auto found = pixmaps_.find(path);
  if (found != pixmaps_.end()) return found->second;
  // Decoded as cards come into view; a long scroll through thousands starts the cache over rather than
  // keep every one.
  if (pixmaps_.size() >= kDecodedThumbnailsKept) pixmaps_.clear();
  QPixmap pixmap(QString::fromStdString(path.string()));  // a small JPEG of ours
  pixmaps_.emplace(path, pixmap);
  return pixmap;
}

std::vector<PlacedButton> HistoryWindow::buttons_for(const HistoryItem& item, int row,
                                                     const QRectF& r) const {
  const bool selected = state_.selection_shown && state_.selected_index == static_cast<std::size_t>(row);
  if (!selected && !hovered(item)) return {};
  const bool polish = polish_offered_ && item.type == HistoryItemKind::Screenshot;
  std::vector<ItemButton> kinds;
  std::vector<PlacedButton> out;
  if (state_.list_layout) {
    const HistoryRowLayout layout = history_row_layout(content_width(), polish);
    if (layout.row_end_buttons) {
      if (layout.polish_button) kinds.push_back(ItemButton::Polish);
      kinds.push_back(ItemButton::Reveal);
      kinds.push_back(ItemButton::Delete);
      double x = r.right() - 8 - 28.0 * static_cast<double>(kinds.size()) + 4;
      for (ItemButton kind : kinds) {
        out.push_back({kind, QRectF(x, r.center().y() - 12, 24, 24)});
        x += 28;
      }
    } else {
      double x = r.left() + 8 + 2;
      for (ItemButton kind : {ItemButton::Reveal, ItemButton::Delete}) {
        out.push_back({kind, QRectF(x, r.top() + 8 + 2, 24, 24)});
        x += 28;
      }
    }
    return out;
  }
  const GridColumns grid = columns();
  const double inset = grid.count == 1 ? 8 : 4;
  if (polish && r.width() >= inset + 80) kinds.push_back(ItemButton::Polish);
  kinds.push_back(ItemButton::Reveal);
  kinds.push_back(ItemButton::Delete);
  double x = r.right() - inset - 28.0 * static_cast<double>(kinds.size()) + 4;
  for (ItemButton kind : kinds) {
    out.push_back({kind, QRectF(x, r.top() + 4, 24, 24)});
    x += 28;
  }
  return out;
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QModelIndex index = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      if (const HistoryItem* item = model_->item(index.row())) {
        set_hovered_item(item->id, true);
      } else if (hovered_item_id_) {
        set_hovered_item(*hovered_item_id_, false);
      }
      break;
    }
    case QEvent::Leave:
      if (hovered_item_id_) set_hovered_item(*hovered_item_id_, false);
      break;
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      const QModelIndex index = list_->indexAt(mouse->position().toPoint());
      const HistoryItem* item = model_->item(index.row());
      if (item == nullptr) break;
      const auto row = static_cast<std::size_t>(index.row());
      auto* delegate = static_cast<HistoryDelegate*>(list_->itemDelegate());
      const QRectF rect = delegate->item_rect(list_->visualRect(index));
      for (const PlacedButton& button : buttons_for(*item, index.row(), rect)) {
        if (!button.rect.contains(mouse->position())) continue;
        if (button.kind == ItemButton::Polish) polish_item(row);
        if (button.kind == ItemButton::Reveal) reveal_item(row);
        if (button.kind == ItemButton::Delete) delete_item(row);
        return true;
      }
      if (rect.contains(mouse->position())) open_item(row);
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryWindow::set_hovered_item(const std::string& id, bool hovered) {
  std::optional<std::string> next;
  if (hovered) {
    next = id;
  } else if (hovered_item_id_ != id) {
    return;  // a late end of the previous item's hover
  }
  if (next == hovered_item_id_) return;
  hovered_item_id_ = std::move(next);
  list_->viewport()->update();
}

void HistoryWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool keep = selection_in_view();
  list_->doItemsLayout();
  if (keep) scroll_to_selection();
}

bool HistoryWindow::selection_in_view() const {
  if (!state_.selection_shown) return false;
  const QModelIndex index = model_->index(static_cast<int>(state_.selected_index));
  if (!index.isValid()) return false;
  const QRect rect = list_->visualRect(index);
  return rect.bottom() > 0 && rect.top() < list_->viewport()->height();
}

void HistoryWindow::scroll_to_selection() {
  const QModelIndex index = model_->index(static_cast<int>(state_.selected_index));
  if (index.isValid()) list_->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void HistoryWindow::move_selection(std::int64_t step) {
  const auto move = state_.move_selection(step);
  if (move == HistoryViewState::Move::Moved) scroll_to_selection();
  if (move != HistoryViewState::Move::None) list_->viewport()->update();
}

const HistoryItem* HistoryWindow::visible_item(std::size_t index) const {
  const auto visible = state_.visible_items();
  return index < visible.size() ? visible[index] : nullptr;
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
  if (menu_open_ || closed_) return;
  const std::int64_t column_step = state_.list_layout ? 1 : columns().count;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_K:
      move_selection(-column_step);
      break;
    case Qt::Key_Down:
    case Qt::Key_J:
      move_selection(column_step);
      break;
    case Qt::Key_Left:
    case Qt::Key_H:
      move_selection(-1);
      break;
    case Qt::Key_Right:
    case Qt::Key_L:
      move_selection(1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      open_item(state_.selected_index);
      break;
    case Qt::Key_Backspace:
    case Qt::Key_D:
      delete_item(state_.selected_index);
      break;
    case Qt::Key_Escape:
    case Qt::Key_Q:
      close_window();
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

bool HistoryWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::WindowActivate) {
    // After Qt has settled which window is active.
    QTimer::singleShot(0, this, [this] { close_if_inactive(); });
  }
  return QWidget::event(event);
}

void HistoryWindow::close_if_inactive() {
  if (close_held_ || closed_ || polishing_) return;
  if (isActiveWindow() || menu_open_ || clear_question_) return;
  context_.trace.line("history", "deactivated");
  close_window();
}

void HistoryWindow::reveal() {
  // Shaped first, then shown and activated, then armed: a window that never became active closes.
  QTimer::singleShot(0, this, [this] {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 3, 3);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    QTimer::singleShot(16, this, [this] {
      set_window_cloaked(*this, false);
      show_window_uncloaked(*this, true);  // activates it at the latest user event time
      setFocus();
      QTimer::singleShot(16, this, [this] {
        close_held_ = false;
        if (!isActiveWindow()) {
          // The window manager may take a moment to hand over the focus.
          QTimer::singleShot(250, this, [this] { close_if_inactive(); });
        }
      });
    });
  });
}

void HistoryWindow::close_window() {
  if (closed_) return;
  closed_ = true;
  if (QWidget* question = clear_question_.data()) {
    clear_question_ = nullptr;
    question->close();  // unanswered: nothing is deleted
  }
  pending_task_.reset();
  thumbnail_cache_.clear();
  pixmaps_.clear();
  (void)context_.windows.take(WindowKind::History);
  context_.trace.line("history", "closed");
  close();
  platform::trim_process_memory();
}

void HistoryWindow::save_view_preferences() {
  update_settings(context_.state.settings,
                  [&](SettingsConfig& config) { state_.write_preferences(config.history); });
}

void HistoryWindow::open_item(std::size_t index) {
  if (closed_ || opening_editor_ || polishing_ || status_message_) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  std::string path = item->original_path;
  if (item->type != HistoryItemKind::Screenshot) {
    close_window();
    AppContext& context = context_;
    QTimer::singleShot(0, context.app, [&context, path = std::move(path)] {
      context.services.open_video_editor(context, path);
    });
    return;
  }
  if (!context_.services.open_history_editor) return;
  opening_editor_ = true;
  QPointer<HistoryWindow> self(this);
  context_.services.open_history_editor(
      context_, std::move(path), this, [self] { return self && !self->closed_; },
      [self](bool opened) {
        if (!self) return;
        self->opening_editor_ = false;
        if (opened) self->close_window();
      });
}

void HistoryWindow::polish_item(std::size_t index) {
  if (closed_ || opening_editor_ || polishing_ || status_message_) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr || item->type != HistoryItemKind::Screenshot) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  const auto& id = settings.wallpaper.default_preset_id;
  auto preset = std::ranges::find_if(settings.wallpaper.presets,
                                     [&](const WallpaperPreset& p) { return id && p.id == *id; });
  if (preset == settings.wallpaper.presets.end()) return;
  polishing_ = true;
  update_chrome();
  const double scale = windowHandle() != nullptr ? windowHandle()->devicePixelRatio() : 1.0;
  run_in_background([self = QPointer<HistoryWindow>(this), path = item->original_path, preset = *preset,
                     scale, caches = context_.state.render_caches]() mutable {
    auto png = prepare_clipboard_image(path, preset, scale, *caches);
    // The window belongs to the main thread: it is looked at only there.
    post_to_main_thread([self = std::move(self), png = std::move(png)]() mutable {
      if (self) self->finish_polish(std::move(png));
    });
  });
}

void HistoryWindow::finish_polish(std::expected<std::string, std::string> png) {
  polishing_ = false;
  if (closed_) return;
  if (!png) {
    context_.trace.line("history", "polish failed");
    if (context_.notifier) show_notification_with_detail(*context_.notifier, "Copy failed", png.error());
    update_chrome();
    return;
  }
  write_clipboard_png(std::move(*png));
  context_.trace.line("history", "polish copied");
  close_window();
}

void HistoryWindow::reveal_item(std::size_t index) {
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  context_.trace.line("history", fmt::format("reveal {}", item->original_path));
  reveal_in_folder(item->original_path);
  list_->viewport()->update();
}

void HistoryWindow::delete_item(std::size_t index) {
  if (!is_idle()) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  status_message_ = "Deleting capture…";
  update_chrome();
  QPointer<HistoryWindow> self(this);
  delete_history_item_task(store_, this, item->id, [self, id = item->id](HistoryDeleteOutcome outcome) {
    if (!self) return;
    const DeletionNotices result = history_delete_notices(outcome, DeletionSource::HistoryWindow, false);
    self->show_notices(result.notices);
    self->status_message_.reset();
    if (result.deleted) {
      self->thumbnail_cache_.erase(id);
      std::erase_if(self->state_.items, [&](const HistoryItem& i) { return i.id == id; });
      self->state_.clamp_selection();
    }
    self->context_.trace.line("history", fmt::format("delete {} {}", id, result.deleted ? "done" : "failed"));
    self->refresh();
  });
}

void HistoryWindow::clear_all() {
  if (!is_idle()) return;
  // Every capture's files leave the disk for good: say how many, and go on only when confirmed.
  const std::size_t count = state_.items.size();
  QPointer<HistoryWindow> self(this);
  clear_question_ = open_confirmation_window(
      "history-clear-confirmation",
      {.title = "Clear History",
       .message = count == 1 ? std::string("Delete 1 capture? Its files are removed from disk and cannot be "
                                           "recovered.")
                             : fmt::format("Delete all {} captures? Their files are removed from disk and "
                                           "cannot be recovered.",
                                           count),
       .confirm_label = "Delete All",
       .primary = false},
      [self](bool confirmed) {
        if (!self || self->closed_) return;
        if (QWidget* question = self->clear_question_.data()) {
          // The flyout asks for the focus back once the question is gone; the focus the question takes
          // with it closes nothing meanwhile.
          self->close_held_ = true;
          connect(question, &QObject::destroyed, self, [self] {
            show_window_uncloaked(*self, true);
            self->close_held_ = false;
          });
          self->clear_question_ = nullptr;
          question->close();
        }
        if (confirmed) self->start_clear();
      });
  context_.trace.line("history", fmt::format("clear asks {}", count));
}

void HistoryWindow::start_clear() {
  if (!is_idle()) return;
  status_message_ = "Clearing history…";
  update_chrome();
  QPointer<HistoryWindow> self(this);
  clear_history_task(store_, this, [self](std::expected<HistoryClearOutcome, platform::IoError> outcome) {
    if (!self) return;
    self->show_notices(history_clear_notices(outcome));
    self->status_message_.reset();
    if (outcome) {
      std::map<std::string, HistoryThumbnailEntry> kept_cache;
      for (const HistoryItem& item : outcome->kept) {
        if (auto found = self->thumbnail_cache_.find(item.id); found != self->thumbnail_cache_.end())
          kept_cache.insert(*found);
      }
      self->thumbnail_cache_ = std::move(kept_cache);
      self->state_.items = std::move(outcome->kept);
      self->state_.selected_index = 0;
    }
    self->refresh();
  });
}

void HistoryWindow::open_settings() {
  close_window();
  AppContext& context = context_;
  QTimer::singleShot(0, context.app, [&context] {
    context.services.dispatch_capture_action(context, TrayIntent::OpenSettings, IntentEvent{});
  });
}

void HistoryWindow::show_item_menu(std::size_t index, QPoint global) {
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  QMenu menu(this);
  menu.setObjectName("history-item-menu-" + QString::fromStdString(item->id));
  const bool screenshot = item->type == HistoryItemKind::Screenshot;
  menu.addAction(screenshot ? "Open in Editor" : "Open in Video Editor", this,
                 [this, index] { open_item(index); });
  if (screenshot && polish_offered_) menu.addAction("Polish", this, [this, index] { polish_item(index); });
  menu.addAction("Show in Folder", this, [this, index] { reveal_item(index); });
  menu.addSeparator();
  menu.addAction("Delete", this, [this, index] { delete_item(index); });
  menu_open_ = true;
  menu.exec(global);
  menu_open_ = false;
  // Closing the menu hands the activation back; a click elsewhere left the window inactive.
  QTimer::singleShot(0, this, [this] { close_if_inactive(); });
}

void HistoryWindow::show_notices(const std::vector<Notice>& notices) {
  if (!context_.notifier) return;
  for (const Notice& notice : notices) show_notification(*context_.notifier, notice.title, notice.message);
}

}  // namespace

void open_history_window(AppContext& context, std::optional<QRectF> bounds, QScreen* display) {
  if (auto* open = dynamic_cast<HistoryWindow*>(context.windows.get(WindowKind::History))) {
    open->close_window();
    return;
  }
  if (context.windows.focus_existing(WindowKind::History)) return;
  auto* window = new HistoryWindow(context);
  apply_popup_window_options(*window);
  QRectF place = bounds.value_or(QRectF(0, 0, kHistoryDefaultWidth, kHistoryDefaultHeight));
  if (!bounds) {
    QScreen* screen = display != nullptr ? display : QGuiApplication::primaryScreen();
    if (screen != nullptr) place.moveCenter(QRectF(screen->geometry()).center());
  }
  window->resize(place.size().toSize());
  window->setMinimumSize(place.size().toSize());
  window->setMaximumSize(place.size().toSize());
  place_window_dpi_aware(*window, place);
  // Built off-screen, so the registry sees it open while it is shaped and revealed.
  set_window_cloaked(*window, true);
  show_window_uncloaked(*window, false);
  window->start_loading();
  context.windows.insert(WindowKind::History, window);
  context.trace.line("history",
                     fmt::format("open {}x{}+{}+{}", place.width(), place.height(), place.x(), place.y()));
  window->reveal();
}

}  // namespace kestrova
