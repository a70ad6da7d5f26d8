// Test program: a tall page in a Qt QScrollArea, scrolled by Qt's own wheel handling: lines of text
// and coloured bars on white. The view is 400x300 at (0, 0) with its scroll bar right of it; the same
// page unscrolled, as the reference, is at (500, 0). Frameless tool windows, so no window manager
// moves them. Prints "ready <page height>" once both are shown. With "live" the scrolled page's lines
// show a counter that changes every 20 ms; "gaps" and "extra=N" shape the page (`PageShape`).

#include <cstdio>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// What the page holds besides its rows: with `gaps` fewer rows and a blank band of 230 rows, taller than
// a step, after every eighth; `extra` blank rows at the bottom set where the last notch ends.
struct PageShape {
  bool gaps = false;
  int extra = 0;
};

QWidget* make_page(const PageShape& shape, std::vector<std::pair<QLabel*, QString>>* lines = nullptr) {
  auto* page = new QWidget;
  page->setFixedWidth(400);
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  page->setPalette(palette);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 8, 20, 8);
  layout->setSpacing(7);
  const char* bars[] = {"#d04040", "#40a040", "#4060d0"};
  for (int i = 0; i < (shape.gaps ? 24 : 48); ++i) {
    if (shape.gaps && i % 8 == 7) layout->addSpacing(230);
    auto* label = new QLabel;
    if (i % 7 == 3) {
      label->setFixedHeight(18);
      label->setStyleSheet(QString("background-color: %1;").arg(bars[i % 3]));
    } else {
      label->setText(QString("Row %1: %2").arg(i).arg(QString("qt%1 ").arg(i).repeated(i % 4 + 1)));
      if (lines) lines->emplace_back(label, QString("Row %1: ").arg(i));
      label->setFont(QFont("DejaVu Sans", 10));
    }
    layout->addWidget(label);
  }
  if (shape.extra > 0) layout->addSpacing(shape.extra);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;

  QScrollArea view;
  view.setWindowFlags(flags);
  view.setFrameShape(QFrame::NoFrame);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  std::vector<std::pair<QLabel*, QString>> lines;
  bool live = false;
  PageShape shape;
  for (int i = 1; i < argc; ++i) {
    const QString arg(argv[i]);
    live |= arg == "live";
    shape.gaps |= arg == "gaps";
    if (arg.startsWith("extra=")) shape.extra = arg.mid(6).toInt();
  }
  view.setWidget(make_page(shape, live ? &lines : nullptr));
  view.setGeometry(0, 0, 400 + view.verticalScrollBar()->sizeHint().width(), 300);
  view.show();

  QWidget* reference = make_page(shape);
  reference->setWindowFlags(flags);
  reference->move(500, 0);
  reference->show();

  QTimer ticker;
  int count = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++count;
    for (auto& [label, text] : lines)
      label->setText(text + QString("%1 %2").arg(count).arg(count * 7919 % 100000));
  });
  if (live) ticker.start(20);

  QTimer::singleShot(300, [reference] {
    std::printf("ready %d\n", reference->height());
    std::fflush(stdout);
  });
  return app.exec();
}
