#pragma once
// The printer's side of a print job: Qt Print Support (and the print system's libraries behind it) in a
// module of its own, "kestrova-print.so", which the daemon loads at its first print: an idle daemon never
// maps them. The print module reaches these functions through `PrintFunctions`.

#include <functional>
#include <memory>

class QDialog;
class QImage;
class QPrinter;

namespace kestrova {

// Daemon UI thread: opens the print dialog for a high-resolution printer without a nested event loop, the
// document named `document_name`. `done` runs on the UI thread once the dialog is gone: with the printer
// when the user chose to print, else with none. The dialog deletes itself on close; the caller may
// reject it (at quit) while it is open.
QDialog* open_printer_dialog(const char* document_name, std::function<void(std::shared_ptr<QPrinter>)> done);

// Any one thread at a time: `pixels` (opaque) at `dpi_x` x `dpi_y`, at its physical size (shrunk to the
// page width when wider), over as many pages as its height needs. Failures end the job quietly.
void print_image_pages(QPrinter& printer, const QImage& pixels, double dpi_x, double dpi_y);

struct PrintFunctions {
  decltype(&open_printer_dialog) open_dialog;
  decltype(&print_image_pages) print_image;
};

}  // namespace kestrova
