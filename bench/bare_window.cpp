// The least a Qt application does to show a window: for each "W H" line on standard input, a new
// top-level window of that size, its background filled from the palette, shown, raised and activated; "painted"
// on standard output once its first frame is drawn. editor_open_bench watches this process's UI thread as it
// watches the editor's, so the two opens can be set side by side.

#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
 public:
  BareWindow() {
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    setPalette(colors);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect().adjusted(8, 40, -8, -8), QColor(0x33, 0x66, 0xcc));
    if (!painted_) {
      painted_ = true;
      std::fputs("painted\n", stdout);
      std::fflush(stdout);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "%d %d", &width, &height) != 2) return;
    auto* window = new BareWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(width, height);
    window->show();
    window->raise();
    window->activateWindow();
  });
  return app.exec();
}
