#pragma once
// The inline text box: a single-line editor laid exactly over the spot where a text mark is drawn, so the
// first glyph starts at the mark's own origin. It takes keys, pointer selection and input-method
// composition into its `InlineTextState` and reports a changed text, Enter and Escape.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include "app/windows/editor/inline_text.h"

namespace kestrova {

// The family registered for an annotation font key ("sans", "serif", "mono"; others read as "sans"), from
// the same files the marks are drawn with, so a text looks the same typed and committed.
[[nodiscard]] QString font_family_for(std::string_view key);

struct InlineTextLook {
  QString family;
  double font_size = 20;  // image pixels
  double zoom = 1;
  QPointF origin;  // the mark's text origin in the parent's pixels
  QColor text, border, selection;
  std::optional<QColor> background;
  double padding_x = 3, padding_y = 1, radius = 2;  // screen pixels
};

// The caret's opacity `elapsed_ms` into its blink: a 1 s cycle that starts fully visible, fades out over
// 0.2 s, stays hidden until 0.5 s and fades back in by 0.7 s.
[[nodiscard]] double inline_caret_opacity(std::int64_t elapsed_ms);

class InlineTextInput : public QWidget {
 public:
  explicit InlineTextInput(QWidget* parent);

  // Starts an edit of `text` with the caret at its end.
  void open(std::string_view text);
  void set_look(InlineTextLook look);
  [[nodiscard]] InlineTextState& state() { return state_; }
  // A drag that started in the box and left it goes on through the canvas (x in the parent's pixels).
  void drag_to(double parent_x);

  std::function<void(const std::string&)> on_change;
  std::function<void()> on_submit;
  std::function<void()> on_cancel;

  // Caret rectangle, surrounding text, cursor, anchor and selection, in UTF-16 offsets.
  [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void relayout();
  void edited(bool changed);  // restarts the blink; passes a changed text on
  [[nodiscard]] double font_px() const;
  [[nodiscard]] QRectF caret_rect() const;

  InlineTextState state_;
  InlineTextLook look_;
  double line_height_ = 0, caret_width_ = 1.5;
  QPointF inner_;  // the text origin inside the box
  std::vector<double> caret_x_;
  QTimer blink_;               // repaints the fading caret; idle while animations are off
  QElapsedTimer blink_clock_;  // since the last edit or caret move
  int clicks_ = 0;
  QElapsedTimer double_click_;
};

}  // namespace kestrova
