#pragma once
// The rows of a menu as a widget: icon, label and marks per row, separators and header labels, a hover
// and keyboard highlight, scrolling when taller than its maximum height. Choosing a row reports its index;
// Escape reports a dismissal. Rows do nothing while the closing flag is set.
//
// A row with child rows opens them as a child menu beside it, in the same window: when the pointer rests
// on it, on a click, or on Right, Return or Space. The child sits to the right of its parent, or to the
// left where the right would cross the edge of the window or of the monitor's work area. Left and Escape
// close one child level at a time; a child goes with its parent. Choosing a child's row reports its path.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "app/ui/menu_state.h"

namespace kestrova {

// How far a menu keeps from every edge of its window (and a child menu from the work area's), logical
// pixels.
inline constexpr float kMenuWindowMargin = 8;

// Where a child menu of `size` lands beside `parent` (the parent menu's rectangle), its first row level
// with the parent's row whose top is `row_top`: right of the parent, else left of it, kept inside
// `bounds` (what the window and the work area leave, margins already taken off). Window coordinates.
[[nodiscard]] QRectF submenu_geometry(const QRectF& parent, qreal row_top, QSizeF size, const QRectF& bounds);

class MenuView : public QWidget {
 public:
  struct Options {
    std::optional<float> min_width, max_width, max_height;
    bool compact = false;  // 24 px rows (else 28)
    bool neutral = false;  // grey highlight (else the accent colour)
  };

  MenuView(std::vector<MenuItem> items, Options options, std::function<void(std::size_t)> on_confirm,
           std::function<void()> on_dismiss, std::shared_ptr<const bool> closing, QWidget* parent = nullptr);

  // The whole content's height (4 px padding top and bottom, rows and 9 px separators), logical pixels.
  [[nodiscard]] int content_height() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] const std::vector<MenuItem>& items() const { return items_; }

  // Where a chosen row of a child menu goes (its path from the top menu); without it only this menu's
  // own rows are reported, through `on_confirm`.
  void set_path_confirm(std::function<void(const std::vector<std::size_t>&)> on_confirm_path);
  // The open child menu, if any.
  [[nodiscard]] MenuView* submenu() const { return child_; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return highlighted_; }
  // Where the row is drawn now (scrolling included), in this widget's coordinates.
  [[nodiscard]] QRect row_rect(std::size_t row) const;
  ~MenuView() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  [[nodiscard]] int row_height(const MenuItem& item) const;
  [[nodiscard]] std::optional<std::size_t> row_at(int y) const;
  [[nodiscard]] bool actionable(std::size_t row) const;
  void move_highlight(int step);
  void confirm(std::size_t row);
  [[nodiscard]] int row_top(std::size_t row) const;
  void open_submenu(std::size_t row, bool focus);
  void close_submenu(bool refocus);
  void report_path(std::vector<std::size_t> path);

  std::vector<MenuItem> items_;
  Options options_;
  std::function<void(std::size_t)> on_confirm_;
  std::function<void()> on_dismiss_;
  std::shared_ptr<const bool> closing_;
  std::optional<std::size_t> highlighted_;
  int scroll_ = 0;  // pixels scrolled down
  // Child menus: a child is a sibling widget in the same window, owned by its parent menu.
  QPointer<MenuView> child_;
  std::optional<std::size_t> child_row_;
  MenuView* parent_menu_ = nullptr;
  std::size_t row_in_parent_ = 0;
  std::function<void(const std::vector<std::size_t>&)> on_confirm_path_;
};

}  // namespace kestrova
