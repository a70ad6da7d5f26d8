/*
 * Draws a menu's rows and turns pointer and key input into a chosen row or a dismissal. Painting,
 * hit testing and child placement all add up the same row heights from the top padding less the
 * scroll offset, so they must stay in step. A child menu is another view in the same window,
 * linked to its parent by a plain pointer; choices climb that chain to the top view, which calls
 * the owner's callback. All levels share one closing flag, read at each paint and choice, which
 * stops highlights and choices together.
 */
#include "app/ui/menu_view.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include "app/theme/theme_kit.h"
#include "app/ui/icons.h"
#include "app/ui/toggle_switch.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr int kPadding = 4;
constexpr int kSeparatorHeight = 9;

struct Colours {
  QColor background, text, muted, highlight, highlight_text, border;
};

// With no current theme a fixed dark palette is used and `neutral` has no effect. Otherwise
// `neutral` changes just the highlight and the text on it.
Colours colours(bool neutral) {
  const KitTheme* t = current_kit_theme();
  if (!t)
    return {QColor(30, 30, 30), Qt::white, QColor(140, 140, 140),
            QColor(70, 70, 70), Qt::white, QColor(60, 60, 60)};
  return {t->popover,
          t->popover_foreground,
          t->muted_foreground,
          neutral ? t->hover : t->primary,
          neutral ? t->popover_foreground : t->primary_foreground,
          t->border};
}

}  // namespace

// With bounds from 8 to 392, a parent from 8 to 232 and a child 224 wide, the right side would end
// at 456 and the left side would start at -216, so the child lands at 392 - 224 = 168, over its
// parent. Vertically the padding is taken off so that the first rows line up, and the top edge
// wins when the child is taller than the bounds.
QRectF submenu_geometry(const QRectF& parent, qreal row_top, QSizeF size, const QRectF& bounds) {
  qreal x = parent.right();
  if (x + size.width() > bounds.right()) x = parent.left() - size.width();
  // Room on neither side: as far right as it fits, never past the left edge.
  if (x < bounds.left()) x = std::max(bounds.left(), bounds.right() - size.width());
  const qreal y = std::max(bounds.top(), std::min(row_top - kPadding, bounds.bottom() - size.height()));
  return QRectF(QPointF(x, y), size);
}

// `closing` must not be null: it is dereferenced without a test when painting and choosing. The
// owner keeps the other end and flips the value.
MenuView::MenuView(std::vector<MenuItem> items, Options options, std::function<void(std::size_t)> on_confirm,
                   std::function<void()> on_dismiss, std::shared_ptr<const bool> closing, QWidget* parent)
    : QWidget(parent),
      items_(std::move(items)),
      options_(options),
      on_confirm_(std::move(on_confirm)),
      on_dismiss_(std::move(on_dismiss)),
      closing_(std::move(closing)) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName("menu");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  const int width = static_cast<int>(options_.min_width.value_or(160));
  setMinimumWidth(width);
  if (options_.max_width) setMaximumWidth(static_cast<int>(*options_.max_width));
}

int MenuView::row_height(const MenuItem& item) const {
  if (item.kind == MenuItem::Kind::Separator) return kSeparatorHeight;
  return options_.compact ? 24 : 28;
}

// Three normal rows and a separator give 8 + 3 * 28 + 9 = 101. The maximum height is not applied
// here, so wheelEvent can compare this with the real height.
int MenuView::content_height() const {
  int h = 2 * kPadding;
  for (const MenuItem& item : items_) h += row_height(item);
  return h;
}

QSize MenuView::sizeHint() const {
  int h = content_height();
  if (options_.max_height) h = std::min(h, static_cast<int>(*options_.max_height));
  return QSize(minimumWidth(), h);
}

// Each row owns its top pixel but not its bottom one: unscrolled, with 28 px rows, y = 31 is row 0
// and y = 32 is row 1. The padding belongs to no row.
std::optional<std::size_t> MenuView::row_at(int y) const {
  int top = kPadding - scroll_;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const int h = row_height(items_[i]);
    if (y >= top && y < top + h) return i;
    top += h;
  }
  return std::nullopt;
}

int MenuView::row_top(std::size_t row) const {
  int top = kPadding - scroll_;
  for (std::size_t i = 0; i < row && i < items_.size(); ++i) top += row_height(items_[i]);
  return top;
}

// The child's Qt parent is the window, so Qt would not delete it along with this view, and it
// holds a plain pointer back here. If the window deleted the child first, the QPointer is null and
// the delete does nothing.
MenuView::~MenuView() {
  delete child_.data();
}

void MenuView::set_path_confirm(std::function<void(const std::vector<std::size_t>&)> on_confirm_path) {
  on_confirm_path_ = std::move(on_confirm_path);
}

// Each level puts its own row in front: row 0 of a child opened from row 2 starts as {0} and
// reaches the top as {2, 0}, the order MenuState::confirm_path expects. Without a path callback,
// the top view passes on just paths of length one.
void MenuView::report_path(std::vector<std::size_t> path) {
  if (parent_menu_) {
    path.insert(path.begin(), row_in_parent_);
    parent_menu_->report_path(std::move(path));
  } else if (on_confirm_path_) {
    on_confirm_path_(path);
  } else if (path.size() == 1 && on_confirm_) {
    on_confirm_(path.front());
  }
}

void MenuView::open_submenu(std::size_t row, bool focus) {
  QWidget* window = parentWidget();
  if (!window || *closing_ || !actionable(row) || items_[row].submenu.empty()) return;
  // Repeated mouse moves over the same row come through here, so a child already open for it is
  // kept rather than rebuilt.
  if (!child_ || child_row_ != row) {
    close_submenu(false);
    // The callbacks stay empty because the child reports through parent_menu_. The closing flag is
    // shared, so parent and child stop acting together.
    auto* child = new MenuView(items_[row].submenu, options_, {}, {}, closing_, window);
    child->setObjectName("submenu");
    child->parent_menu_ = this;
    child->row_in_parent_ = row;
    // What the window leaves, and of that what the monitor's work area leaves.
    QRectF bounds(QPointF(0, 0), QSizeF(window->size()));
    if (QScreen* screen = window->screen()) {
      const QRect area = screen->availableGeometry();
      // The work area is in global coordinates, while the child is placed in the window's, hence
      // the mapping before the two are intersected.
      bounds &= QRectF(QPointF(window->mapFromGlobal(area.topLeft())), QSizeF(area.size()));
    }
    const qreal m = kMenuWindowMargin;
    bounds.adjust(m, m, -m, -m);
    const QRectF at =
        submenu_geometry(QRectF(geometry()), y() + row_top(row), QSizeF(child->sizeHint()), bounds);
    child->setGeometry(at.toRect());
    child_ = child;
    child_row_ = row;
    child->show();
    child->raise();
  }
  highlighted_ = row;
  update();
  if (focus) {
    // The child may already be open from hovering, with some row lit. Clearing that first makes
    // the step land on its first actionable row.
    child_->highlighted_.reset();
    child_->move_highlight(1);
    child_->setFocus();
  }
}

// Closes the deepest level first. Deletion is deferred because the call can come from the child's
// own key handler, which is still running when Escape or Left closes it.
void MenuView::close_submenu(bool refocus) {
  if (child_) {
    child_->close_submenu(false);
    child_->hide();
    child_->deleteLater();
  }
  child_ = nullptr;
  child_row_.reset();
  if (refocus) setFocus();
  update();
}

bool MenuView::actionable(std::size_t row) const {
  return row < items_.size() && items_[row].kind == MenuItem::Kind::Item && !items_[row].disabled;
}

void MenuView::paintEvent(QPaintEvent*) {
  const Colours c = colours(options_.neutral);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), c.background);
  int top = kPadding - scroll_;
  const int gap = options_.compact ? 8 : 12;
  // Where any row can carry a mark, every row keeps its column, so unmarked labels line up with marked ones.
  const bool mark_column = std::ranges::any_of(items_, [](const MenuItem& item) {
    return item.kind == MenuItem::Kind::Item && (item.checked || item.selected);
  });
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const MenuItem& item = items_[i];
    const int h = row_height(item);
    const QRect row(kPadding, top, width() - 2 * kPadding, h);
    top += h;
    if (item.kind == MenuItem::Kind::Separator) {
      p.fillRect(QRect(row.left() + 4, row.center().y(), row.width() - 8, 1), c.border);
      continue;
    }
    // The highlight may rest on a separator, header or disabled row, since the pointer sets it
    // without checking; such rows are never painted lit.
    const bool lit = highlighted_ == i && actionable(i) && !*closing_;
    if (lit) {
      p.setPen(Qt::NoPen);
      p.setBrush(c.highlight);
      p.drawRoundedRect(row, 4, 4);
    }
    QColor text =
        item.kind == MenuItem::Kind::Label || item.disabled ? c.muted : (lit ? c.highlight_text : c.text);
    // From here `x` moves right past the leading parts and `right` moves left past the trailing
    // ones; the label gets what remains. In a 224 px wide menu with normal rows, x starts at 12
    // and right at 211; a submenu arrow takes 14 + 12, leaving the label 173 px.
    int x = row.left() + 8;
    const MenuMark mark = menu_item_mark(item);
    if (mark != MenuMark::None) {
      const float size = mark == MenuMark::Check ? 14 : 8;
      paint_icon(p, QRectF(x, row.center().y() - 7, 14, 14),
                 icon(mark == MenuMark::Check ? "check" : "circle", size), text);
      x += 14 + gap;
    } else if (mark_column && item.kind == MenuItem::Kind::Item) {
      x += 14 + gap;
    }
    if (item.sample) {
      const QRectF box(x, row.center().y() - 7.5, item.sample_width, 16);
      p.save();
      // The callback gets the live painter, so save and restore keep its pen, brush or clip from
      // leaking into the rest of the row.
      item.sample(p, box, text);
      p.restore();
      x += static_cast<int>(std::ceil(item.sample_width)) + gap;
    }
    if (item.icon) {
      const Icon glyph = icon(*item.icon, 14);
      // An icon that comes back with no size takes up no room, so the label moves left into its
      // place.
      if (glyph.size > 0) {
        paint_icon(p, QRectF(x, row.center().y() - 7, 14, 14), glyph, text);
        x += 14 + gap;
      }
    }
    int right = row.right() - 8;
    if (!item.submenu.empty()) {
      paint_icon(p, QRectF(right - 14, row.center().y() - 7, 14, 14), icon("chevron-right", 14), text);
      right -= 14 + gap;
    }
    if (item.trailing_switch) {
      paint_toggle_switch(p, QRectF(right - 36, row.center().y() - 10, 36, 20), *item.trailing_switch);
      right -= 36 + gap;
    }
    if (item.trailing_check) {
      paint_icon(p, QRectF(right - 14, row.center().y() - 7, 14, 14), icon("check", 14), text);
      right -= 14 + gap;
    }
    p.setPen(text);
    const QString label = QString::fromStdString(item.label);
    const QRect label_rect(x, row.top(), std::max(0, right - x), row.height());
    p.save();
    // Set before eliding, so the text is measured in the font it is drawn with.
    if (item.font) p.setFont(*item.font);
    p.drawText(label_rect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(label, Qt::ElideRight, label_rect.width()));
    p.restore();
  }
}

QRect MenuView::row_rect(std::size_t row) const {
  if (row >= items_.size()) return {};
  return {kPadding, row_top(row), width() - 2 * kPadding, row_height(items_[row])};
}

void MenuView::mouseMoveEvent(QMouseEvent* event) {
  auto row = row_at(static_cast<int>(event->position().y()));
  if (row != highlighted_) {
    highlighted_ = row;
    update();
  }
  // Resting on a row with child rows opens them; on another row closes an open child.
  if (row && actionable(*row) && !items_[*row].submenu.empty()) {
    open_submenu(*row, false);
  } else if (child_ && row) {
    close_submenu(false);
  }
}

void MenuView::leaveEvent(QEvent*) {
  // The row whose child is open stays lit while the pointer is in the child.
  highlighted_ = child_row_;
  update();
}

void MenuView::enterEvent(QEnterEvent*) {
  // The keys follow the pointer into a child menu.
  if (parent_menu_) setFocus();
}

// The child is a sibling in the window, so hiding this view would otherwise leave it on screen.
void MenuView::hideEvent(QHideEvent*) {
  close_submenu(false);
}

void MenuView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (auto row = row_at(static_cast<int>(event->position().y()))) confirm(*row);
}

void MenuView::confirm(std::size_t row) {
  if (*closing_ || !actionable(row)) return;
  if (!items_[row].submenu.empty()) {
    open_submenu(row, true);
    return;
  }
  if (parent_menu_ || on_confirm_path_) {
    report_path({row});
  } else if (on_confirm_) {
    on_confirm_(row);
  }
}

// Steps with wrap-around and skips rows that cannot act. Without a highlight it starts just
// outside the list: for three rows, down gives (-1 + 1 + 3) % 3 = 0 and up gives (3 - 1 + 3) % 3 =
// 2. The loop stops after n tries, so a menu with no actionable row keeps its highlight.
void MenuView::move_highlight(int step) {
  if (items_.empty()) return;
  const int n = static_cast<int>(items_.size());
  int at = highlighted_ ? static_cast<int>(*highlighted_) : (step > 0 ? -1 : n);
  for (int tries = 0; tries < n; ++tries) {
    at = (at + step + n) % n;
    if (actionable(static_cast<std::size_t>(at))) {
      highlighted_ = static_cast<std::size_t>(at);
      update();
      return;
    }
  }
}

void MenuView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // One level at a time: a child closes itself, the top menu is dismissed.
      if (parent_menu_) {
        parent_menu_->close_submenu(true);
      } else if (on_dismiss_) {
        on_dismiss_();
      }
      return;
    case Qt::Key_Left:
      if (parent_menu_) parent_menu_->close_submenu(true);
      return;
    case Qt::Key_Right:
      if (highlighted_ && actionable(*highlighted_) && !items_[*highlighted_].submenu.empty())
        open_submenu(*highlighted_, true);
      return;
    case Qt::Key_Down:
      move_highlight(1);
      return;
    case Qt::Key_Up:
      move_highlight(-1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (highlighted_) confirm(*highlighted_);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void MenuView::wheelEvent(QWheelEvent* event) {
  const int overflow = std::max(0, content_height() - height());
  // A usual wheel notch of 120 moves 30 px. Content of 300 px in a 224 px view can scroll from 0
  // to 76; content that fits stays at 0.
  scroll_ = std::clamp(scroll_ - event->angleDelta().y() / 4, 0, overflow);
  update();
}

}  // namespace kestrova
