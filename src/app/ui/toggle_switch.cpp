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

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const KitTheme* t = current_kit_theme();
  const QColor on = t ? t->primary : QColor(59, 130, 246);
  const QColor off = t ? t->muted : QColor(45, 45, 48);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? on : off);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(isChecked() ? width() - 18 : 2, 2, 16, 16));
}

}  // namespace kestrova
