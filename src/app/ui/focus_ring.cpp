// The keyboard focus ring of `with_focus_ring` and the application-wide keyboard-navigation flag.

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/ui/primitives.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr int kInnerSpread = 2;  // the background ring between the element and the accent ring
constexpr int kOuterSpread = 4;

// Main thread only, like every widget that reads them.
bool keyboard_navigation = false;

class FocusRing : public QWidget {
 public:
  FocusRing(QWidget& element, QColor background, QColor accent, float radius)
      : QWidget(element.parentWidget()),
        element_(&element),
        background_(background),
        accent_(accent),
        radius_(radius) {
    setObjectName(element.objectName() + "-focus-ring");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    element.installEventFilter(this);
    // Gone with the element, whichever of the two goes first.
    connect(&element, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
  }

  void follow() {
    if (!element_) return;
    const bool shown = element_->isVisible() && element_->hasFocus() && keyboard_navigation;
    setGeometry(element_->geometry().adjusted(-kOuterSpread, -kOuterSpread, kOuterSpread, kOuterSpread));
    setVisible(shown);
    if (shown) stackUnder(element_);
    update();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        follow();
        break;
      default:
        break;
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Box shadows in their order: the later one is drawn beneath, so the accent shows only outside
    // the background ring.
    const QRectF box = QRectF(rect()).adjusted(kOuterSpread, kOuterSpread, -kOuterSpread, -kOuterSpread);
    const auto ring = [&](int spread, const QColor& colour) {
      const qreal r = radius_ > 0 ? radius_ + spread : 0;
      QPainterPath path;
      path.addRoundedRect(box.adjusted(-spread, -spread, spread, spread), r, r);
      p.fillPath(path, colour);
    };
    ring(kOuterSpread, accent_);
    ring(kInnerSpread, background_);
  }

 private:
  QPointer<QWidget> element_;
  QColor background_, accent_;
  float radius_;
};

void refresh_rings() {
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* ring = dynamic_cast<FocusRing*>(widget)) ring->follow();
}

// Watches the application's input for Tab (on) and mouse presses (off).
class NavigationWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab) set_keyboard_navigation_active(true);
    } else if (event->type() == QEvent::MouseButtonPress) {
      set_keyboard_navigation_active(false);
    }
    return false;
  }
};

}  // namespace

bool keyboard_navigation_active() {
  KESTROVA_CHECK_UI_THREAD();
  return keyboard_navigation;
}

void set_keyboard_navigation_active(bool active) {
  KESTROVA_CHECK_UI_THREAD();
  if (keyboard_navigation == active) return;
  keyboard_navigation = active;
  refresh_rings();
}

QWidget& with_focus_ring(QWidget& element, const KitTheme& theme, float corner_radius) {
  KESTROVA_CHECK_UI_THREAD();
  // One watch per application object (tests make several in a run).
  static QPointer<NavigationWatch> watch;
  if (!watch && qApp) {
    watch = new NavigationWatch(qApp);
    qApp->installEventFilter(watch);
  }
  if (element.parentWidget()) new FocusRing(element, theme.background, theme.primary, corner_radius);
  return element;
}

}  // namespace kestrova
