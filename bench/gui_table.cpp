// gui-table-bench: a TableView over a 100,000-row Table, opened from a
// typed line and scrolled to its last row, beside a QTableWidget that holds
// the same 300,000 cells as items, filled, shown and scrolled the same way.
// Each time runs from the start (the line's send; the first item made)
// until the view has painted its last rows. The view copies the table's
// cell texts on the interpreter thread (what keeps the GUI thread away from
// a table a script changes) and hands the copy to its model, which Qt asks
// only for the cells it shows. Goal: no slower than the QTableWidget.
//
// The shell runs as the program's main() runs it, on the Qt platform of the
// environment (bench/gui_table.sh: offscreen). The two take turns; medians
// are reported, the first turn of each left out.
// Usage: gui-table-bench [ROUNDS]
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gui_shell_driver.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/widget.h"

using namespace wexel;
using namespace wexel::benchdriver;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100'000, kCols = 3;

// Offscreen windows are never exposed: a shown window is painted by
// repaint() alone, as both views are.
std::shared_ptr<lumo::Window> shownWindow(const std::string& title) {
  for (const std::shared_ptr<lumo::Window>& w : lumo::openWindows()) {
    QWidget* q = w->qwidget();
    if (q->windowTitle().toStdString() == title && q->isVisible()) return w;
  }
  return nullptr;
}

std::shared_ptr<lumo::Window> waitForWindow(const std::string& title) {
  std::shared_ptr<lumo::Window> shown;
  if (!lumo::processEventsUntil([&] { return (shown = shownWindow(title)) != nullptr; }, 30000)) {
    std::string open;
    for (const std::shared_ptr<lumo::Window>& w : lumo::openWindows())
      open += " \"" + w->qwidget()->windowTitle().toStdString() + "\"" + (w->qwidget()->isVisible() ? " shown" : "");
    die("no window " + title + " (open:" + open + "); the shell said: " + gui::Shell().responseLog.ToString() +
        gui::Shell().stdoutLog.ToString());
  }
  return shown;
}

// Scrolls to the last row and paints the view now; fails unless the last
// row is on screen.
void scrollToEndAndPaint(QTableView* v) {
  QApplication::processEvents();  // the layout that a show leaves pending
  v->scrollToBottom();
  v->viewport()->repaint();
  QRect last = v->visualRect(v->model()->index(kRows - 1, 0));
  if (v->verticalScrollBar()->value() != v->verticalScrollBar()->maximum() ||
      !v->viewport()->rect().intersects(last))
    die("the last row is not shown");
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The view of the typed line, in a window of its own.
double oursOnce(int round) {
  std::string title = "Ours " + std::to_string(round);
  std::string w = "w" + std::to_string(round);
  Clock::time_point t0 = Clock::now();
  send("App.app \"" + title + "\" Window.new^ const: " + w + "  tr true TableView.new^ " + w + ".setContent^  640 480 " +
       w + ".resize^  " + w + ".show^");
  std::shared_ptr<lumo::Window> shown = waitForWindow(title);
  auto* v = shown->qwidget()->findChild<QTableView*>();
  if (!v || v->model()->rowCount() != kRows) die("no table view of " + std::to_string(kRows) + " rows");
  scrollToEndAndPaint(v);
  double ms = msSince(t0);
  shown->close();
  return ms;
}

// The same cells as items of a QTableWidget, the same way.
double floorOnce(int round, const std::vector<std::string>& cells) {
  Clock::time_point t0 = Clock::now();
  auto* t = new QTableWidget(kRows, kCols);
  t->setWindowTitle(QString("Floor %1").arg(round));
  t->setHorizontalHeaderLabels({"id", "name", "score"});
  t->verticalHeader()->hide();
  for (int r = 0; r < kRows; r++)
    for (int c = 0; c < kCols; c++)
      t->setItem(r, c, new QTableWidgetItem(QString::fromStdString(cells[size_t(r) * kCols + size_t(c)])));
  t->resize(640, 480);
  t->show();
  if (!lumo::processEventsUntil([&] { return t->isVisible(); }, 30000)) die("no floor window");
  scrollToEndAndPaint(t);
  double ms = msSince(t0);
  delete t;
  QApplication::processEvents();
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  program = "gui-table-bench";
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  startShell();

  // The table: an Int, a String and a Float column; the script's cell
  // texts and the floor's are the same.
  send("{ 0 \"id\" \"\" \"name\" 0.0 \"score\" } Table.newFromDynamicObject^ const: tb "
       ": fill 0 " + std::to_string(kRows - 1) + " range foreach { i \"id\" ( i ) \"row %d\" fmt \"name\" i 0.5 * \"score\" } "
       "tb.append^ /foreach ; fill  tb TableRef.new^ const: tr  App.app \"Ready\" Window.new^ const: ready  ready.show^");
  waitForWindow("Ready")->close();
  std::vector<std::string> cells;
  cells.reserve(size_t(kRows) * kCols);
  for (int r = 0; r < kRows; r++) {
    char score[32];
    std::snprintf(score, sizeof score, "%g", r * 0.5);
    cells.push_back(std::to_string(r));
    cells.push_back("row " + std::to_string(r));
    cells.push_back(score);
  }

  std::vector<double> ours, floor;
  for (int r = 0; r <= rounds; r++) {
    double a = oursOnce(r), b = floorOnce(r, cells);
    std::fprintf(stderr, "round %d: TableView %.1f ms, QTableWidget %.1f ms\n", r, a, b);
    if (r == 0) continue;  // warm-up
    ours.push_back(a);
    floor.push_back(b);
  }
  double a = median(ours), b = median(floor);
  std::printf("== a 100,000-row table opened and scrolled to its end, median of %d, platform %s\n", rounds,
              QApplication::platformName().toUtf8().constData());
  std::printf("| view | ms | / QTableWidget |\n|---|---|---|\n");
  std::printf("| TableView (typed line) | %.1f | %.2f |\n| QTableWidget (items) | %.1f | 1.00 |\n", a, a / b, b);
  std::printf("TableView: %.2fx the QTableWidget (goal at most 1)\n", a / b);
  std::fflush(stdout);
  std::_Exit(0);
}
