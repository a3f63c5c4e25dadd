// The floor of the desktop start-up benchmark (bench/gui_startup.sh): the
// least a Qt Widgets program does to map a window, one empty QMainWindow
// of the shell's size.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow win;
  win.setWindowTitle("Floor");
  win.resize(720, 560);
  win.show();
  return app.exec();
}
