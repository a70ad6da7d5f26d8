#pragma once
// The caption our titled windows draw themselves (they are frameless): a 40-pixel strip in the window's
// background colour, a drag area that moves the window (the window manager's move, so it snaps and
// respects work areas) and maximises or restores it on a double click, and the three window buttons,
// 46 pixels wide: minimise, maximise or restore (its glyph follows the window's state), close (red on hover).
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace kestrova {

enum class CaptionGlyph : std::uint8_t { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };
enum class CaptionArea : std::uint8_t { Minimize, Maximize, Close };

// "kestrova-caption:min" ... and the path of the glyph in its 10 x 10 box.
[[nodiscard]] std::string_view caption_glyph_id(CaptionGlyph glyph);
[[nodiscard]] std::string_view caption_glyph_path(CaptionGlyph glyph);
// The glyph drawn in `color` at `size` device pixels (1.25-unit strokes, no fill).
[[nodiscard]] QImage caption_glyph_image(CaptionGlyph glyph, const QColor& color, int size);

inline constexpr int kTitleBarHeight = 40;
inline constexpr int kWindowControlWidth = 46;
// The close button's hover background.
[[nodiscard]] const QColor& close_hover_color();

class WindowControlButton : public QWidget {
 public:
  WindowControlButton(std::string id, CaptionArea area, CaptionGlyph glyph, QColor glyph_color,
                      QColor hover_background, std::optional<QColor> hover_glyph_color, QWidget* parent);

  [[nodiscard]] CaptionGlyph glyph() const { return glyph_; }
  void set_glyph(CaptionGlyph glyph);
  void set_colors(QColor glyph_color, QColor hover_background);
  [[nodiscard]] bool hovered() const { return hovered_; }
  // The colours it paints with now.
  [[nodiscard]] QColor current_background() const;
  [[nodiscard]] QColor current_glyph_color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  CaptionArea area_;
  CaptionGlyph glyph_;
  QColor glyph_color_, hover_background_;
  std::optional<QColor> hover_glyph_color_;
  bool hovered_ = false;
};

// The strip "{id}-strip" with the drag area "{id}" and the group "window-controls" ("win-min", "win-max",
// "win-close"). Placed at the top of its window.
class TitleBar : public QWidget {
 public:
  TitleBar(const std::string& id, QColor background, QWidget* window);

  [[nodiscard]] WindowControlButton* maximize_button() const { return max_; }
  // Puts `content` before the drag area (a window's toolbar), 8 px from the left edge; the drag area keeps
  // what is left.
  void add_leading(QWidget* content);
  // After a theme change: the strip's new background, and the buttons take the installed theme's colours.
  void recolor(QColor background);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggle_maximized();

  QColor background_;
  QWidget* window_;
  QWidget* drag_ = nullptr;
  WindowControlButton* min_ = nullptr;
  WindowControlButton* max_ = nullptr;
  WindowControlButton* close_ = nullptr;
  std::optional<QPointF> press_;  // where a left press on the drag area began
};

}  // namespace kestrova
