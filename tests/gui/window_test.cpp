// Windows that scripts make: the menu-bar rule, operand checks, what the
// toolkit window shows, and the close event.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

TEST_F(ShellOffscreen, WindowMenuBarRuleAndOperands) {
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"App.app \"W\" Window.new^ const: w1  ( ) MenuBar.new^ w1.setContent^  ( ) MenuBar.new^ w1.setMenuBar^",
       "Window.setMenuBar: must be called before setContent"},
      {"App.app \"W\" Window.new^ const: w2  ( ) MenuBar.new^ w2.setMenuBar^  ( ) MenuBar.new^ w2.setMenuBar^",
       "Window.setMenuBar: already set"},
      {"App.app \"W\" Window.new^ const: w4  null w4.setMenuBar^", "MenuBar"},
      {"\"W\" App.app Window.new^", "App"},
      {"App.app \"W\" Window.new^ const: w5  \"a\" 3 w5.resize^", "Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"App.app \"W\" Window.new^ const: w6  null w6.setContent^", "want lumo.CanvasObject, got nil"},
      {"App.app \"W\" Window.new^ const: w7  3 w7.setContent^", "want lumo.CanvasObject, got Int"},
      {"App.app \"W\" Window.new^ const: w8  1 w8.setFixedSize^", "Bool"},
  };
  for (const Case& c : cases) {
    // A fault's report can outgrow the pane's kept lines: look at its start.
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    EXPECT_NE(out.rfind(c.want), std::string::npos) << c.line << "\n" << r;
  }
  EXPECT_EQ(respondTo("App.app \"W\" Window.new^ const: w9  w9.autoRepeat $"), "false\n");
}

TEST_F(ShellOffscreen, WindowShowsMenuBarAboveContentAndReportsItsClose) {
  respondTo("List.new^ const: closed");
  std::string r = respondTo(
      "App.app \"Shown\" Window.new^ const: w3  ( ( ) \"File\" Menu.new^ ) MenuBar.new^ w3.setMenuBar^ "
      "( ) MenuBar.new^ w3.setContent^  5 3.5 w3.resize^  closed.append~ 7 w3.setOnClosed^  w3.show^");
  EXPECT_EQ(r, "(ok)\n");
  std::shared_ptr<lumo::Window> shown;
  ASSERT_TRUE(waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == "Shown") shown = w;
    return shown != nullptr;
  }));
  QWidget* qw = shown->qwidget();
  EXPECT_TRUE(qw->isVisible());
  // The bar and the content, one above the other.
  EXPECT_EQ(qw->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
  shown->close();
  ASSERT_TRUE(waitFor([] { return respondTo("closed.len $").starts_with("1"); }));
  EXPECT_EQ(respondTo("0 closed@().params const: ps  ps.len $ sp 0 ps@() Null? $ sp 0 closed@().index $"),
            "1 true 7\n");
  EXPECT_FALSE(shown->shown());
}

// A size beyond what the screens hold is cut to it, for a resize and for a
// picture taller than the screens: Qt would otherwise keep gigabytes of
// backing store for a 32,767-unit window that nobody can see.
TEST_F(ShellOffscreen, WindowSizesStopAtTheScreens) {
  const QSize room = lumo::screensRoom();
  const std::string tall = std::to_string(room.height() * 3);
  ASSERT_EQ(respondTo("App.app \"Huge\" Window.new^ const: wh  40000 40000 wh.resize^  wh.show^  "
                      "App.app \"Tall\" Window.new^ const: wt  " +
                      tall + " 2 Pixmap.new^ CanvasImage.new^ wt.setContent^  10 10 wt.resize^  wt.show^"),
            "(ok)\n");
  auto titled = [](const char* title) -> QWidget* {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == title && w->qwidget()->isVisible()) return w->qwidget();
    return nullptr;
  };
  QWidget *huge = nullptr, *tallWin = nullptr;
  ASSERT_TRUE(waitFor([&] { return (huge = titled("Huge")) && (tallWin = titled("Tall")); }));
  ASSERT_TRUE(waitFor([&] { return huge->width() > 10 && tallWin->height() > 10; }));
  EXPECT_EQ(huge->size(), huge->size().boundedTo(room));
  EXPECT_EQ(tallWin->height(), room.height()) << "the picture is shrunk to the screens' height";
}

TEST_F(ShellOffscreen, WindowKeysReachTheirHandlers) {
  respondTo("List.new^ const: ks  App.app \"Keys\" Window.new^ const: kw  ( ) MenuBar.new^ kw.setContent^ kw.show^");
  // With auto-repeat on, both handlers are needed; the switch stays on.
  std::string r = respondTo("ks.append~ 1 null 2 true kw.setOnKeyDownUp^");
  EXPECT_NE(Shell().stdoutLog.ToString().find("Keys.bindWindowKeyDownUp: autoRepeat is true, but handlerDown or "
                                              "handlerUp is nil"),
            std::string::npos)
      << r;
  EXPECT_EQ(respondTo("kw.autoRepeat $"), "true\n");
  EXPECT_EQ(respondTo("ks.append~ 1 ks.append~ 2 false kw.setOnKeyDownUp^ kw.autoRepeat $"), "false\n");
  std::shared_ptr<lumo::Window> shown;
  ASSERT_TRUE(waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == "Keys") shown = w;
    return shown != nullptr;
  }));
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shown->qwidget();
  if (target->window() != shown->qwidget()) target = shown->qwidget();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QApplication::sendEvent(target, &repeat);  // Qt's own repeats are dropped
  QApplication::sendEvent(target, &up);
  ASSERT_TRUE(waitFor([] { return respondTo("ks.len $") == "2\n"; }));
  EXPECT_EQ(respondTo("0 ks@() Keys.decode^ const: k0  1 ks@() Keys.decode^ const: k1 "
                      "k0.isLeft $ sp k0.down $ sp k1.name $ sp k1.down $ sp 1 ks@().index $"),
            "true true Left false 2\n");
  // A bare .name on a KeyEvent whose type only shows at run time (inside a
  // colon definition) reads as it does at top level: the event stays under
  // its name, so a join must drop it.
  EXPECT_EQ(respondTo(": keyPairs ks foreach i Keys.decode^ .name $ sp $ sp /foreach ; keyPairs"),
            "Left <KeyEvent> Left <KeyEvent> \n");
  EXPECT_EQ(respondTo(": keyNames \"\" ks foreach i Keys.decode^ .name nip \" \" str::+ str::+ /foreach ; keyNames $"),
            "Left Left \n");
}

}  // namespace
