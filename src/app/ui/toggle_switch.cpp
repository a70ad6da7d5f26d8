/*
 * Draws the switch from the checked and enabled state QAbstractButton keeps, through a free
 * function that takes only a box and a flag, so rows without a widget get the same look.
 */
#include "app/ui/toggle_switch.h"

#include <QPainter>

#include "app/theme/theme_kit.h"

namespace kestrova {

ToggleSwitch::ToggleSwitch(std::string_view element_id, bool on, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QString::fromUtf8(element_id.data(), static_cast<qsizetype>(element_id.size())));
  setCheckable(true);
  setChecked(on);
  setFixedSize(36, 20);
  setCursor(Qt::PointingHandCursor);
}

void paint_toggle_switch(QPainter& p, const QRectF& box, bool checked) {
  // With no current theme, the fixed blue and grey stand in.
  const KitTheme* t = current_kit_theme();
  const QColor on = t ? t->primary : QColor(59, 130, 246);
  const QColor off = t ? t->muted : QColor(45, 45, 48);
  const qreal knob = box.height() - 4;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(checked ? on : off);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  p.setBrush(Qt::white);
  // The knob keeps 2 px from the edge. In a 36 × 20 box it is 16 wide and starts at x = 18 when
  // on, 2 when off.
  p.drawEllipse(QRectF(checked ? box.right() - 2 - knob : box.left() + 2, box.top() + 2, knob, knob));
  p.restore();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!isEnabled()) p.setOpacity(0.5);
  paint_toggle_switch(p, QRectF(rect()), isChecked());
}

}  // namespace kestrova
