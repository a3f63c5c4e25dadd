// CanvasImage: operand checks, what the widget paints (nearest-pixel
// stretch, only after a refresh), its size and cursor, and the mouse events
// it posts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <string>

#include "internal/core/value/error.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// The content widget of the open window with this title (the canvas).
QWidget* contentOf(const QString& title) {
  QWidget* content = nullptr;
  waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == title) {
        auto kids = w->qwidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        if (!kids.isEmpty() && kids.front()->isVisible()) content = kids.front();
      }
    return content != nullptr;
  });
  return content;
}

QRgb pixelAt(QWidget* w, int x, int y) { return w->grab().toImage().pixel(x, y); }

constexpr QRgb kRed = 0xffff0000, kBlue = 0xff0000ff, kLime = 0xff00ff00, kYellow = 0xffffff00;

TEST_F(ShellOffscreen, CanvasImageOperandsCursorAndPictures) {
  const struct {
    const char* line;
    const char* want;  // a text in the answer or the fault report
  } cases[] = {
      {"null CanvasImage.new^", "type mismatch: expected *Image, got <nil>"},
      {"\"x\" CanvasImage.new^", "type mismatch: expected *Image, got String"},
      {"1 1 Pixmap.new^ CanvasImage.new^ const: c1  null 0 null 1.5 c1.setOnMouseDownUp^",
       "type mismatch: expected Int, got Float"},
      {"1 1 Pixmap.new^ CanvasImage.new^ const: c2  null 0 null 0 null \"o\" c2.setOnMouseInMovedOut^",
       "type mismatch: expected Int, got String"},
      {"1 1 Pixmap.new^ CanvasImage.new^ const: c3  null 2.0 c3.setOnMouseScrolled^",
       "type mismatch: expected Int, got Float"},
      {"1 1 Pixmap.new^ CanvasImage.new^ const: c4  \"3\" c4.cursorShape!", "Int.checkCoerceType: value String is not integral"},
      // Every picture kind, a pixmap's own image among them.
      {"2 3 Mat2c.new^ CanvasImage.new^ .visible $ sp 2 2 Pixmap.new^ .image CanvasImage.new^ .cursorShape $",
       "true 0\n"},
      {"CanvasImage.cursorDefault $ sp CanvasImage.cursorPointer $ sp CanvasImage.cursorNWSEResize $ sp "
       "CanvasImage.cursorHidden $",
       "0 3 7 8\n"},
      // Shapes outside 0..8 are ignored.
      {"1 1 Pixmap.new^ CanvasImage.new^ const: c5  9 c5.cursorShape! c5.cursorShape $ sp -1 c5.cursorShape! "
       "c5.cursorShape $ sp 8 c5.cursorShape! c5.cursorShape $",
       "0 0 8\n"},
  };
  for (const auto& c : cases) {
    // A fault's report can outgrow the Response pane: look in the output
    // the line added, too.
    std::string before = Shell().stdoutLog.ToString();
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    out = out.starts_with(before) ? out.substr(before.size()) : out;
    EXPECT_TRUE(r.find(c.want) != std::string::npos || out.find(c.want) != std::string::npos)
        << c.line << "\n" << r << out;
  }

  TypeRegistrar* reg = GetTypeRegistrar();
  const Type* t = reg->Get("CanvasImage");
  ASSERT_NE(t, nullptr);
  for (const auto& [v, want] : {std::pair{Value(), ""},
                                std::pair{Value::integer(1), "CanvasImage.checkCoerceType: expected CanvasImage or nil, got Int"}}) {
    try {
      t->CheckCoerceType(v);
      EXPECT_STREQ(want, "");
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), want);
    }
  }
  // The library's documentation reached every member of its own (the
  // Canvas mixin's are documented with the mixin).
  std::string undocumented;
  auto check = [&](const auto* table) {
    if (table)
      for (const auto& m : table->items())
        if (m.Value->Doc().empty() && m.Name != "visible" && m.Name != "refresh") undocumented += m.Name + " ";
  };
  check(t->propertyMetadata);
  check(t->classPropertyMetadata);
  check(t->methodMetadata);
  check(t->classMethodMetadata);
  EXPECT_EQ(undocumented, "");
}

TEST_F(ShellOffscreen, CanvasImageStretchesPixelsAndShowsDrawingOnlyAfterARefresh) {
  ASSERT_EQ(respondTo("1 2 Pixmap.new^ const: pm  Color.red 0 0 pm![]  Color.blue 0 1 pm![]  "
                      "pm CanvasImage.new^ const: ci  App.app \"Canvas paint\" Window.new^ const: w  ci w.setContent^  "
                      "320 200 w.resize^  w.show^"),
            "(ok)\n");
  QWidget* view = contentOf("Canvas paint");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] { return view->size() == QSize(320, 200); }));
  EXPECT_EQ(view->minimumSizeHint(), QSize(2, 1));
  // Each image pixel is a hard-edged block: one change of colour along a
  // row, in the middle.
  QImage shot = view->grab().toImage();
  for (int y : {0, 100, 199}) {
    int edges = 0;
    for (int x = 0; x < 320; x++) {
      QRgb p = shot.pixel(x, y);
      ASSERT_TRUE(p == kRed || p == kBlue) << x << "," << y;
      if (x > 0 && p != shot.pixel(x - 1, y)) edges++;
    }
    EXPECT_EQ(edges, 1) << y;
  }
  EXPECT_EQ(shot.pixel(150, 100), kRed);
  EXPECT_EQ(shot.pixel(170, 100), kBlue);

  // Drawing shows at a refresh, not before; setting the cursor it already
  // has refreshes nothing, setting another one refreshes.
  EXPECT_EQ(respondTo("Color.lime 0 0 pm![]  0 ci.cursorShape!"), "(ok)\n");
  EXPECT_EQ(pixelAt(view, 10, 10), kRed);
  EXPECT_EQ(respondTo("3 ci.cursorShape!  ci.cursorShape $"), "3\n");
  EXPECT_EQ(pixelAt(view, 10, 10), kLime);
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(respondTo("Color.yellow 0 1 pm![]"), "(ok)\n");
  EXPECT_EQ(pixelAt(view, 300, 10), kBlue);
  EXPECT_EQ(respondTo("ci.refresh^"), "(ok)\n");
  EXPECT_EQ(pixelAt(view, 300, 10), kYellow);

  // Transparent pixels show what lies under the canvas, not black.
  ASSERT_EQ(respondTo("1 2 Pixmap.new^ const: tp  Color.red 0 1 tp![]  tp CanvasImage.new^ const: tc  "
                      "App.app \"Canvas alpha\" Window.new^ const: w3  tc w3.setContent^  40 20 w3.resize^  w3.show^"),
            "(ok)\n");
  QWidget* alphaView = contentOf("Canvas alpha");
  ASSERT_NE(alphaView, nullptr);
  ASSERT_TRUE(waitFor([&] { return alphaView->size() == QSize(40, 20); }));
  EXPECT_EQ(pixelAt(alphaView, 30, 10), kRed);
  QRgb under = pixelAt(alphaView, 5, 10);
  EXPECT_NE(qRgb(qRed(under), qGreen(under), qBlue(under)), qRgb(0, 0, 0));

  // A picture's size is the canvas's least size, read at each layout.
  ASSERT_EQ(respondTo("200 320 Pixmap.new^ CanvasImage.new^ const: big  App.app \"Canvas big\" Window.new^ const: w2  "
                      "big w2.setContent^  10 10 w2.resize^  w2.show^"),
            "(ok)\n");
  QWidget* bigView = contentOf("Canvas big");
  ASSERT_NE(bigView, nullptr);
  EXPECT_EQ(bigView->minimumSizeHint(), QSize(320, 200));
  ASSERT_TRUE(waitFor([&] { return bigView->width() >= 320 && bigView->height() >= 200; }));
}

TEST_F(ShellOffscreen, CanvasImagePostsMouseEvents) {
  ASSERT_EQ(respondTo("4 4 Pixmap.new^ CanvasImage.new^ const: ci  List.new^ const: ev  "
                      "null 1 ev.append~ 2 ci.setOnMouseDownUp^  "
                      "ev.append~ 3 ev.append~ 4 ev.append~ 5 ci.setOnMouseInMovedOut^  ev.append~ 6 ci.setOnMouseScrolled^  "
                      "App.app \"Canvas mouse\" Window.new^ const: w  ci w.setContent^  100 80 w.resize^  w.show^"),
            "(ok)\n");
  QWidget* view = contentOf("Canvas mouse");
  ASSERT_NE(view, nullptr);
  // What the window system would send: no handler for the press, so only
  // the release posts.
  const QPointF at(30.5, 12), scene = view->mapTo(view->window(), at);
  QMouseEvent press(QEvent::MouseButtonPress, at, scene, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, scene, view->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                      Qt::ShiftModifier | Qt::ControlModifier);
  QEnterEvent enter(QPointF(1, 2), QPointF(1, 2), view->mapToGlobal(QPointF(1, 2)));
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), QPointF(5, 6), view->mapToGlobal(QPointF(5, 6)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QEvent leave(QEvent::Leave);
  QWheelEvent wheel(QPointF(7, 8), view->mapToGlobal(QPointF(7, 8)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  for (QEvent* e : std::initializer_list<QEvent*>{&press, &release, &enter, &move, &leave, &wheel})
    QApplication::sendEvent(view, e);
  // Qt may add an enter of its own before the release: the last five are ours.
  ASSERT_TRUE(waitFor([] { return respondTo("ev.len 1 - ev@().index $") == "6\n"; }));
  ASSERT_EQ(respondTo("ev.len 5 - const: b  b ev@().index $"), "2\n");

  const struct {
    const char* line;
    const char* want;
  } lines[] = {
      {"b ev@() const: e0  e0.params.len $ sp 0 e0.params@() const: m0  m0.position $ sp m0.button $ sp m0.modifier $",
       "1 (30.5, 12) 2 3\n"},
      {"b 1 + ev@() const: e1  e1.index $ sp 0 e1.params@() .position $", "3 (1, 2)\n"},
      {"b 2 + ev@() const: e2  e2.index $ sp 0 e2.params@() const: m2  m2.position $ sp m2.button $", "4 (5, 6) 0\n"},
      {"b 3 + ev@() const: e3  e3.index $ sp e3.params.len $", "5 0\n"},
      {"b 4 + ev@() const: e4  e4.index $ sp 0 e4.params@() const: s4  s4.position $ sp s4.scrolled $",
       "6 (7, 8) (0, -20)\n"},
      {"b ev@().source const: src  src.cursorShape $ sp b 4 + ev@().source.visible $", "0 true\n"},
  };
  for (const auto& l : lines) EXPECT_EQ(respondTo(l.line), l.want) << l.line;

  // A null handler clears its callback: of these, only the leave posts.
  EXPECT_EQ(respondTo("null 0 null 0 ci.setOnMouseDownUp^  null 0 ci.setOnMouseScrolled^  "
                      "null 0 null 0 ev.append~ 9 ci.setOnMouseInMovedOut^  ev.len const: n"),
            "(ok)\n");
  for (QEvent* e : std::initializer_list<QEvent*>{&press, &release, &enter, &move, &wheel, &leave})
    QApplication::sendEvent(view, e);
  ASSERT_TRUE(waitFor([] { return respondTo("ev.len 1 - ev@().index $") == "9\n"; }));
  EXPECT_EQ(respondTo("ev.len n - $"), "1\n");
}

}  // namespace
