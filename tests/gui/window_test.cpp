// Windows that scripts make: the menu-bar rule, operand checks, what the
// toolkit window shows, and the close event.
#include <gtest/gtest.h>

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

}  // namespace
