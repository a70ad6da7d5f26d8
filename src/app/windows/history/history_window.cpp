/*
 * Shows the stored captures as a scrolling list or grid and turns clicks into actions. The view
 * state holds the captures, filter, order and selection; refresh() copies its visible items into
 * the model, sets up the view for the layout and picks the page to show, so it must follow a
 * change to them. A delegate then draws each item from the model, the thumbnail cache and the
 * hover state. Items have no widgets of their own, so an event filter on the list's viewport works
 * out what lies under the pointer from the same rectangles the delegate paints with.
 */
#include "app/windows/history/history_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/window_chrome.h"
#include "app/windows/history/history_window_internal.h"

namespace kestrova {
namespace history_detail {
namespace {

// Paints rows and cards; only the visible ones cost anything.
class HistoryDelegate : public QStyledItemDelegate {
 public:
  HistoryDelegate(HistoryWindow& window, HistoryModel& model, QObject* parent)
      : QStyledItemDelegate(parent), window_(window), model_(model) {}

  // A cell is the item plus the gap that item_rect() takes off again, so both must use the same
  // gaps. Side by side, a thumbnail 80 wide is 48 high and beats the 36 of the text: h is 8 + 48 +
  // 8 = 64 and the cell 72 high. Stacked, h is 112 and the cell 120.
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
    // With two columns grid.width is the card itself; with one, the 8 px gap comes out of it
    // first, and the clamp keeps a very narrow view from giving a negative card.
    const float card = grid.count == 2 ? grid.width : std::max(grid.width - 8, 0.0f);
    const float gap = grid.count == 2 ? 12 : 8;
    // The width rounds down so that fractions cannot push the second card onto the next line. Two
    // columns of 160 give a cell 172 wide and 90 + 28 + 12 = 130 high, where 28 is the strip for
    // the age text.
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
    // Two-column cards leave their whole 12 px gap at the right and bottom. A single card moves by
    // 4 px, which splits its 8 px gap evenly between opposite sides.
    return grid.count == 2 ? r : r.translated(4, 4).adjusted(0, 0, 0, 0);
  }

 private:
  void paint_frame(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    const bool selected =
        window_.state().selection_shown && window_.state().selected_index == static_cast<std::size_t>(row);
    if (selected) {
      // The 3 px pen runs on a path 1.5 px outside the item, so the ring's inner edge meets the
      // item's edge. The radius grows by the same 1.5, from 2 to 3.5.
      p.setPen(QPen(palette_color(28), 3));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), 3.5, 3.5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(window_.hovered(item) ? palette_color(31) : palette_color(30));
    p.drawRoundedRect(r, 2, 2);
  }

  // Three outcomes: no cache entry means the thumbnail is still awaited and a spinner turns; an
  // entry without a usable picture says "No preview"; otherwise the picture fills the box.
  void paint_thumbnail(QPainter& p, const QRectF& r, const HistoryItem& item, float radius) const {
    QPainterPath clip;
    clip.addRoundedRect(r, radius, radius);
    // The clip and the smooth scaling hint must not reach the badge, text and buttons drawn
    // afterwards, hence the inner save and restore.
    p.save();
    p.setClipPath(clip);
    const HistoryThumbnailEntry* entry = window_.thumbnail(item.id);
    QPixmap pixmap;
    if (entry != nullptr && entry->thumbnail) pixmap = window_.thumbnail_pixmap(*entry->thumbnail);
    if (!pixmap.isNull()) {
      // Cover the box, centred: screenshots rarely share its aspect.
      const QSizeF scaled = QSizeF(pixmap.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
      // The overhang is cut off by the clip. A 1920 × 1080 capture in an 80 × 48 box scales to
      // about 85.3 × 48, so roughly 2.7 px are lost on the left and on the right.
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
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so the
        // minus sign makes the spinner run clockwise: a turn of 0.25 starts the 270° arc at -1440.
        // The 1 px inset keeps the 2 px pen inside the box.
        p.drawArc(arc.adjusted(1, 1, -1, -1), static_cast<int>(-window_.spinner_turn() * 360 * 16), 270 * 16);
      } else {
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

  // Overlay buttons lie on the picture and need a dark fill to stay readable, which deepens under
  // the pointer, or turns red for Delete. Buttons beside the text have no fill until hovered and
  // show Delete by its ink instead.
  void paint_buttons(QPainter& p, const HistoryItem& item, const std::vector<PlacedButton>& buttons,
                     bool overlay) const {
    for (const PlacedButton& b : buttons) {
      const bool under_pointer = window_.button_hovered(item, b.kind);
      const bool remove = b.kind == ItemButton::Delete;
      QColor ink = Qt::white;
      QColor fill = Qt::transparent;
      if (overlay) {
        fill = !under_pointer ? black_with_alpha(0.6f)
               : remove       ? danger_color_with_alpha(0.8f)
                              : black_with_alpha(0.8f);
      } else {
        ink = remove ? light_red_color_with_alpha(1) : under_pointer ? palette_color(1) : palette_color(32);
        if (under_pointer) fill = remove ? danger_color_with_alpha(0.2f) : palette_color(31);
      }
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(b.rect, 4, 4);
      paint_icon(p, QRectF(b.rect.center().x() - 6, b.rect.center().y() - 6, 12, 12),
                 icon(item_button_icon(b.kind), 12), ink);
    }
  }

  void paint_features(QPainter& p, QPointF at, const HistoryItem& item, bool chips) const {
    const HistoryThumbnailEntry* entry = window_.thumbnail(item.id);
    if (entry == nullptr) return;
    // The position in this array is the index into the entry's features, so the icons must keep
    // the order in which the features are stored.
    static constexpr const char* kIcons[] = {"mic", "volume-2", "video", "mouse-pointer-2"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!entry->features[i]) continue;
      if (chips) {
        const QRectF chip(at.x(), at.y(), 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(black_with_alpha(0.6f));
        p.drawRoundedRect(chip, 4, 4);
        paint_icon(p, chip.adjusted(3, 3, -3, -3), icon(kIcons[i], 10), Qt::white);
        // Only features that are present advance the position, so the icons close up without
        // holes: 16 px of chip and 2 px of space here, 10 and 2 in the plain form.
        at.rx() += 18;
      } else {
        paint_icon(p, QRectF(at.x(), at.y(), 10, 10), icon(kIcons[i], 10), palette_color(32));
        at.rx() += 12;
      }
    }
  }

  void paint_row(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    paint_frame(p, r, item, row);
    // Takes the same two inputs as sizeHint(), so that what is drawn fits the height the view
    // reserved for the row.
    const HistoryRowLayout layout = history_row_layout(window_.content_width(), window_.polish_offered());
    const float b = layout.thumbnail_width;
    const float bh = b * 48 / 80;
    const QRectF inner = r.adjusted(8, 8, -8, -8);
    const QRectF thumb(inner.left(), layout.stacked ? inner.top() : inner.center().y() - bh / 2, b, bh);
    paint_thumbnail(p, thumb, item, 1.5f);
    const bool screenshot = item.type == HistoryItemKind::Screenshot;
    if (!screenshot) paint_play_badge(p, thumb, 24, 12);
    // Beside the thumbnail the text block is 34 high, two 16 px lines with 2 px between them, and
    // starts 17 above the middle to sit centred.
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
      // The feature icons follow the age on the same line, so its width is measured with the font
      // it was drawn in. The offset 21 is the line's 18 plus 3, which centres a 10 px icon in 16
      // px.
      const float age_width = static_cast<float>(QFontMetrics(sized_font(12)).horizontalAdvance(age));
      paint_features(p, QPointF(text.left() + age_width + 6, text.top() + 21), item, false);
    }
    // button_at() asks buttons_for() with the same item, row and rectangle, which is what makes a
    // painted button and its clickable area coincide.
    paint_buttons(p, item, window_.buttons_for(item, row, r), !layout.row_end_buttons);
  }

  void paint_card(QPainter& p, const QRectF& r, const HistoryItem& item, int row) const {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(r, 2, 2);
    // Drawn before the clip is set, because the selection ring lies outside the card and would be
    // cut away.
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
    paint_buttons(p, item, window_.buttons_for(item, row, r), true);
    p.restore();
  }

  HistoryWindow& window_;
  HistoryModel& model_;
};

}  // namespace

HistoryWindow::HistoryWindow(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("history-window");
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  // build() ends in refresh(), which reads the filter, order and layout, so the stored preferences
  // must be in place before it runs.
  state_ = HistoryViewState::from_preferences(settings_snapshot(context_.state.settings).history);
  spin_.start();
  build();
}

// Creates the widgets from top to bottom: header, status line, toolbar, then the stack with the
// loading page and the list. refresh() comes last because it touches nearly all of them, and the
// spinner timer too.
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

  root->addWidget(build_header());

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

  build_toolbar();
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
  // The list takes no focus, so key presses stay with the window, which accepts focus itself.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Hovering needs move events while no button is pressed; without tracking, track_pointer() would
  // hear only of drags.
  list_->setMouseTracking(true);
  list_->setResizeMode(QListView::Adjust);
  // The view may measure one item and reuse the result. That holds because sizeHint() ignores its
  // index; a height that depends on the item would break it.
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet("QListView { background: transparent; padding: 12px; }");
  list_->viewport()->setAutoFillBackground(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  (void)scrollbar("history-scrollbar", *list_);
  model_ = new HistoryModel(list_);
  list_->setModel(model_);
  // The view does not own its delegate, so the list is passed as parent to delete it. The event
  // code casts itemDelegate() back to HistoryDelegate without a check, so no other class may be
  // set here.
  list_->setItemDelegate(new HistoryDelegate(*this, *model_, list_));
  list_->viewport()->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    // The requested point is in viewport coordinates, as indexAt() expects, and is therefore
    // mapped to the screen through the viewport and not the list.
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

// The title with the Clear All and Settings buttons.
QWidget* HistoryWindow::build_header() {
  auto* header = new QWidget(this);
  header->setObjectName("history-header");
  // The selector names the header's object, so its child widgets do not get the border as well.
  header->setStyleSheet(QString("#history-header { border-bottom: 1px solid %1; }")
                            .arg(palette_color(18).name(QColor::HexArgb)));
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(16, 12, 16, 12);
  header_row_ = header_row;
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
  return header;
}

// The filter chips and, at the right, the order and layout buttons.
void HistoryWindow::build_toolbar() {
  toolbar_ = new QWidget(this);
  auto* tools = new QHBoxLayout(toolbar_);
  tools->setContentsMargins(12, 6, 12, 6);
  tools->setSpacing(2);
  // update_chrome() marks chip i when the filter's numeric value is i, so this order must match
  // the enum's values.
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
    // Asked before the toggle, since the new layout moves the items. A selection the user had
    // scrolled away from does not pull the view back.
    const bool keep_in_view = selection_in_view();
    state_.toggle_layout();
    save_view_preferences();
    refresh();
    if (keep_in_view) scroll_to_selection();
  });
  tools->addWidget(sort_);
  tools->addWidget(layout_);
}

GridColumns HistoryWindow::columns() const {
  // Until the native window exists there is no handle, and the widget's own ratio stands in for
  // it.
  const qreal scale = windowHandle() != nullptr ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
  return history_grid_columns(static_cast<float>(list_->viewport()->width()), static_cast<float>(scale));
}

// A window of one grid column is narrow: its header keeps only 4 px at the sides.
void HistoryWindow::update_header_padding() {
  const int side = columns().count == 1 ? 4 : 16;
  header_row_->setContentsMargins(side, 12, side, 12);
}

// Brings the view in line with state_ and the settings. Polish availability is read first because
// row layout depends on it, and the model is filled before update_chrome(), which looks at its row
// count to choose the page.
void HistoryWindow::refresh() {
  polish_offered_ = polish_available(settings_snapshot(context_.state.settings));
  model_->set_list(state_.list_layout);
  list_->setFlow(state_.list_layout ? QListView::TopToBottom : QListView::LeftToRight);
  list_->setWrapping(!state_.list_layout);
  model_->reset(state_.visible_items());
  update_chrome();
  // Looks at all captures, including those the filter hides. An entry without a picture counts as
  // finished, so a failed thumbnail does not keep the timer running.
  const bool pending = std::ranges::any_of(
      state_.items, [&](const HistoryItem& item) { return !thumbnail_cache_.contains(item.id); });
  if (pending && !loading_) {
    spinner_timer_->start();
  } else {
    spinner_timer_->stop();
  }
}

// Can be called alone when only a flag or message changed, as the item actions do. The loading
// page wins over the empty page, and the empty page over the list.
void HistoryWindow::update_chrome() {
  const bool any = !state_.items.empty();
  clear_all_->setVisible(any && !loading_);
  toolbar_->setVisible(any && !loading_);
  for (std::size_t i = 0; i < 3; ++i) chips_[i]->set_selected(static_cast<std::size_t>(state_.filter) == i);
  // The sort button names the order in force, whereas the layout button below names, and shows the
  // icon of, the layout a click would switch to.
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
    // The text depends on the filter and on whether there are captures at all, so the page is made
    // anew each time. Taking a widget out of the stack does not delete it, hence deleteLater().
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

// Sees the viewport's events before the list does. Returning true keeps an event from the list; a
// break lets it go on as usual.
bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Resize:
      update_header_padding();
      break;
    case QEvent::MouseMove:
      track_pointer(static_cast<QMouseEvent*>(event)->position());
      break;
    case QEvent::Leave:
      // No move event follows once the pointer is outside, so the hovered item and button have to
      // be dropped here.
      if (hovered_item_id_) set_hovered_item(*hovered_item_id_, false);
      hovered_button_.reset();
      QToolTip::hideText();
      break;
    case QEvent::ToolTip: {
      // The item buttons are painted, not widgets: each shows its text while the pointer rests on it.
      auto* help = static_cast<QHelpEvent*>(event);
      if (const auto button = button_at(help->pos())) {
        QToolTip::showText(help->globalPos(), item_button_text(button->kind), list_->viewport(),
                           button->rect.toAlignedRect());
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      const HistoryItem* item = nullptr;
      int row = -1;
      const auto button = button_at(mouse->position(), &item, &row);
      // A click on empty space goes on to the list. On an item, a button takes precedence, so
      // pressing Delete does not also open the capture.
      if (item == nullptr) break;
      const auto index = static_cast<std::size_t>(row);
      if (button) {
        if (button->kind == ItemButton::Polish) polish_item(index);
        if (button->kind == ItemButton::Reveal) reveal_item(index);
        if (button->kind == ItemButton::Delete) delete_item(index);
        return true;
      }
      auto* delegate = static_cast<HistoryDelegate*>(list_->itemDelegate());
      // The cell includes the gap, so a click in the 8 px below a row still finds that row's item;
      // it is swallowed but opens nothing.
      if (delegate->item_rect(list_->visualRect(model_->index(row))).contains(mouse->position()))
        open_item(index);
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Finds the button under a viewport point. The item and row are handed out even when there is no
// button there, which the click and hover code rely on.
std::optional<PlacedButton> HistoryWindow::button_at(QPointF at, const HistoryItem** item_out,
                                                     int* row_out) const {
  // Off the items the index is invalid and its row is -1; the null item then ends the search.
  const QModelIndex index = list_->indexAt(at.toPoint());
  const HistoryItem* item = model_->item(index.row());
  if (item_out != nullptr) *item_out = item;
  if (row_out != nullptr) *row_out = index.row();
  if (item == nullptr) return std::nullopt;
  const auto* delegate = static_cast<const HistoryDelegate*>(list_->itemDelegate());
  for (const PlacedButton& button :
       buttons_for(*item, index.row(), delegate->item_rect(list_->visualRect(index))))
    if (button.rect.contains(at)) return button;
  return std::nullopt;
}

void HistoryWindow::track_pointer(QPointF at) {
  const HistoryItem* item = nullptr;
  (void)button_at(at, &item);
  if (item != nullptr) {
    set_hovered_item(item->id, true);
  } else if (hovered_item_id_) {
    set_hovered_item(*hovered_item_id_, false);
  }
  // Looked for once the item is hovered: only then does it show its buttons.
  std::optional<HoveredButton> next;
  if (item != nullptr) {
    if (const auto button = button_at(at)) next = HoveredButton{item->id, button->kind};
  }
  // Pointer moves come in quick succession; a repaint is needed only when the hovered button
  // changes, including to or from none.
  if (next == hovered_button_) return;
  hovered_button_ = std::move(next);
  list_->viewport()->update();
}

}  // namespace history_detail

namespace {

// Without a display to place on.
constexpr int kHistoryDefaultWidth = 400;
constexpr int kHistoryDefaultHeight = 500;

}  // namespace

using history_detail::HistoryWindow;

void open_history_window(AppContext& context, std::optional<QRectF> bounds, QScreen* display) {
  // The same command opens and closes the window, so one that is already open is closed and
  // nothing new is made.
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
    // Only the default size is centred; given bounds are used where they are. On a 1920 × 1080
    // screen at the origin, 400 × 500 lands at 760, 290. With no screen at all it stays at 0, 0.
    if (screen != nullptr) place.moveCenter(QRectF(screen->geometry()).center());
  }
  window->resize(place.size().toSize());
  // Equal minimum and maximum sizes keep the window from being resized.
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
  // Comes after the registry entry, so that by the time the window is revealed another call can
  // find and close it.
  window->reveal();
}

}  // namespace kestrova
