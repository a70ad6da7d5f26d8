#pragma once
// The rows of a menu as a widget: icon, label and marks per row, separators and header labels, a hover
// and keyboard highlight, scrolling when taller than its maximum height. Choosing a row reports its index;
// Escape reports a dismissal. Rows do nothing while the closing flag is set.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/ui/menu_state.h"

namespace kestrova {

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  [[nodiscard]] int row_height(const MenuItem& item) const;
  [[nodiscard]] std::optional<std::size_t> row_at(int y) const;
  [[nodiscard]] bool actionable(std::size_t row) const;
  void move_highlight(int step);
  void confirm(std::size_t row);

  std::vector<MenuItem> items_;
  Options options_;
  std::function<void(std::size_t)> on_confirm_;
  std::function<void()> on_dismiss_;
  std::shared_ptr<const bool> closing_;
  std::optional<std::size_t> highlighted_;
  int scroll_ = 0;  // pixels scrolled down
};

}  // namespace kestrova
