#pragma once
// A Qt application object for one test, on the named platform plugin ("offscreen" unless the test needs X).

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <string>

namespace kestrova::test {

template <class App>
std::unique_ptr<App> make_qt_app(const char* platform = "offscreen") {
  qputenv("QT_QPA_PLATFORM", platform);
  static int argc = 1;  // Qt keeps references to both for the life of the application
  static char name[] = "kestrova-test";
  static char* argv[] = {name, nullptr};
  return std::make_unique<App>(argc, argv);
}

// The same on the X display `display` (":N"), which this process and its children use from now on.
template <class App>
std::unique_ptr<App> make_qt_app_on_display(const std::string& display) {
  qputenv("DISPLAY", display.c_str());
  return make_qt_app<App>("xcb");
}

// Runs Qt's events until `done` holds or `timeout` has passed; whether it held.
template <class Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace kestrova::test
