#pragma once
// The colour control of the editors' tool options: a button showing the current colour and a disclosure
// chevron ("Choose color") that opens a popover with preset swatches, a saturation/value area, a hue
// strip, a random-colour button and a hex field. Every change goes to the owner as "#rrggbb" through its
// callback; the owner stores it and hands the colour back (`ColorControl::set_color`). Each opening
// starts from the owner's current colour; the popover only reports. An opacity below 1 (the highlighter's)
// draws the current colour and every swatch at that opacity, as the strokes will look.
//
// The popover is a Qt pop-up window: a press outside it, Escape or a second click on the control closes
// it. Main thread only.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "app/ui/color_hsv.h"

class QLineEdit;

namespace kestrova {

class DisclosureChevron;

using ColorChange = std::function<void(const std::string& color)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

class ColorPickerPopover : public QWidget {
 public:
  // The swatches that are not colours are left out; `current` sets the first colour and the hex text.
  ColorPickerPopover(std::vector<std::string> swatches, ColorChange on_change, std::string_view current,
                     WallClock clock = std::chrono::system_clock::now, QWidget* parent = nullptr,
                     float swatch_opacity = 1.0f);

  [[nodiscard]] Hsv hsv() const { return hsv_; }
  // A new colour from a swatch, the area, the hue strip or the hex field; committed at once.
  void set_hsv(Hsv hsv);
  // Reports the colour; the hex field follows it unless the user is typing in it.
  void commit();
  // The shuffle button: a colour from the current time.
  void random_color();
  [[nodiscard]] QLineEdit& hex_field() { return *hex_; }

  // A press on `trigger` while open closes the popover and goes no further (it would reopen it).
  void set_trigger(QWidget* trigger) { trigger_ = trigger; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void take_hex_text(const QString& text);

  ColorChange on_change_;
  WallClock clock_;
  Hsv hsv_;
  QLineEdit* hex_ = nullptr;
  QPointer<QWidget> trigger_;
};

// "color-control": the current colour as a swatch of `size` px and the chevron, open while the popover
// shows. `opacity` is clamped to 0..1; one that is not a number counts as 1.
class ColorControl : public QAbstractButton {
 public:
  ColorControl(std::string_view owner_id, std::string color, float size, float opacity,
               std::vector<std::string> swatches, ColorChange on_change, QWidget* parent = nullptr);
  ~ColorControl() override;

  // The owner's colour, drawn from now on and where the next opening starts.
  void set_color(std::string color);
  [[nodiscard]] bool is_open() const { return popover_ != nullptr; }
  [[nodiscard]] ColorPickerPopover* popover() const { return popover_; }
  // For tests: the clock of the popovers opened from now on.
  void set_clock(WallClock clock) { clock_ = std::move(clock); }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggle();

  std::string color_;
  float size_;
  float opacity_;
  std::vector<std::string> swatches_;
  ColorChange on_change_;
  WallClock clock_ = std::chrono::system_clock::now;
  DisclosureChevron* chevron_ = nullptr;
  QPointer<ColorPickerPopover> popover_;
};

[[nodiscard]] ColorControl* color_control(std::string_view owner_id, std::string color, float size,
                                          float opacity, std::vector<std::string> swatches,
                                          ColorChange on_change, QWidget* parent = nullptr);

// Where the saturation/value area and the hue strip put a press at `x`, `y` of a `width` x `height`
// control: the edges reach 0 and 1 (and hue 360), outside is clamped.
[[nodiscard]] Hsv area_pick(float hue, float x, float y, float width, float height);
[[nodiscard]] float hue_pick(float x, float width);

}  // namespace kestrova
