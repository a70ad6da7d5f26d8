/*
 * Lets the user set up a printer without blocking the UI thread, then draws an image over as many
 * pages as it needs. The printer made for the dialog is shared with the dialog's signal handlers
 * and reaches the caller only through the callback. Drawing reads the metrics from that same
 * printer, so the paper chosen in the dialog decides the placement, and each page then gets its
 * own slice of source rows.
 */
#include "daemon/print/print_dialog.h"

#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "daemon/print/print_layout.h"

namespace kestrova {
namespace {

PrinterMetrics metrics_of(QPrinter& printer) {
  const int resolution = printer.resolution();
  const QPageLayout layout = printer.pageLayout();
  const QRect printable = layout.paintRectPixels(resolution);
  const QRect paper = layout.fullRectPixels(resolution);
  return {printable.width(), printable.height(), printer.logicalDpiX(), printer.logicalDpiY(),
          paper.width(),     paper.height(),     printable.left(),      printable.top()};
}

}  // namespace

QDialog* open_printer_dialog(const char* document_name, std::function<void(std::shared_ptr<QPrinter>)> done) {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(QString::fromUtf8(document_name));
  auto* dialog = new QPrintDialog(printer.get());
  dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog->setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog->setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  // The callback hangs on the destroyed signal, so without this attribute closing the dialog would
  // not lead to `done`.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The printer goes to the print thread only once the dialog, which also touches it, is gone.
  auto accepted = std::make_shared<bool>(false);
  // The result is noted while the dialog still exists; by the time destroyed fires it can no
  // longer be asked. Both handlers share the flag, which stays false unless the dialog was
  // accepted.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [accepted](int result) { *accepted = result == QDialog::Accepted; });
  QObject::connect(dialog, &QObject::destroyed,
                   [done = std::move(done), printer, accepted] { done(*accepted ? printer : nullptr); });
  dialog->open();
  return dialog;
}

void print_image_pages(QPrinter& printer, const QImage& pixels, double dpi_x, double dpi_y) {
  auto placement = place_image(metrics_of(printer), pixels.width(), pixels.height(), dpi_x, dpi_y);
  if (!placement) return;
  QPainter painter;
  if (!painter.begin(&printer)) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (std::int32_t page = 0; page < placement->page_count; ++page) {
    // The painter starts on the first page already, so a new page is asked for only between
    // slices; asking at page 0 would put out a blank sheet.
    if (page > 0 && !printer.newPage()) {
      printer.abort();
      return;
    }
    PageSlice slice = page_slice(*placement, pixels.height(), page);
    painter.drawImage(QRect(placement->x, placement->area.top, placement->printed_width, slice.height),
                      pixels,
                      QRect(0, static_cast<int>(slice.first_row), pixels.width(),
                            static_cast<int>(slice.end_row - slice.first_row)));
  }
  painter.end();
}

}  // namespace kestrova
