// Test program: a Qt window titled "qt-keys" that prints "key <name>" for every key it gets (Qt's key
// name: "Escape", "A", ...) and "ready" once it is shown.

#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>
#include <QWidget>

namespace {

class KeyWindow : public QWidget {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    std::printf("key %s\n", QKeySequence(event->key()).toString().toUtf8().constData());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  KeyWindow window;
  window.setWindowTitle("qt-keys");
  window.setGeometry(40, 40, 300, 200);
  window.show();
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
