// The entry point of the print module (see print_dialog.h).

#include "daemon/print/print_dialog.h"

extern "C" __attribute__((visibility("default"))) const kestrova::PrintFunctions* kestrova_print_functions() {
  static constexpr kestrova::PrintFunctions functions{&kestrova::open_printer_dialog,
                                                      &kestrova::print_image_pages};
  return &functions;
}
