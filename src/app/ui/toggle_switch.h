#pragma once
// The kit's on/off switch: a 36 × 20 pill in the kit theme's primary colour when on (muted when off) with
// a white 16 px knob at the side it stands on; half opacity while disabled. A checkable button: `toggled`
// reports the user's flips. Main thread only.

#include <string_view>

#include <QAbstractButton>

namespace kestrova {

class ToggleSwitch : public QAbstractButton {
 public:
  ToggleSwitch(std::string_view element_id, bool on, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrova
