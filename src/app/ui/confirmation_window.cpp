/*
 * Shows a title, a message and two buttons, and delivers one yes-or-no answer to a callback. The
 * buttons, Escape, closing and destruction all lead to that callback; whichever comes first
 * empties on_answer_, so the later ones do nothing. Neither the buttons nor Escape close the
 * window themselves; that is left to whoever takes the answer.
 */
#include "app/ui/confirmation_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/theme/theme_kit.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

ConfirmationWindow::ConfirmationWindow(std::string key, ConfirmationView view,
                                       std::function<void(bool)> on_answer)
    : key_(std::move(key)), on_answer_(std::move(on_answer)) {
  KESTROVA_CHECK_UI_THREAD();
  apply_popup_window_options(*this);
  // The window deletes itself once closed, so the pointer that open_confirmation_window returns
  // must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QString::fromStdString(key_));
  setWindowTitle(QString::fromStdString(view.title));
  setFixedSize(480, 360);

  auto* title = new QLabel(QString::fromStdString(view.title));
  QFont heading = title->font();
  heading.setPointSizeF(heading.pointSizeF() * 1.3);
  heading.setWeight(QFont::DemiBold);
  title->setFont(heading);
  auto* message = new QLabel(QString::fromStdString(view.message));
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName(QString::fromStdString(key_ + "-cancel"));
  auto* confirm = new QPushButton(QString::fromStdString(view.confirm_label));
  confirm->setObjectName(QString::fromStdString(key_ + "-confirm"));
  confirm->setDefault(true);
  // With no theme installed the button keeps the application's style. HexArgb keeps the alpha of a
  // translucent palette colour.
  if (const KitTheme* t = current_kit_theme()) {
    const QColor fill = view.primary ? t->primary : t->danger;
    const QColor ink = view.primary ? t->primary_foreground : t->danger_foreground;
    confirm->setStyleSheet(
        QString("QPushButton{background:%1;color:%2;border:none;border-radius:6px;padding:6px 14px;}")
            .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb)));
  }
  connect(cancel, &QPushButton::clicked, this, [this] { answer(false); });
  connect(confirm, &QPushButton::clicked, this, [this] { answer(true); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 24);
  layout->setSpacing(14);
  layout->addWidget(title);
  layout->addWidget(message, 1);
  layout->addLayout(buttons);
  confirm->setFocus();
}

// The callback is moved into the timer's function with qApp as context, not this window, whose
// destruction would cancel the call.
ConfirmationWindow::~ConfirmationWindow() {
  // Gone without an answer: not confirmed, told once this window no longer exists.
  if (on_answer_) QTimer::singleShot(0, qApp, [callback = std::move(on_answer_)] { callback(false); });
}

// The member is emptied before the call: a callback that closes the window comes back here through
// closeEvent and must not be told false after true. The explicit nullptr is needed because a
// moved-from std::function has an unspecified state.
void ConfirmationWindow::answer(bool confirmed) {
  if (!on_answer_) return;
  auto callback = std::move(on_answer_);
  on_answer_ = nullptr;
  callback(confirmed);
}

void ConfirmationWindow::closeEvent(QCloseEvent* event) {
  answer(false);
  QWidget::closeEvent(event);
}

void ConfirmationWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    answer(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

void ConfirmationWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const KitTheme* t = current_kit_theme();
  p.fillRect(rect(), t ? t->background : palette().window().color());
  p.setPen(t ? t->border : palette().mid().color());
  // A 1 px pen draws the right and bottom lines one pixel past the rectangle, so it is shrunk by
  // one to stay inside.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

ConfirmationWindow* open_confirmation_window(std::string key, ConfirmationView view,
                                             std::function<void(bool)> on_answer, QWidget* over) {
  KESTROVA_CHECK_UI_THREAD();
  auto* window = new ConfirmationWindow(std::move(key), std::move(view), std::move(on_answer));
  if (QWidget* owner = over != nullptr ? over->window() : nullptr) {
    // Centres on the owner's frame: a centre of (960, 540) puts this 480 x 360 window at (720,
    // 360).
    window->move(owner->frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    // The window manager keeps a transient above its owner and may centre it there itself.
    window->winId();
    // windowHandle() is null until the native window exists, which is why winId() is called first.
    if (QWindow* handle = window->windowHandle()) handle->setTransientParent(owner->windowHandle());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  show_window_uncloaked(*window, true);
  return window;
}

}  // namespace kestrova
