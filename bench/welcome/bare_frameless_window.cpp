// The floor of the launcher's start: a Qt program that opens one frameless
// top-level window of the given size and waits to be ended.
//   bare_frameless_window <width> <height>
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int width = argc > 2 ? std::atoi(argv[1]) : 700;
  const int height = argc > 2 ? std::atoi(argv[2]) : 450;
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setFixedSize(width, height);
  window.show();
  return app.exec();
}
