// Drawing on the in-memory backend: colour tags, borders, layouts, the
// drop-down overlay and the cost of redraws.
#include <gtest/gtest.h>

#include "tests/unit/support/tk_screen.h"

namespace wexel::tui::tk {
namespace {

using Screen = test::TkScreen;

TEST(TkRender, ColourTagsPaintTheirText) {
  Screen s(20, 1);
  auto v = std::make_shared<TextView>();
  v->setDynamicColors(true);
  v->setText("[red]BUSY[-] x");
  s.app.setRoot(v);
  s.app.draw();
  EXPECT_EQ(s.backend.row(0).substr(0, 6), "BUSY x");
  for (int x = 0; x < 4; ++x) EXPECT_EQ(s.backend.cell(x, 0).style.fg, colors::Red) << x;
  EXPECT_EQ(s.backend.cell(5, 0).style.fg, theme().primary.fg);
}

TEST(TkRender, DoubleBordersAndTitleInNestedFlex) {
  Theme saved = theme();
  useDoubleBordersAlways();
  Screen s(80, 24);
  auto box = std::make_shared<Flex>(Flex::Direction::Column);
  box->setBorder(true);
  box->setTitle(" Prompt ");
  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  column->addItem(nullptr, 0, 1).addItem(box, 10, 0).addItem(nullptr, 0, 1);
  auto root = std::make_shared<Flex>(Flex::Direction::Row);
  root->addItem(nullptr, 0, 1).addItem(column, 60, 0).addItem(nullptr, 0, 1);
  s.app.setRoot(root);
  s.app.draw();
  theme() = saved;
  // 60 wide centred in 80: columns 10..69; 10 high centred in 24: rows 7..16.
  EXPECT_EQ(box->rect(), (Rect{10, 7, 60, 10}));
  EXPECT_EQ(s.backend.cell(10, 7).rune, U'╔');
  EXPECT_EQ(s.backend.cell(69, 7).rune, U'╗');
  EXPECT_EQ(s.backend.cell(10, 16).rune, U'╚');
  EXPECT_EQ(s.backend.cell(69, 16).rune, U'╝');
  EXPECT_EQ(s.backend.cell(10, 10).rune, U'║');
  EXPECT_EQ(s.backend.cell(30, 16).rune, U'═');
  EXPECT_EQ(s.backend.find(7, " Prompt "), 36);  // centred in the 58 cells of the top edge
}

TEST(TkRender, FlexSharesSpaceAndPagesShowOne) {
  Screen s(30, 10);
  auto a = std::make_shared<TextView>(), b = std::make_shared<TextView>(), c = std::make_shared<TextView>();
  auto flex = std::make_shared<Flex>(Flex::Direction::Column);
  flex->addItem(a, 1, 0).addItem(b, 0, 1).addItem(c, 0, 2);
  auto other = std::make_shared<TextView>();
  other->setText("other page");
  auto pages = std::make_shared<Pages>();
  pages->addPage("main", flex, true, true);
  pages->addPage("other", other, true, false);
  s.app.setRoot(pages);
  s.app.draw();
  EXPECT_EQ(a->rect().height, 1);
  EXPECT_EQ(b->rect().height, 3);
  EXPECT_EQ(c->rect().height, 6);
  pages->switchToPage("other");
  s.app.draw();
  EXPECT_EQ(pages->frontPage(), "other");
  EXPECT_EQ(s.backend.row(0).substr(0, 10), "other page");
  EXPECT_EQ(s.app.focused(), other.get());
}

// Minimum sizes: a flexible item gets its minimum first, taken from the
// fixed items that may shrink, the last one first, down to their minimum;
// then an item marked to hide gives up the rest. A fixed item without a
// minimum keeps its size, and what no longer fits is cut at the end.
TEST(TkRender, FlexMinimumsTakeRowsFromTheLastShrinkableItem) {
  struct Case {
    int height;
    int top, body, side, tail;
  };
  const Case cases[] = {
      {20, 1, 10, 4, 5},  // room to spare: the flexible body takes it
      {13, 1, 3, 4, 5},   // exactly the sizes and the minimum
      {10, 1, 3, 4, 2},   // the tail gives up rows first, down to its minimum
      {8, 1, 3, 2, 2},    // then the side, down to its minimum
      {6, 1, 4, 1, 0},    // then the tail hides; the body gets what it frees
      {3, 1, 2, 0, 0},    // nothing left to give: cut at the end
  };
  for (const Case& c : cases) {
    Screen s(10, c.height);
    auto top = std::make_shared<TextView>(), body = std::make_shared<TextView>();
    auto side = std::make_shared<TextView>(), tail = std::make_shared<TextView>();
    auto flex = std::make_shared<Flex>(Flex::Direction::Column);
    flex->addItem(top, 1, 0).addItem(body, 0, 1).addItem(side, 4, 0).addItem(tail, 5, 0);
    flex->setMinSize(body.get(), 3).setMinSize(side.get(), 1).setMinSize(tail.get(), 2, true);
    s.app.setRoot(flex);
    s.app.draw();
    EXPECT_EQ(top->rect().height, c.top) << c.height;
    EXPECT_EQ(body->rect().height, c.body) << c.height;
    EXPECT_EQ(side->rect().height, c.side) << c.height;
    EXPECT_EQ(tail->rect().height, c.tail) << c.height;
  }
}

TEST(TkRender, RedrawWritesOnlyChangedCells) {
  Screen s(200, 60);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " " + std::string(150, 'x') + "\n";
  auto v = std::make_shared<TextView>();
  v->setText(text);
  s.app.setRoot(v);
  s.app.draw();
  EXPECT_EQ(s.backend.cellsWritten(), 200 * 60);
  s.backend.resetCount();
  s.app.draw();
  EXPECT_EQ(s.backend.cellsWritten(), 0);
  // Change one line: "line 7 xxx" becomes "line 7 yyy" for 10 cells.
  const size_t at = text.find("line 7 ") + 7;
  text.replace(at, 10, std::string(10, 'y'));
  v->setText(text);
  s.app.draw();
  EXPECT_EQ(s.backend.cellsWritten(), 10);
  EXPECT_EQ(s.backend.row(7).substr(7, 10), std::string(10, 'y'));
}

TEST(TkRender, LongTextViewScrollsByVisibleRows) {
  Screen s(80, 25);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "row " + std::to_string(i) + "\n";
  auto v = std::make_shared<TextView>();
  v->setText(text);
  s.app.setRoot(v);
  s.app.draw();
  EXPECT_EQ(v->lineCount(), 10000);
  s.app.dispatch(KeyEvent::of(Key::End));
  s.backend.resetCount();
  s.app.draw();
  EXPECT_EQ(s.backend.row(24).substr(0, 8), "row 9999");
  // One step up shifts the 25 visible rows; nothing beyond the screen is written.
  s.backend.resetCount();
  s.app.dispatch(KeyEvent::of(Key::Up));
  s.app.draw();
  EXPECT_EQ(s.backend.row(24).substr(0, 8), "row 9998");
  EXPECT_LE(s.backend.cellsWritten(), 80 * 25);
  s.app.dispatch(KeyEvent::of(Key::Home));
  s.app.draw();
  EXPECT_EQ(s.backend.row(0).substr(0, 5), "row 0");
}

TEST(TkRender, OpenDropDownIsDrawnOverLaterWidgets) {
  Screen s(30, 8);
  auto dd = std::make_shared<DropDown>();
  dd->setFieldWidth(8);
  dd->setTextOptions("", "", "", "", "File");
  for (const char* o : {"Load", "Quit", "About"}) dd->addOption(o);
  auto below = std::make_shared<TextView>();
  below->setText("UNDERNEATH UNDERNEATH\nUNDERNEATH UNDERNEATH\nUNDERNEATH UNDERNEATH");
  auto col = std::make_shared<Flex>(Flex::Direction::Column);
  col->addItem(dd, 1, 0, true).addItem(below, 0, 1);
  s.app.setRoot(col);
  s.app.draw();
  EXPECT_EQ(s.backend.row(0).substr(0, 4), "File");
  s.app.dispatch(KeyEvent::of(Key::Down));
  ASSERT_TRUE(dd->isOpen());
  s.app.draw();
  EXPECT_EQ(s.backend.row(1).substr(0, 5), "Load ");
  EXPECT_EQ(s.backend.row(3).substr(0, 5), "About");
  EXPECT_EQ(s.backend.row(1).substr(8, 6), "TH UND");  // right of the list the view still shows
}

}  // namespace
}  // namespace wexel::tui::tk
