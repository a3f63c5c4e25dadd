// gui-widgets-driver: the desktop program's shell on the X display it is
// given (bench/gui_widgets.sh starts Xvfb), loading bench/gui_widgets.wxl,
// then RUNS times building a window of 200 widgets from a typed line, timed
// from the line's send until the window is exposed; prints each time in
// milliseconds. The shell runs as the program's main() runs it.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/gui_shell_driver.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/widget.h"

using namespace wexel;
using namespace wexel::benchdriver;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<lumo::Window> exposedWindow(const std::string& title) {
  for (const std::shared_ptr<lumo::Window>& w : lumo::openWindows()) {
    QWidget* q = w->qwidget();
    if (q->windowTitle().toStdString() == title && q->windowHandle() && q->windowHandle()->isExposed()) return w;
  }
  return nullptr;
}

// The floor: the same window built by Qt calls alone, no language between.
int floorRuns(int argc, char** argv, int runs) {
  QApplication app(argc, argv);
  std::vector<int> taps;
  for (int r = 0; r < runs; r++) {
    Clock::time_point t0 = Clock::now();
    auto* top = new QWidget;
    top->setWindowTitle(QString("Floor %1").arg(r));
    auto* grid = new QGridLayout(top);
    for (int i = 0; i < 100; i++) {
      grid->addWidget(new QLabel("label"), i / 5, (i % 5) * 2);
      auto* b = new QPushButton("button");
      QObject::connect(b, &QPushButton::clicked, [&taps, i] { taps.push_back(i); });
      grid->addWidget(b, i / 5, (i % 5) * 2 + 1);
    }
    top->show();
    while (!(top->windowHandle() && top->windowHandle()->isExposed())) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%.2f\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::fflush(stdout);
    delete top;
    QApplication::processEvents();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  program = "gui-widgets-driver";
  if (argc == 3 && std::string(argv[1]) == "--floor") std::_Exit(floorRuns(argc, argv, std::atoi(argv[2])));
  if (argc != 3) die("usage: gui-widgets-driver SCRIPT RUNS | --floor RUNS");
  std::ifstream in(argv[1]);
  if (!in) die(std::string("cannot read ") + argv[1]);
  std::stringstream script;
  script << in.rdbuf();
  int runs = std::atoi(argv[2]);

  startShell();

  send(script.str());
  for (int r = 0; r < runs; r++) {
    std::string title = "Widgets200 " + std::to_string(r);
    Clock::time_point t0 = Clock::now();
    send("App.app \"" + title + "\" Window.new^ const: w" + std::to_string(r) + "  10 widgets200 Grid.newColumns^ w" +
         std::to_string(r) + ".setContent^ w" + std::to_string(r) + ".show^");
    std::shared_ptr<lumo::Window> shown;
    if (!lumo::processEventsUntil([&] { return (shown = exposedWindow(title)) != nullptr; }, 60000))
      die("no window " + title + "; the shell said: " + gui::Shell().responseLog.ToString() + gui::Shell().stdoutLog.ToString());
    std::printf("%.2f\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::fflush(stdout);
    shown->close();
  }
  std::_Exit(0);
}
