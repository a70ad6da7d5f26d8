#pragma once
// The kit's on/off switch: a 36 × 20 pill in the kit theme's primary colour when on (muted when off) with
// a white 16 px knob at the side it stands on; half opacity while disabled. A checkable button: `toggled`
// reports the user's flips. Main thread only.

#include <string_view>

#include <QAbstractButton>
#include <QRectF>

class QPainter;

namespace kestrova {

// The switch's look in `box` (36 × 20 for the kit's size), for rows that draw one without a widget.
void paint_toggle_switch(QPainter& painter, const QRectF& box, bool on);

class ToggleSwitch : public QAbstractButton {
 public:
  ToggleSwitch(std::string_view element_id, bool on, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrova
