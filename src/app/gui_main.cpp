#include "app/gui_main.h"

#include <QApplication>

#include "platform/io/fd.h"

namespace kestrova {

int run_gui(int& argc, char** argv) {
  platform::ignore_sigpipe();
  QApplication app(argc, argv);
  return app.exec();
}

}  // namespace kestrova
