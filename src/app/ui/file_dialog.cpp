/*
 * Shows a QFileDialog and reports its outcome through a future. One promise, started before the
 * dialog exists, is shared by the handlers of the dialog's finished and destroyed signals.
 * Whichever runs first fills and finishes it, and the other sees it finished and returns. The
 * background image picker is the same call with a fixed request.
 */
#include "app/ui/file_dialog.h"

#include <memory>

#include <QFileDialog>
#include <QPromise>
#include <QStringList>

#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// "*.png" gives "png"; a pattern that is not a plain extension gives nothing.
QString suffix_of(const FileFilter& filter) {
  if (filter.patterns.empty()) return {};
  const QString pattern = qs(filter.patterns.front());
  // "*.tar.gz" gives "tar.gz"; "*.*" passes this test but its remaining "*" is refused below. Only
  // the filter's first pattern counts.
  if (!pattern.startsWith("*.")) return {};
  const QString suffix = pattern.mid(2);
  return suffix.contains('*') || suffix.contains('?') ? QString() : suffix;
}

}  // namespace

QString qt_name_filter(const FileFilter& filter) {
  QStringList patterns;
  for (const std::string& p : filter.patterns) patterns << qs(p);
  return QStringLiteral("%1 (%2)").arg(qs(filter.name), patterns.join(' '));
}

QFuture<std::optional<std::string>> open_file_dialog(const FileDialogRequest& request, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
  promise->start();
  auto* dialog = new QFileDialog(parent, qs(request.title), qs(request.directory));
  // Nothing here keeps the dialog after the call, so closing it must also free it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog, request.kind == FileDialogKind::QtOwn);
  const bool save = request.mode == FileDialogMode::Save;
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.filters.empty()) {
    QStringList filters;
    for (const FileFilter& f : request.filters) filters << qt_name_filter(f);
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
  }
  if (save) {
    // A name typed without an extension gets the selected type's.
    const auto follow_filter = [dialog, filters = request.filters](const QString& chosen) {
      // Qt reports the chosen type as its display text, so each filter is rendered again to find
      // the match. A match without a plain extension clears the suffix left by the previous type.
      for (const FileFilter& f : filters)
        if (qt_name_filter(f) == chosen) dialog->setDefaultSuffix(suffix_of(f));
    };
    // filterSelected reports the user's choices, so the type selected at the start has to set its
    // suffix here.
    if (!request.filters.empty()) follow_filter(qt_name_filter(request.filters.front()));
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, follow_filter);
    if (!request.suggested_name.empty()) dialog->selectFile(qs(request.suggested_name));
  }
  // Every way out finishes the future once: a choice with its path, anything else with none.
  QObject::connect(dialog, &QDialog::finished, dialog, [promise, dialog](int result) {
    if (promise->future().isFinished()) return;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty())
      promise->addResult(files.front().toStdString());
    else
      promise->addResult(std::nullopt);
    promise->finish();
  });
  // Covers a dialog destroyed without finishing, for example along with its parent. The file
  // dialog part is already gone by then, so this handler touches only the promise.
  QObject::connect(dialog, &QObject::destroyed, [promise] {
    if (promise->future().isFinished()) return;
    promise->addResult(std::nullopt);
    promise->finish();
  });
  dialog->open();
  return promise->future();
}

QFuture<std::optional<std::string>> pick_background_image(QWidget* parent) {
  return open_file_dialog(
      {.mode = FileDialogMode::Open,
       .title = "Choose background image",
       .filters = {FileFilter{"Images",
                              {"*.png", "*.jpg", "*.jpeg", "*.jfif", "*.svg", "*.webp", "*.gif", "*.bmp"}}},
       .directory = {},
       .suggested_name = {}},
      parent);
}

}  // namespace kestrova
