// Buttons, checkboxes and input fields; resizing the screen.
#include <gtest/gtest.h>

#include "wexeltui/tk/memory_backend.h"
#include "wexeltui/tk/tk.h"

namespace wexel::tui::tk {
namespace {

// Each row types its keys into a fresh field and compares the text left. The cursor starts at the
// end of the text set, which is why Backspace on "abc" gives "ab" without any movement.
TEST(TkControls, InputFieldEditingKeys) {
  struct Case {
    const char* start;
    std::vector<KeyEvent> keys;
    const char* want;
  };
  const Case cases[] = {
      {"abc", {KeyEvent::of(Key::Backspace)}, "ab"},
      {"abc", {KeyEvent::of(Key::Home), KeyEvent::of(Key::Delete)}, "bc"},
      {"abc", {KeyEvent::of(Key::Left), KeyEvent::ch(U'é')}, "abéc"},
      {"héllo", {KeyEvent::of(Key::Left), KeyEvent::of(Key::Left), KeyEvent::of(Key::Left), KeyEvent::of(Key::Backspace)}, "hllo"},
      {"one two", {KeyEvent::ctrl('w')}, "one "},
      {"one two", {KeyEvent::ctrl('a'), KeyEvent::ctrl('k')}, ""},
      {"one two", {KeyEvent::of(Key::Left), KeyEvent::ctrl('u')}, "o"},
  };
  // In "héllo" three Lefts put the cursor right after the é, and Backspace removes that whole
  // character, not one of its two bytes. In "one two" one Left puts the cursor before the final o,
  // so ctrl-u, which deletes back to the start, leaves "o".
  for (const auto& c : cases) {
    MemoryBackend backend(30, 1);
    Application app(backend);
    auto f = std::make_shared<InputField>();
    f->setText(c.start);
    app.setRoot(f);
    for (const auto& k : c.keys) app.dispatch(k);
    EXPECT_EQ(f->text(), c.want) << c.start;
  }
  // Paste turns line breaks into blanks.
  MemoryBackend backend(30, 1);
  Application app(backend);
  auto f = std::make_shared<InputField>();
  f->setLabel("x: ");
  app.setRoot(f);
  app.dispatch(PasteEvent{"a\nb"});
  EXPECT_EQ(f->text(), "a b");
  app.draw();
  EXPECT_EQ(backend.row(0).substr(0, 6), "x: a b");
  // The label takes three cells and the pasted text three more, so the cursor stands at 6.
  EXPECT_EQ(backend.cursorX(), 6);
}

TEST(TkControls, ButtonsAndCheckboxesByKeyAndMouseUnlessDisabled) {
  MemoryBackend backend(20, 3);
  Application app(backend);
  int presses = 0;
  auto send = std::make_shared<Button>("Send");
  send->setSelectedFunc([&] { ++presses; });
  auto box = std::make_shared<Checkbox>();
  box->setLabel("Fast ");
  auto col = std::make_shared<Flex>(Flex::Direction::Column);
  col->addItem(send, 1, 0, true).addItem(box, 1, 0);
  app.setRoot(col);
  // The layout gives the button row 0 and the checkbox row 1. It is drawn before any mouse event,
  // since the clicks below aim at those rows.
  app.draw();
  app.dispatch(KeyEvent::of(Key::Enter));
  app.dispatch(KeyEvent::ch(U' '));
  app.dispatch(MouseEvent{3, 0, MouseButton::Left, MouseAction::Press});
  app.dispatch(MouseEvent{3, 0, MouseButton::Left, MouseAction::Release});
  // Enter, the space key and the click each count one press.
  EXPECT_EQ(presses, 3);
  send->setDisabled(true);
  app.dispatch(KeyEvent::of(Key::Enter));
  app.dispatch(MouseEvent{3, 0, MouseButton::Left, MouseAction::Press});
  app.dispatch(MouseEvent{3, 0, MouseButton::Left, MouseAction::Release});
  // Neither key nor mouse reaches the handler of a disabled button, so the count stays at 3.
  EXPECT_EQ(presses, 3);
  app.draw();
  EXPECT_EQ(backend.cell(0, 0).style, theme().buttonDisabled);
  // The label "Fast " fills columns 0 to 4, so column 5 is the box itself. The click both ticks it
  // and takes the focus.
  app.dispatch(MouseEvent{5, 1, MouseButton::Left, MouseAction::Press});
  app.dispatch(MouseEvent{5, 1, MouseButton::Left, MouseAction::Release});
  EXPECT_TRUE(box->checked());
  EXPECT_EQ(app.focused(), box.get());
  app.draw();
  EXPECT_EQ(backend.row(1).substr(0, 6), "Fast X");
}

TEST(TkControls, MouseFilterSeesEventsInsideItsWidgetFirst) {
  MemoryBackend backend(20, 4);
  Application app(backend);
  auto top = std::make_shared<List>(), bottom = std::make_shared<List>();
  for (const char* e : {"..", "sub/"}) top->addItem(e), bottom->addItem(e);
  std::vector<std::string> seen;
  // Returning true keeps the event from the list, and false leaves it to the list. Only the double
  // click is taken, so single clicks still move the selection.
  top->setMouseCapture([&](const MouseEvent& ev) {
    if (ev.action != MouseAction::DoubleClick) return false;  // the list's own handling
    seen.push_back("open " + top->itemText(top->indexAtRow(ev.y)));
    return true;
  });
  auto col = std::make_shared<Flex>(Flex::Direction::Column);
  col->addItem(top, 2, 0).addItem(bottom, 2, 0);
  app.setRoot(col);
  app.draw();
  // Two quick clicks on one cell: the first selects entry 1, the second ends in a double click
  // that the filter answers. Row 1 maps to "sub/", since the upper list starts at row 0.
  for (int i = 0; i < 2; ++i) {
    app.dispatch(MouseEvent{1, 1, MouseButton::Left, MouseAction::Press});
    app.dispatch(MouseEvent{1, 1, MouseButton::Left, MouseAction::Release});
  }
  EXPECT_EQ(top->currentItem(), 1);  // the first click went to the list
  EXPECT_EQ(seen, std::vector<std::string>{"open sub/"});
  // The lower list fills rows 2 and 3, so row 3 is its entry 1.
  app.dispatch(MouseEvent{1, 3, MouseButton::Left, MouseAction::Press});
  app.dispatch(MouseEvent{1, 3, MouseButton::Left, MouseAction::Release});
  EXPECT_EQ(bottom->currentItem(), 1);  // outside the filtered widget: not seen
  EXPECT_EQ(seen.size(), 1u);
}

TEST(TkControls, ResizeRedrawsEveryCell) {
  MemoryBackend backend(10, 4);
  Application app(backend);
  auto v = std::make_shared<TextView>();
  v->setText("hi");
  app.setRoot(v);
  app.draw();
  backend.resize(12, 5);
  // The resize arrives as an event that is already waiting, so a zero timeout is enough. The check
  // that follows guards the dereference.
  auto ev = backend.pollEvent(std::chrono::milliseconds(0));
  ASSERT_TRUE(ev && std::holds_alternative<ResizeEvent>(*ev));
  app.dispatch(*ev);
  // Clears the count of the first draw, so the 60 cells expected belong to the redraw alone. Every
  // cell of the 12 by 5 screen must be written, though only two hold text.
  backend.resetCount();
  app.draw();
  EXPECT_EQ(backend.cellsWritten(), 12 * 5);
  EXPECT_EQ(backend.row(0).substr(0, 2), "hi");
}

}  // namespace
}  // namespace wexel::tui::tk
