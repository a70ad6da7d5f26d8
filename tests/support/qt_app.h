#pragma once
// A Qt application object for one test, on the named platform plugin ("offscreen" unless the test needs X).

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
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

// A new application object unless the process has one already, made by another suite of the binary: Qt
// allows one at a time, and a second made over the first leaves the first one's timers in glib's loop, where
// they fire later on objects long gone.
template <class App>
std::unique_ptr<App> make_qt_app_unless_one_exists(const char* platform = "offscreen") {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  return make_qt_app<App>(platform);
}

// The same on the X display `display` (":N"), which this process and its children use from now on.
template <class App>
std::unique_ptr<App> make_qt_app_on_display(const std::string& display) {
  qputenv("DISPLAY", display.c_str());
  return make_qt_app<App>("xcb");
}

// Runs Qt's events until `done` holds or `timeout` has passed; whether it held. It sleeps until an event
// comes, as the application does: a loop that polls takes a core from the daemons and workers a test
// waits for. The timer wakes it to look again at what other threads change without an event.
template <class Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QTimer wake;
  wake.start(std::chrono::milliseconds(5));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs Qt's events for all of `span`: where time itself is what a test needs (a recording's length) or
// checks (nothing follows within it). Never a wait for something that happens: that is pump_until.
inline void pump_for(std::chrono::milliseconds span) {
  (void)pump_until([] { return false; }, span);
}

}  // namespace kestrova::test
