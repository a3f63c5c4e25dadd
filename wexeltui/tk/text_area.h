// A multi-line text editor with wrapping, a cursor, a selection, scrolling,
// clipboard hooks and paste.
//
// Rows: with wrapping on, each line of the text is cut into rows of at most
// the inner width (at blanks with word wrap). The cursor's row and column
// are counted in those rows; when the cursor stands at the end of a row
// that is full and ends the text, its column equals the inner width (it
// stays on that row, it does not start a new one).
//
// Keys: printable runes and Enter insert (replacing the selection);
// Backspace and Delete; Left/Right/Up/Down/Home/End/PageUp/PageDown move
// (with Shift they extend the selection; Up and Down keep the column the
// cursor had); Ctrl+A selects all, Ctrl+C copies, Ctrl+X cuts and Ctrl+V
// pastes through the clipboard hooks. Tab and Backtab are left to the
// enclosing widgets. A disabled area takes no input.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

class TextArea : public Widget {
 public:
  struct Position {
    int row = 0, column = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  struct Selection {
    std::string text;
    size_t start = 0, end = 0;  // byte offsets, start <= end
  };

  // Replaces the text; the cursor goes to the end (cursorAtEnd) or the start.
  void setText(std::string text, bool cursorAtEnd);
  const std::string& text() const { return text_; }
  void setWrap(bool on) { wrap_ = on; invalidate(); }
  void setWordWrap(bool on) { wordWrap_ = on; invalidate(); }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  void setTextStyle(Style s) { textStyle_ = s; }
  void setSelectedStyle(Style s) { selectedStyle_ = s; }

  // Cursor as a byte offset into the text.
  size_t cursorOffset() const { return cursor_; }
  void setCursorOffset(size_t offset);
  // Cursor's row and column in the wrapped rows (laid out at the current
  // inner width).
  Position cursorPosition();
  Selection selection() const;
  bool hasSelection() const { return anchor_ != cursor_; }
  void select(size_t start, size_t end);
  // Replaces bytes [start, end) with text; the cursor follows the new text.
  void replace(size_t start, size_t end, std::string_view text);
  // Replaces the selection (or inserts at the cursor).
  void insertText(std::string_view text);

  // First visible row and column.
  Position offset() const { return {rowOffset_, colOffset_}; }
  void setOffset(int row, int column);
  // Scrolls (at the next draw) so that the cursor's row is visible: to the
  // first visible row when above, to the last when below. A draw at a new
  // inner size does so by itself when the draw before showed the cursor
  // (the text may have changed in between).
  void scrollToCursor() { followCursor_ = true; }
  // Rows of the text at the current inner width.
  int rowCount();

  // Copy writes the selected text; paste reads the text to insert. By
  // default both use a clipboard private to the toolkit.
  void setClipboard(std::function<void(const std::string&)> copy, std::function<std::string()> paste);
  void setChangedFunc(std::function<void()> f) { changed_ = std::move(f); }

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;
  void handlePaste(const std::string& text) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  struct Row {
    size_t start, end;  // bytes of the row (without the line feed)
    bool last;          // the last row of its line
  };
  void invalidate() { laidWidth_ = -1; }
  void layout(int width);
  int rowOf(size_t offset) const;
  int columnOf(const Row& r, size_t offset) const;
  size_t offsetAt(int row, int column) const;
  void moveCursor(size_t to, bool extend);
  void edited();
  std::string text_, placeholder_;
  size_t cursor_ = 0, anchor_ = 0;
  int wantColumn_ = -1;
  bool wrap_ = true, wordWrap_ = true;
  int rowOffset_ = 0, colOffset_ = 0;
  bool followCursor_ = true;
  // The inner size of the last draw that showed rows, and whether the
  // cursor's row was among them.
  int shownWidth_ = -1, shownHeight_ = -1;
  bool cursorShown_ = false;
  bool dragging_ = false;
  int laidWidth_ = -1;
  std::vector<Row> rows_;
  std::optional<Style> textStyle_, selectedStyle_;
  std::function<void(const std::string&)> copy_;
  std::function<std::string()> paste_;
  std::function<void()> changed_;
};

}  // namespace wexel::tui::tk
