/*
 * Shows a non-modal message box and turns its closing into a finished future. The promise is
 * shared by the signal handlers, so it outlives this call, and the box deletes itself when closed.
 */
#include "app/ui/message_dialog.h"

#include <memory>

#include <QMessageBox>
#include <QPromise>

#include "common/sync/thread_check.h"

namespace kestrova {

QFuture<void> show_message_dialog(const std::string& title, const std::string& message, MessageLevel level) {
  KESTROVA_CHECK_UI_THREAD();
  const QMessageBox::Icon icon = level == MessageLevel::Error     ? QMessageBox::Critical
                                 : level == MessageLevel::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto* box =
      new QMessageBox(icon, QString::fromStdString(title), QString::fromStdString(message), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  // Every way out (OK, Escape, the window manager's close) finishes the dialog.
  QObject::connect(box, &QDialog::finished, box, [promise] { promise->finish(); });
  // Covers a box destroyed without having finished, which would leave callers waiting. After a
  // normal close the future is already finished and the test skips the second finish.
  QObject::connect(box, &QObject::destroyed, [promise] {
    if (!promise->future().isFinished()) promise->finish();
  });
  box->show();
  return promise->future();
}

}  // namespace kestrova
