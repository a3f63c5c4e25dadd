// The canvas's refresh, from the call until the frame is painted on the
// screen, for a 768x576 pixmap shown at scale 1 (768x576) and at scale 2
// (1536x1152), beside the floor: a bare Qt widget painting the pixmap's
// own bytes with QPainter::drawImage, stretched the same way, repainted by
// update(). Both go through Qt's whole repaint (backing store, flush to the
// X server). The canvas's refresh adds the copy of the pixels that keeps
// the GUI thread away from a picture being drawn into, and the hand-over of
// the frame. Goal: at most 1.3x the floor.
//
// Runs on the display in DISPLAY (bench/gui_canvas.sh starts Xvfb). The
// two programs take turns in short rounds, so a change in the machine's
// load touches them alike; medians are reported.
// Usage: gui-canvas-bench [ROUNDS]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "internal/core/draw/pixmap.h"
#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/lumoui/canvas_image_type.h"
#include "wexelgui/qt/app.h"

using namespace wexel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 576, kCols = 768;

// The floor: the same bytes, wrapped and drawn as they are.
class FloorView final : public QWidget {
 public:
  explicit FloorView(const QImage& img) : img_(img) {}
  int64_t painted = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(rect(), img_);
    ++painted;
  }

 private:
  QImage img_;
};

// A top-level window around w, of the size given, at x, mapped and painted
// once. The two windows must not overlap: the X server does less for a
// window that another covers.
QWidget* windowAround(QWidget* w, int x, int width, int height, const char* title) {
  auto* top = new QWidget;
  top->setWindowTitle(title);
  top->move(x, 0);
  w->setParent(top);
  w->setGeometry(0, 0, width, height);
  top->setFixedSize(width, height);
  top->show();
  w->show();
  lumo::processEventsUntil([&] { return top->isVisible(); }, 10000);
  return top;
}

// Microseconds of one refresh: start(), then the loop turns until
// painted() moves.
double timeOnce(const std::function<void()>& start, const std::function<int64_t()>& painted) {
  int64_t before = painted();
  Clock::time_point t0 = Clock::now();
  start();
  while (painted() == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  constexpr int kPerRound = 10;
  lumo::startApp();
  if (Status st = EmbedStartup(gui::TypeFamilies()); !st) {
    std::fprintf(stderr, "gui-canvas-bench: %s\n", st.error().message().c_str());
    return 1;
  }

  // Pictures with something in every pixel: opaque, as a game's frame
  // mostly is, and half transparent (painted over the window's background).
  auto picture = [](uint8_t alpha) {
    Ref<Pixmap> pm = NewPixmap(kRows, kCols);
    for (int y = 0; y < kRows; y++)
      for (int x = 0; x < kCols; x++) {
        uint8_t* px = pm->Raster()->at(x, y);
        px[0] = uint8_t(x * alpha / 255), px[1] = uint8_t(y * alpha / 255), px[2] = uint8_t((x ^ y) * alpha / 255);
        px[3] = alpha;
      }
    return pm;
  };
  Ref<Pixmap> opaque = picture(255), translucent = picture(128);

  struct Case {
    std::string name;
    int scale;
    Ref<Pixmap> pm;
    std::vector<double> canvas, floor;
  };
  std::vector<Case> cases = {{"768x576 opaque, scale 1", 1, opaque, {}, {}},
                             {"768x576 opaque, scale 2", 2, opaque, {}, {}},
                             {"768x576 half transparent, scale 1", 1, translucent, {}, {}}};
  for (Case& c : cases) {
    int w = kCols * c.scale, h = kRows * c.scale;
    QImage same(c.pm->Raster()->at(0, 0), kCols, kRows, kCols * 4, QImage::Format_RGBA8888_Premultiplied);
    Ref<gui::CanvasImageObj> ci = gui::NewCanvasImage(Value::object(c.pm));
    lumo::CanvasImage& rec = ci->canvas();
    QWidget* canvasTop = windowAround(rec.qwidget(), 0, w, h, "Canvas");
    auto* floor = new FloorView(same);
    QWidget* floorTop = windowAround(floor, w + 64, w, h, "Floor");
    auto canvasOnce = [&] { return timeOnce([&] { ci->Refresh(); }, [&] { return rec.paintCount(); }); };
    auto floorOnce = [&] { return timeOnce([&] { floor->update(); }, [&] { return floor->painted; }); };
    for (int i = 0; i < kPerRound; i++) canvasOnce(), floorOnce();  // warm-up
    for (int r = 0; r < rounds; r++) {
      for (int i = 0; i < kPerRound; i++) c.canvas.push_back(canvasOnce());
      for (int i = 0; i < kPerRound; i++) c.floor.push_back(floorOnce());
    }
    rec.qwidget()->setParent(nullptr);  // the record deletes its own widget
    delete canvasTop;
    delete floorTop;
  }

  std::printf("== canvas refresh to painted, %d refreshes each, median\n", rounds * kPerRound);
  std::printf("| picture shown | CanvasImage refresh µs | floor: drawImage µs | / floor |\n|---|---|---|---|\n");
  double worst = 0;
  for (const Case& c : cases) {
    double a = median(c.canvas), b = median(c.floor);
    worst = std::max(worst, a / b);
    std::printf("| %s | %.0f | %.0f | %.2f |\n", c.name.c_str(), a, b, a / b);
  }
  std::printf("CanvasImage: at most %.2fx the floor (goal at most 1.3x)\n", worst);
  std::fflush(stdout);
  std::_Exit(0);
}
