// The text area: wrapped rows and the cursor's row, editing keys,
// selection, clipboard hooks and paste.
#include <gtest/gtest.h>

#include "wexeltui/tk/memory_backend.h"
#include "wexeltui/tk/tk.h"

namespace wexel::tui::tk {
namespace {

struct Area {
  MemoryBackend backend;
  Application app{backend};
  std::shared_ptr<TextArea> area = std::make_shared<TextArea>();
  Area(int w, int h) : backend(w, h) {
    app.setRoot(area);
    app.draw();
  }
  void keys(std::initializer_list<KeyEvent> ks) {
    for (auto& k : ks) app.dispatch(k);
    app.draw();
  }
};

TEST(TkTextArea, CursorRowInWrappedRows) {
  struct Case {
    const char* text;
    bool wordWrap;
    TextArea::Position atEnd;
    int rows;
  };
  // Width 10.
  const Case cases[] = {
      {"", true, {0, 0}, 1},
      {"0123456789", true, {0, 10}, 1},            // a full last row: the column reaches the width
      {"0123456789a", true, {1, 1}, 2},
      {"hello brave new world", true, {2, 5}, 3},  // "hello " "brave new " "world"
      {"hello brave new world", false, {2, 1}, 3}, // "hello brav" "e new worl" "d"
      {"ab\ncd\n", true, {2, 0}, 3},
  };
  for (const auto& c : cases) {
    Area a(10, 4);
    a.area->setWordWrap(c.wordWrap);
    a.area->setText(c.text, true);
    EXPECT_EQ(a.area->cursorPosition(), c.atEnd) << c.text;
    EXPECT_EQ(a.area->rowCount(), c.rows) << c.text;
  }
}

TEST(TkTextArea, UpAndDownKeepTheColumnAcrossWrappedRows) {
  Area a(10, 3);
  a.area->setText("hello brave new world\nxy", false);
  a.keys({KeyEvent::of(Key::Right), KeyEvent::of(Key::Right), KeyEvent::of(Key::Right)});
  EXPECT_EQ(a.area->cursorPosition(), (TextArea::Position{0, 3}));
  a.keys({KeyEvent::of(Key::Down)});
  EXPECT_EQ(a.area->cursorPosition(), (TextArea::Position{1, 3}));
  a.keys({KeyEvent::of(Key::Down), KeyEvent::of(Key::Down)});
  EXPECT_EQ(a.area->cursorPosition(), (TextArea::Position{3, 2}));  // "xy" is shorter
  a.keys({KeyEvent::of(Key::Up)});
  EXPECT_EQ(a.area->cursorPosition(), (TextArea::Position{2, 3}));  // the column comes back
  // Scrolling followed the cursor: rows 1..3 were visible at the bottom, row 2 still is.
  EXPECT_LE(a.area->offset().row, 2);
  EXPECT_EQ(a.backend.cursorY(), 2 - a.area->offset().row);
  EXPECT_EQ(a.backend.cursorX(), 3);
}

TEST(TkTextArea, EditingSelectionClipboardAndPaste) {
  Area a(20, 3);
  std::string clip;
  a.area->setClipboard([&](const std::string& s) { clip = s; }, [&] { return clip; });
  for (char32_t c : std::u32string(U"one two")) a.app.dispatch(KeyEvent::ch(c));
  EXPECT_EQ(a.area->text(), "one two");
  a.keys({KeyEvent::of(Key::Left, ModShift), KeyEvent::of(Key::Left, ModShift), KeyEvent::of(Key::Left, ModShift)});
  EXPECT_EQ(a.area->selection().text, "two");
  a.keys({KeyEvent::ctrl('x')});
  EXPECT_EQ(clip, "two");
  EXPECT_EQ(a.area->text(), "one ");
  a.keys({KeyEvent::of(Key::Home), KeyEvent::ctrl('v')});
  EXPECT_EQ(a.area->text(), "twoone ");
  a.keys({KeyEvent::of(Key::End), KeyEvent::of(Key::Backspace), KeyEvent::of(Key::Enter)});
  a.app.dispatch(PasteEvent{"a\r\nb\rc"});
  EXPECT_EQ(a.area->text(), "twoone\na\nb\nc");
  EXPECT_EQ(a.area->cursorPosition(), (TextArea::Position{3, 1}));
  // A disabled area takes nothing.
  a.area->setDisabled(true);
  a.keys({KeyEvent::ch(U'z')});
  a.app.dispatch(PasteEvent{"zz"});
  EXPECT_EQ(a.area->text(), "twoone\na\nb\nc");
  // Selected text is drawn reversed.
  a.area->setDisabled(false);
  a.area->setText("abc", false);
  a.area->select(0, 2);
  a.app.draw();
  EXPECT_TRUE(a.backend.cell(0, 0).style.attrs & AttrReverse);
  EXPECT_FALSE(a.backend.cell(2, 0).style.attrs & AttrReverse);
}

TEST(TkTextArea, MouseDragSelectsAndWheelScrolls) {
  Area a(10, 2);
  a.area->setText("0123456789\nabcdefghij\nklmnopqrst", false);
  a.app.draw();
  a.app.dispatch(MouseEvent{2, 0, MouseButton::Left, MouseAction::Press});
  a.app.dispatch(MouseEvent{4, 1, MouseButton::Left, MouseAction::Move});
  a.app.dispatch(MouseEvent{4, 1, MouseButton::Left, MouseAction::Release});
  EXPECT_EQ(a.area->selection().text, "23456789\nabcd");
  a.app.dispatch(MouseEvent{1, 1, MouseButton::WheelDown, MouseAction::WheelDown});
  a.app.draw();
  EXPECT_EQ(a.area->offset().row, 1);
  EXPECT_EQ(a.backend.row(0), "abcdefghij");
  // Scrolled away from the cursor, the area stays put until asked to follow it.
  a.area->setCursorOffset(a.area->text().size());
  a.area->setOffset(0, 0);
  a.app.draw();
  EXPECT_EQ(a.area->offset().row, 0);
  a.area->scrollToCursor();
  a.app.draw();
  EXPECT_EQ(a.area->offset().row, 1);
  EXPECT_EQ(a.backend.row(1), "klmnopqrst");
}

// A new size re-wraps the rows and moves the last visible one. An area that
// showed its cursor keeps it in view, also when new text was drawn at the
// old size first (the terminal's new size arrives after it); a taller one
// shows rows above rather than blanks below; one scrolled away stays put.
TEST(TkTextArea, NewSizeKeepsAShownCursorInView) {
  struct Case {
    const char* what;
    int toWidth, toHeight;
    bool scrolledAway;
    const char* lastRow;  // the area's last row after the resize
  };
  const Case cases[] = {
      {"shorter", 10, 2, false, ""},             // the cursor's empty row at the bottom
      {"narrower", 4, 4, false, ""},             // re-wrapped: "l10 " "more", then the cursor's row
      {"taller", 10, 8, false, ""},
      {"shorter, scrolled away", 10, 2, true, "l1"},
  };
  for (const Case& c : cases) {
    Area a(10, 4);
    std::string text;
    for (int i = 0; i < 10; ++i) text += "l" + std::to_string(i) + "\n";
    a.area->setText(text, true);
    a.app.draw();
    // New text at the old size (read from the top when scrolled away), then
    // the new size.
    a.area->setText(text + "l10 more\n", true);
    if (c.scrolledAway) a.area->setOffset(0, 0);
    a.app.draw();
    a.backend.resize(c.toWidth, c.toHeight);
    a.app.draw();
    const TextArea::Position cur = a.area->cursorPosition();
    const int last = a.area->offset().row + c.toHeight - 1;
    if (c.scrolledAway) {
      EXPECT_EQ(a.area->offset().row, 0) << c.what;
    } else {
      EXPECT_EQ(cur.row, last) << c.what << ": the cursor's row is the last one shown";
      EXPECT_EQ(a.backend.cursorY(), c.toHeight - 1) << c.what;
    }
    EXPECT_EQ(a.backend.row(c.toHeight - 1).substr(0, std::string(c.lastRow).size()), c.lastRow) << c.what;
  }
}

}  // namespace
}  // namespace wexel::tui::tk
