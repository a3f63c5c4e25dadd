/*
 * Edits a string through a cursor and an anchor, both byte offsets, and draws it as rows. Typing,
 * deleting and pasting go through replace, which ends in edited and marks the row cache stale;
 * layout rebuilds rows_ when it is stale or the width differs. Code that maps between offsets and
 * rows needs layout first, which leaves at least one row. Cursor moves only set followCursor_, and
 * the next drawContent turns that into a scroll offset. Wheel scrolling and setOffset clear the
 * flag so that the view can leave the cursor.
 */
#include "wexeltui/tk/text_area.h"

#include <algorithm>

#include "wexeltui/tk/application.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

namespace {
// Shared by the text areas without clipboard hooks, so text can move between them. The string is
// not freed, so no destructor runs for it at exit.
std::string& privateClipboard() {
  static std::string* clip = new std::string();  // screen thread only
  return *clip;
}
}  // namespace

void TextArea::setText(std::string text, bool cursorAtEnd) {
  text_ = std::move(text);
  cursor_ = anchor_ = cursorAtEnd ? text_.size() : 0;
  wantColumn_ = -1;
  followCursor_ = true;
  invalidate();
}

void TextArea::setCursorOffset(size_t offset) {
  cursor_ = anchor_ = std::min(offset, text_.size());
  wantColumn_ = -1;
  followCursor_ = true;
}

void TextArea::select(size_t start, size_t end) {
  anchor_ = std::min(start, text_.size());
  cursor_ = std::min(end, text_.size());
  followCursor_ = true;
}

TextArea::Selection TextArea::selection() const {
  const size_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
  return {text_.substr(s, e - s), s, e};
}

// The row cache is dropped before changed_ runs, so a callback that asks for cursorPosition or
// rowCount gets rows of the new text.
void TextArea::edited() {
  invalidate();
  wantColumn_ = -1;
  followCursor_ = true;
  if (changed_) changed_();
}

// Clamping end to at least start turns a reversed range into an insertion: on five bytes,
// replace(3, 1, "x") inserts at 3. changed_ runs even when the new bytes equal the old.
void TextArea::replace(size_t start, size_t end, std::string_view text) {
  start = std::min(start, text_.size());
  end = std::clamp(end, start, text_.size());
  text_.replace(start, end - start, text);
  cursor_ = anchor_ = start + text.size();
  edited();
}

void TextArea::insertText(std::string_view text) {
  const Selection s = selection();
  replace(s.start, s.end, text);
}

void TextArea::setOffset(int row, int column) {
  rowOffset_ = std::max(0, row);
  colOffset_ = std::max(0, column);
  followCursor_ = false;
}

void TextArea::setClipboard(std::function<void(const std::string&)> copy, std::function<std::string()> paste) {
  copy_ = std::move(copy);
  paste_ = std::move(paste);
}

// Keeps rows_ until the width changes or invalidate() sets laidWidth_ to -1. What follows the
// final line feed gets a row too, so empty text has one empty row. At width 8 with word wrap,
// "hello world" becomes [0, 6) and [6, 11), and only the second is marked last.
void TextArea::layout(int width) {
  if (laidWidth_ == width) return;
  laidWidth_ = width;
  rows_.clear();
  size_t lineStart = 0;
  for (;;) {
    size_t nl = text_.find('\n', lineStart);
    const size_t lineEnd = nl == std::string::npos ? text_.size() : nl;
    size_t start = lineStart;
    if (wrap_ && width > 0) {
      for (;;) {
        int w = 0;
        size_t p = start, lastBlank = std::string::npos;
        while (p < lineEnd) {
          size_t len;
          char32_t r = decodeRune(text_, p, len);
          const int rw = runeWidth(r);
          if (w + rw > width) break;
          w += rw;
          p += len;
          if (r == U' ') lastBlank = p;
        }
        if (p >= lineEnd) break;
        if (p == start) {  // one rune wider than the row
          size_t len;
          decodeRune(text_, p, len);
          p += len;
        } else if (wordWrap_ && lastBlank != std::string::npos && lastBlank > start) {
          p = lastBlank;
        }
        rows_.push_back({start, p, false});
        start = p;
      }
    }
    rows_.push_back({start, lineEnd, true});
    if (nl == std::string::npos) break;
    lineStart = nl + 1;
  }
}

int TextArea::rowCount() {
  layout(innerRect().width);
  return static_cast<int>(rows_.size());
}

int TextArea::rowOf(size_t offset) const {
  // The row that holds the offset; an offset at a soft break belongs to the
  // row that starts there.
  int lo = 0, hi = static_cast<int>(rows_.size()) - 1;
  // mid is rounded up because lo = mid would not advance with two rows left. With rows starting at
  // 0 and 6, offset 5 gives row 0 and offset 6 gives row 1.
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (rows_[static_cast<size_t>(mid)].start <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

int TextArea::columnOf(const Row& r, size_t offset) const {
  return stringWidth(std::string_view(text_).substr(r.start, std::min(offset, r.end) - r.start));
}

// Walks whole runes, so a column in the right half of a wide rune gives that rune's start.
// Combining marks after the last rune that fits are taken along, which keeps the cursor from
// landing before them.
size_t TextArea::offsetAt(int row, int column) const {
  row = std::clamp(row, 0, static_cast<int>(rows_.size()) - 1);
  const Row& r = rows_[static_cast<size_t>(row)];
  size_t p = r.start;
  int w = 0;
  while (p < r.end) {
    size_t len;
    const int rw = runeWidth(decodeRune(text_, p, len));
    if (w + rw > column) break;
    w += rw;
    p += len;
  }
  // A soft-wrapped row's end is the next row's start: stay on this row.
  if (!r.last && p == r.end && p > r.start) p = prevRuneStart(text_, p);
  // For "hello world" cut at [0, 6), a large column gives 5, since 6 already belongs to the second
  // row.
  return p;
}

TextArea::Position TextArea::cursorPosition() {
  layout(innerRect().width);
  const int row = rowOf(cursor_);
  return {row, columnOf(rows_[static_cast<size_t>(row)], cursor_)};
}

// An extending move leaves anchor_ behind, which forms the selection. wantColumn_ is left to the
// callers, as vertical moves have to keep it.
void TextArea::moveCursor(size_t to, bool extend) {
  cursor_ = std::min(to, text_.size());
  if (!extend) anchor_ = cursor_;
  followCursor_ = true;
}

bool TextArea::handleKey(const KeyEvent& ev) {
  if (disabled()) return false;
  layout(innerRect().width);
  const bool shift = ev.mods & ModShift;
  const int height = std::max(1, innerRect().height);
  // Aims for the column where the run of vertical moves began: from column 7, Down onto a line two
  // cells wide gives column 2, and the next Down 7 again if that row is long enough. A target
  // above the first row goes to the start of the text, one below the last to its end.
  auto vertical = [&](int delta) {
    const Position p = cursorPosition();
    if (wantColumn_ < 0) wantColumn_ = p.column;
    const int want = wantColumn_;
    const int target = p.row + delta;
    size_t to = target < 0 ? 0 : target >= static_cast<int>(rows_.size()) ? text_.size() : offsetAt(target, want);
    moveCursor(to, shift);
    wantColumn_ = want;
  };
  switch (ev.key) {
    case Key::Rune: {
      std::string s;
      encodeRune(s, ev.rune);
      insertText(s);
      return true;
    }
    case Key::Enter: insertText("\n"); return true;
    case Key::Backspace:
      if (hasSelection()) insertText("");
      else if (cursor_ > 0) replace(prevRuneStart(text_, cursor_), cursor_, "");
      return true;
    case Key::Delete:
      if (hasSelection()) {
        insertText("");
      } else if (cursor_ < text_.size()) {
        size_t len;
        decodeRune(text_, cursor_, len);
        replace(cursor_, cursor_ + len, "");
      }
      return true;
    case Key::Left:
      wantColumn_ = -1;
      if (hasSelection() && !shift) moveCursor(selection().start, false);
      else moveCursor(prevRuneStart(text_, cursor_), shift);
      return true;
    case Key::Right:
      wantColumn_ = -1;
      if (hasSelection() && !shift) {
        moveCursor(selection().end, false);
      } else if (cursor_ < text_.size()) {
        size_t len;
        decodeRune(text_, cursor_, len);
        moveCursor(cursor_ + len, shift);
      }
      return true;
    case Key::Up: vertical(-1); return true;
    case Key::Down: vertical(1); return true;
    case Key::PageUp: vertical(-height); return true;
    case Key::PageDown: vertical(height); return true;
    case Key::Home: {
      wantColumn_ = -1;
      const Row& r = rows_[static_cast<size_t>(rowOf(cursor_))];
      moveCursor(r.start, shift);
      return true;
    }
    case Key::End: {
      wantColumn_ = -1;
      const int row = rowOf(cursor_);
      const Row& r = rows_[static_cast<size_t>(row)];
      // On a soft-wrapped row r.end is the next row's start, so a huge column is passed to make
      // offsetAt stop before the last rune instead.
      moveCursor(r.last ? r.end : offsetAt(row, 1 << 30), shift);
      return true;
    }
    case Key::Ctrl:
      switch (ev.rune) {
        case 'a': select(0, text_.size()); return true;
        case 'c':
          if (hasSelection()) (copy_ ? copy_ : [](const std::string& s) { privateClipboard() = s; })(selection().text);
          return true;
        case 'x':
          if (hasSelection()) {
            (copy_ ? copy_ : [](const std::string& s) { privateClipboard() = s; })(selection().text);
            // Has to follow the copy, because it removes the selected text.
            insertText("");
          }
          return true;
        case 'v': {
          const std::string s = paste_ ? paste_() : privateClipboard();
          // An empty clipboard is skipped, since handlePaste with an empty string would delete the
          // selection.
          if (!s.empty()) handlePaste(s);
          return true;
        }
        default: return false;
      }
    default: return false;
  }
}

// CR LF and a lone CR each become one line feed. The result is inserted in one call, so a paste
// replaces the selection once and runs changed_ once.
void TextArea::handlePaste(const std::string& text) {
  if (disabled()) return;
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += text[i];
    }
  }
  insertText(s);
}

bool TextArea::handleMouse(const MouseEvent& ev) {
  // A drag keeps receiving events after the pointer leaves the area, until the release.
  if (!visible() || (!rect().contains(ev.x, ev.y) && !dragging_)) return false;
  const Rect r = innerRect();
  layout(r.width);
  auto offsetUnder = [&] {
    // Pins the pointer to the visible rows: in an area five rows high scrolled to row 10, a
    // pointer below it gives row 14.
    return offsetAt(std::clamp(ev.y - r.y, 0, std::max(0, r.height - 1)) + rowOffset_, std::max(0, ev.x - r.x) + colOffset_);
  };
  switch (ev.action) {
    case MouseAction::Press:
      if (ev.button != MouseButton::Left) return true;
      if (!disabled()) takeFocus();
      moveCursor(offsetUnder(), ev.mods & ModShift);
      wantColumn_ = -1;
      dragging_ = true;
      return true;
    case MouseAction::Move:
      if (dragging_) moveCursor(offsetUnder(), true);
      return true;
    case MouseAction::Release: dragging_ = false; return true;
    case MouseAction::WheelUp: rowOffset_ = std::max(0, rowOffset_ - 1); followCursor_ = false; return true;
    case MouseAction::WheelDown:
      // Stops once the last row is at the bottom: 20 rows in a height of 5 give at most 15.
      rowOffset_ = std::min(std::max(0, static_cast<int>(rows_.size()) - r.height), rowOffset_ + 1);
      followCursor_ = false;
      return true;
    default: return true;
  }
}

void TextArea::drawContent(Canvas& c) {
  const Rect r = innerRect();
  layout(r.width);
  if (r.height <= 0 || r.width <= 0) return;
  const Position cur = cursorPosition();
  // A new size re-wraps the rows and moves the last visible one, whichever
  // came first, the new text or the new size: an area that showed its
  // cursor keeps showing it, and a taller one shows the rows above its
  // first rather than blank rows below its last. One scrolled away from its
  // cursor stays scrolled.
  if (r.width != shownWidth_ || r.height != shownHeight_) {
    rowOffset_ = std::min(rowOffset_, std::max(0, static_cast<int>(rows_.size()) - r.height));
    // cursorShown_ still describes the previous draw here; it is updated only after scrolling.
    if (cursorShown_) followCursor_ = true;
    shownWidth_ = r.width, shownHeight_ = r.height;
  }
  if (followCursor_) {
    if (cur.row < rowOffset_) rowOffset_ = cur.row;
    // Scrolls just far enough: cursor row 12 in a height of 5 gives offset 8, showing rows 8 to
    // 12.
    if (cur.row >= rowOffset_ + r.height) rowOffset_ = cur.row - r.height + 1;
    if (!wrap_) {
      if (cur.column < colOffset_) colOffset_ = cur.column;
      if (cur.column >= colOffset_ + r.width) colOffset_ = cur.column - r.width + 1;
    }
    followCursor_ = false;
  }
  cursorShown_ = cur.row >= rowOffset_ && cur.row < rowOffset_ + r.height;
  if (wrap_) colOffset_ = 0;
  const Style ts = textStyle_.value_or(style());
  Style ss = selectedStyle_.value_or(ts);
  // Toggled rather than set, so that a selection still stands out when the text style is already
  // reversed.
  if (!selectedStyle_) ss.attrs ^= AttrReverse;
  if (text_.empty() && !placeholder_.empty()) c.print(r.x, r.y, placeholder_, ts.attributes(AttrDim), r.width);
  const Selection sel = selection();
  for (int i = 0; i < r.height && rowOffset_ + i < static_cast<int>(rows_.size()); ++i) {
    const Row& row = rows_[static_cast<size_t>(rowOffset_ + i)];
    int x = 0;
    for (size_t p = row.start; p < row.end;) {
      size_t len;
      const char32_t rune = decodeRune(text_, p, len);
      const bool selected = p >= sel.start && p < sel.end;
      const int w = runeWidth(rune);
      // A wide rune cut by either edge is left out whole.
      if (x >= colOffset_ && x - colOffset_ + w <= r.width) c.put(r.x + x - colOffset_, r.y + i, rune, selected ? ss : ts);
      x += w;
      p += len;
    }
    // A selected line feed shows as one selected blank.
    if (row.last && row.end < text_.size() && row.end >= sel.start && row.end < sel.end && x >= colOffset_ &&
        x - colOffset_ < r.width)
      c.put(r.x + x - colOffset_, r.y + i, U' ', ss);
  }
  if (hasFocus() && !disabled()) {
    // A cursor after a full row has a column equal to the width, so x is held to the last cell.
    const int y = cur.row - rowOffset_, x = cur.column - colOffset_;
    if (y >= 0 && y < r.height)
      if (Application* a = app()) a->setCursor(r.x + std::min(x, r.width - 1), r.y + y);
  }
}

}  // namespace wexel::tui::tk
