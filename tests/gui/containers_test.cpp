// Containers and layouts that scripts build: operand checks, what a shown
// container shows, and that a container keeps, and then lets go of, the
// widgets it shows.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <cmath>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/menu_bar_widget.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// GUI thread: the content widget of the open window with this title, once
// it is shown.
QWidget* shownContent(const std::string& title) {
  QWidget* content = nullptr;
  bool found = waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == QString::fromStdString(title) && w->qwidget()->isVisible()) {
        QLayoutItem* item = w->qwidget()->layout()->itemAt(0);
        // The content sits in a box of its own, inside the window's margins.
        if (item && item->layout()) item = item->layout()->itemAt(0);
        content = item ? item->widget() : nullptr;
      }
    return content != nullptr;
  });
  return found ? content : nullptr;
}

// The widgets a layout holds, in its order.
std::vector<QWidget*> laidOut(QWidget* host) {
  std::vector<QWidget*> out;
  for (int i = 0; QLayoutItem* it = host->layout()->itemAt(i); i++)
    if (it->widget()) out.push_back(it->widget());
  return out;
}

TEST_F(ShellOffscreen, ContainerOperandChecks) {
  respondTo("( ) MenuBar.new^ const: cMb  AppTabs.new^ const: cTabs  Accordion.new^ const: cAcc  cMb Scroll.new^ const: cScr"
            "  cMb cMb Split.newH^ const: cSp");
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      // The even check comes before any item is looked at.
      {"( \"a\" \"b\" \"c\" ) FormLayout.new^", "FormLayout.new: objs length 3 must be even (label/widget pairs)"},
      {"( cMb cMb cMb ) FormLayout.new^", "FormLayout.new: objs length 3 must be even (label/widget pairs)"},
      {"( cMb 3 ) FormLayout.new^", "want lumo.CanvasObject, got Int"},
      {"\"x\" FormLayout.new^", "expected *List, got String"},
      {"3 Box.newV^", "expected *List, got Int"},
      {"( \"a\" s) Box.newH^", "expected *List, got *StringList"},
      {"( cMb null ) Box.newV^", "want lumo.CanvasObject, got nil"},
      {"( cMb \"x\" ) Box.newH^", "want lumo.CanvasObject, got String"},
      // Center first, top last.
      {"3 null null null \"c\" Border.new^", "want lumo.CanvasObject, got String"},
      {"3 null null null null Border.new^", "want lumo.CanvasObject, got Int"},
      {"2 3 Grid.newColumns^", "expected *List, got Int"},
      {"\"2\" ( null ) Grid.newRows^", "want lumo.CanvasObject, got nil"},
      {"2.0 ( cMb ) Grid.newColumns^", "expected Int, got Float"},
      // Trailing first.
      {"3 null Split.newV^", "want lumo.CanvasObject, got nil"},
      {"3 cMb Split.newH^", "want lumo.CanvasObject, got Int"},
      {"1 cSp.setOffset^", "expected Float, got Int"},
      {"null Scroll.new^", "want lumo.CanvasObject, got nil"},
      {"\"x\" Scroll.new^", "want lumo.CanvasObject, got String"},
      {"\"a\" true cScr.setMinSize^", "Float.checkCoerceNumericToFloat: value Bool is not numeric"},
      {"\"a\" 3 cScr.setMinSize^", "Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"\"t\" null cTabs.append^", "want lumo.CanvasObject, got nil"},
      {"3 cMb cTabs.append^", "expected String, got Int"},
      {"\"1\" cTabs.selectedIndex!", "Int.checkCoerceType: value String is not integral"},
      {"\"t\" null cAcc.append^", "Accordion.append: detail is <nil>, want lumo.CanvasObject"},
      {"\"t\" 3 cAcc.append^", "Accordion.append: detail is Int, want lumo.CanvasObject"},
      // The title's check comes first, whatever the detail is.
      {"3 null cAcc.append^", "expected String, got Int"},
  };
  for (const Case& c : cases) {
    // A fault's report can outgrow the Response pane's kept lines: look at
    // its start in Stdout, after a mark of this case's own.
    const std::string mark = std::string("-- ") + c.line;
    Shell().stdoutLog.WriteLine(mark);
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    size_t at = out.rfind(mark);
    ASSERT_NE(at, std::string::npos) << c.line;
    EXPECT_NE(out.find(c.want, at + mark.size()), std::string::npos) << c.line << "\n" << r;
  }
  // What passes: empty lists, nulls, counts below 1, numbers of any kind.
  EXPECT_EQ(respondTo("( ) Box.newV^ .visible $ sp null null null null null Border.new^ .visible $ sp "
                      "0 ( cMb ) Grid.newColumns^ drop -3 ( ) Grid.newRows^ drop ( ) FormLayout.new^ drop "
                      "3 2.5 cScr.setMinSize^ 0.25 cSp.setOffset^ cAcc.visible $ sp AppTabs.new^ .selectedIndex $"),
            "true true true -1\n");
}

TEST_F(ShellOffscreen, BoxShowsItsChildrenInOrder) {
  EXPECT_EQ(respondTo("( ( ) Box.newV^  ( ( ( ) \"A\" Menu.new^ ) MenuBar.new^ ( ) Box.newH^ ) Box.newH^ "
                      "2 ( ( ) Box.newV^ ) Grid.newColumns^ ) Box.newV^ const: bx  "
                      "App.app \"Boxes\" Window.new^ const: wb  bx wb.setContent^  300 200 wb.resize^  wb.show^"),
            "(ok)\n");
  QWidget* box = shownContent("Boxes");
  ASSERT_NE(box, nullptr);
  std::vector<QWidget*> items = laidOut(box);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NE(qobject_cast<QBoxLayout*>(items[0]->layout()), nullptr);
  EXPECT_NE(qobject_cast<QGridLayout*>(items[2]->layout()), nullptr);
  // The middle one: a row of a menu bar and an empty box, left to right.
  std::vector<QWidget*> row = laidOut(items[1]);
  ASSERT_EQ(row.size(), 2u);
  EXPECT_NE(dynamic_cast<lumo::MenuBar::Widget*>(row[0]), nullptr);
  EXPECT_LT(row[0]->x(), row[1]->x());
  ASSERT_TRUE(waitFor([&] { return items[2]->isVisible(); }));
  for (QWidget* w : items) EXPECT_TRUE(w->isVisible());
  EXPECT_LT(items[0]->y(), items[1]->y());
  EXPECT_LT(items[1]->y(), items[2]->y());
}

TEST_F(ShellOffscreen, BorderPutsItsPiecesAtTheEdges) {
  respondTo("( ( ) \"Menu\" Menu.new^ ) const: menus");
  EXPECT_EQ(respondTo("menus MenuBar.new^ menus MenuBar.new^ menus MenuBar.new^ menus MenuBar.new^ ( ) Box.newV^ "
                      "Border.new^ const: bd  App.app \"Border\" Window.new^ const: wbd  bd wbd.setContent^  "
                      "400 300 wbd.resize^  wbd.show^"),
            "(ok)\n");
  QWidget* host = shownContent("Border");
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(waitFor([&] { return host->width() >= 300 && host->height() >= 200; }));
  std::vector<QWidget*> p = laidOut(host);  // top, bottom, left, right, center
  ASSERT_EQ(p.size(), 5u);
  const QRect all = host->rect(), top = p[0]->geometry(), bottom = p[1]->geometry(), left = p[2]->geometry(),
              right = p[3]->geometry(), center = p[4]->geometry();
  EXPECT_EQ(top.topLeft(), all.topLeft());
  EXPECT_EQ(top.width(), all.width());
  EXPECT_EQ(bottom.bottom(), all.bottom());
  EXPECT_EQ(bottom.width(), all.width());
  EXPECT_EQ(left.left(), all.left());
  EXPECT_EQ(right.right(), all.right());
  EXPECT_GT(left.top(), top.bottom());
  EXPECT_LT(left.bottom(), bottom.top());
  // The center has the rest.
  EXPECT_GT(center.left(), left.right());
  EXPECT_LT(center.right(), right.left());
  EXPECT_EQ(center.top(), left.top());
  EXPECT_EQ(center.height(), left.height());
  EXPECT_GT(center.width(), left.width() + right.width());
}

// A window keeps the style's margin around a container or a label it
// shows, so their text keeps off its edge; a canvas fills it.
TEST_F(ShellOffscreen, AWindowKeepsAMarginAroundAContainerButNotACanvas) {
  const struct {
    const char* title;
    const char* content;
    bool margin;
  } cases[] = {
      {"Margin box", "( \"m\" Label.new^ ) Box.newV^", true},
      {"Margin label", "\"m\" Label.new^", true},
      {"Margin canvas", "4 4 Pixmap.new^ CanvasImage.new^", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(respondTo(std::string("App.app \"") + c.title + "\" Window.new^ >xs " + c.content +
                        " x:.setContent^  200 120 x:.resize^  x:.show^ xdrop"),
              "(ok)\n");
    QWidget* content = shownContent(c.title);
    ASSERT_NE(content, nullptr) << c.title;
    ASSERT_TRUE(waitFor([&] { return content->width() > 0 && content->window()->width() >= 200; })) << c.title;
    const QRect in = content->geometry(), all = content->window()->rect();
    if (c.margin) {
      EXPECT_GT(in.left(), all.left()) << c.title;
      EXPECT_GT(in.top(), all.top()) << c.title;
      EXPECT_LT(in.right(), all.right()) << c.title;
    } else {
      EXPECT_EQ(in, all) << c.title;
    }
  }
}

TEST_F(ShellOffscreen, SplitGivesTheLeadingSideItsOffset) {
  EXPECT_EQ(respondTo("( ) Box.newV^ ( ) Box.newV^ Split.newH^ const: sp  App.app \"Split\" Window.new^ const: ws  "
                      "sp ws.setContent^  400 200 ws.resize^  ws.show^"),
            "(ok)\n");
  auto* split = qobject_cast<QSplitter*>(shownContent("Split"));
  ASSERT_NE(split, nullptr);
  auto share = [&] {
    QList<int> s = split->sizes();
    return s.size() == 2 && s[0] + s[1] > 0 ? double(s[0]) / (s[0] + s[1]) : -1.0;
  };
  ASSERT_TRUE(waitFor([&] { return std::abs(share() - 0.5) < 0.02; })) << share();
  respondTo("0.25 sp.setOffset^");
  ASSERT_TRUE(waitFor([&] { return std::abs(share() - 0.25) < 0.02; })) << share();
  // The same offset again changes nothing: the divider stays where it is.
  QList<int> moved{split->sizes()[0] + 40, split->sizes()[1] - 40};
  split->setSizes(moved);
  EXPECT_EQ(respondTo("0.25 sp.setOffset^  false sp.visible!"), "(ok)\n");
  ASSERT_TRUE(waitFor([&] { return !split->isVisible(); }));
  EXPECT_EQ(split->sizes(), moved);
  // NaN differs from every offset; the split keeps a sensible layout.
  EXPECT_EQ(respondTo("true sp.visible!  0.0 0.0 / sp.setOffset^"), "(ok)\n");
  ASSERT_TRUE(waitFor([&] { return split->isVisible(); }));
  EXPECT_NEAR(share(), 0.5, 0.02);
}

TEST_F(ShellOffscreen, AppTabsMirrorsItsSelection) {
  respondTo("AppTabs.new^ const: tabs  \"one\" ( ) Box.newV^ tabs.append^  \"two\" ( ) Box.newH^ tabs.append^");
  // The appends have run on the GUI thread before the line's answer came.
  EXPECT_EQ(respondTo("tabs.selectedIndex $"), "0\n");
  respondTo("1 tabs.selectedIndex!");
  EXPECT_EQ(respondTo("tabs.selectedIndex $"), "1\n");
  // Outside the tabs: nothing changes.
  respondTo("2 tabs.selectedIndex!  -1 tabs.selectedIndex!");
  EXPECT_EQ(respondTo("tabs.selectedIndex $"), "1\n");
  // Tabs inside themselves would never lay out: left out.
  respondTo("\"self\" tabs tabs.append^");
  EXPECT_EQ(respondTo("tabs.selectedIndex $"), "1\n");

  respondTo("App.app \"Tabs\" Window.new^ const: wt  tabs wt.setContent^  wt.show^");
  auto* tw = qobject_cast<QTabWidget*>(shownContent("Tabs"));
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(tw->count(), 2);
  EXPECT_EQ(tw->tabText(1), "two");
  EXPECT_EQ(tw->currentIndex(), 1);
  ASSERT_TRUE(waitFor([&] { return tw->widget(1)->isVisible(); }));
  EXPECT_FALSE(tw->widget(0)->isVisible());
  // Only the selected tab's page shows, whenever the others came.
  respondTo("\"three\" ( ) Box.newV^ tabs.append^");
  ASSERT_EQ(tw->count(), 3);
  EXPECT_FALSE(tw->widget(2)->isVisible());
  EXPECT_TRUE(tw->widget(1)->isVisible());
  // The user's choice reaches the mirror.
  tw->setCurrentIndex(0);
  EXPECT_EQ(respondTo("tabs.selectedIndex $"), "0\n");
}

TEST_F(ShellOffscreen, AccordionItemsOpenAndCloseTheirDetail) {
  respondTo("Accordion.new^ const: acc  \"First\" ( ( ) \"M\" Menu.new^ ) MenuBar.new^ acc.append^  "
            "\"Second\" ( ) Box.newV^ acc.append^  App.app \"Acc\" Window.new^ const: wa  acc wa.setContent^  wa.show^");
  QWidget* host = shownContent("Acc");
  ASSERT_NE(host, nullptr);
  std::vector<QWidget*> items = laidOut(host);  // title, holder, title, holder
  ASSERT_EQ(items.size(), 4u);
  auto* first = qobject_cast<QToolButton*>(items[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "First");
  QWidget* detail = laidOut(items[1]).at(0);
  EXPECT_NE(dynamic_cast<lumo::MenuBar::Widget*>(detail), nullptr);
  // Added closed; the title opens and closes its own detail only.
  EXPECT_FALSE(detail->isVisible());
  first->click();
  EXPECT_TRUE(detail->isVisible());
  EXPECT_FALSE(items[3]->isVisible());
  first->click();
  EXPECT_FALSE(detail->isVisible());
  // An accordion inside itself would never lay out: left out.
  EXPECT_EQ(respondTo("\"Self\" acc acc.append^"), "(ok)\n");
  EXPECT_EQ(laidOut(host).size(), 4u);
}

TEST_F(ShellOffscreen, WidgetOutlivesTheContainerTheScriptDropped) {
  // `kept` is held by the script; the box around it only by the window.
  respondTo("( ) Box.newV^ const: kept  ( ( ) Box.newH^ ) Box.newV^ const: moved  "
            "App.app \"Drop\" Window.new^ const: wd  ( kept moved ) Box.newH^ wd.setContent^  wd.show^");
  QWidget* outer = shownContent("Drop");
  ASSERT_NE(outer, nullptr);
  std::vector<QWidget*> inner = laidOut(outer);
  ASSERT_EQ(inner.size(), 2u);
  QPointer<QWidget> keptW = inner[0], movedW = inner[1], outerW = outer;

  // `moved` goes on to another window first; then the window drops the box.
  respondTo("App.app \"Moved\" Window.new^ const: wm  moved wm.setContent^  wm.show^");
  ASSERT_EQ(shownContent("Moved"), movedW.data());
  respondTo("( ) Box.newV^ wd.setContent^");
  ASSERT_TRUE(waitFor([&] { return outerW.isNull(); })) << "the dropped box was not deleted";

  // Both survive it; the moved one stays where it is shown now.
  ASSERT_FALSE(keptW.isNull());
  ASSERT_FALSE(movedW.isNull());
  EXPECT_TRUE(movedW->isVisible());
  EXPECT_EQ(movedW->window(), shownContent("Moved")->window());
  // The kept one can be shown again.
  respondTo("App.app \"Kept\" Window.new^ const: wk  kept wk.setContent^  wk.show^");
  EXPECT_EQ(shownContent("Kept"), keptW.data());
  EXPECT_TRUE(keptW->isVisible());
}

}  // namespace
