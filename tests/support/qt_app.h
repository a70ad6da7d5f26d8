#pragma once
// A Qt application object for one test, on the named platform plugin ("offscreen" unless the test needs X).

#include <QByteArray>
#include <QtGlobal>
#include <memory>

namespace kestrova::test {

template <class App>
std::unique_ptr<App> make_qt_app(const char* platform = "offscreen") {
  qputenv("QT_QPA_PLATFORM", platform);
  static int argc = 1;  // Qt keeps references to both for the life of the application
  static char name[] = "kestrova-test";
  static char* argv[] = {name, nullptr};
  return std::make_unique<App>(argc, argv);
}

}  // namespace kestrova::test
