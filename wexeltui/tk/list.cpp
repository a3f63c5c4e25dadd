/*
 * Keeps a current entry and a scroll offset over a vector of strings. Keys, wheel and clicks move
 * the current entry through setCurrentItem, and the offset follows only when drawing, so
 * indexAtRow answers for the rows last drawn.
 */
#include "wexeltui/tk/list.h"

#include <algorithm>

#include "wexeltui/tk/application.h"

namespace wexel::tui::tk {

void List::setCurrentItem(int i) {
  // With no entries the upper bound below would be -1, and clamp needs low <= high.
  if (items_.empty()) return;
  i = std::clamp(i, 0, itemCount() - 1);
  // The changed function runs only on a real move, not on Up at the first entry.
  if (i == current_) return;
  current_ = i;
  if (changed_) changed_(i, items_[static_cast<size_t>(i)]);
}

void List::select() {
  // An empty list still has current_ 0, so the range check is needed.
  if (current_ >= 0 && current_ < itemCount() && selected_) selected_(current_, items_[static_cast<size_t>(current_)]);
}

int List::indexAtRow(int y) const {
  const Rect r = innerRect();
  if (r.height <= 0 || y < r.y || y >= r.y + r.height) return -1;
  // Inverse of the row mapping in drawContent: top 5, offset 10 and y 7 give entry 12.
  const int i = y - r.y + offset_;
  return i < itemCount() ? i : -1;
}

bool List::handleKey(const KeyEvent& ev) {
  const int page = std::max(1, innerRect().height);
  switch (ev.key) {
    case Key::Up: setCurrentItem(current_ - 1); return true;
    case Key::Down: setCurrentItem(current_ + 1); return true;
    case Key::Home: setCurrentItem(0); return true;
    case Key::End: setCurrentItem(itemCount() - 1); return true;
    case Key::PageUp: setCurrentItem(current_ - page); return true;
    case Key::PageDown: setCurrentItem(current_ + page); return true;
    case Key::Enter: select(); return true;
    default: return false;
  }
}

bool List::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  if (ev.action == MouseAction::WheelUp) setCurrentItem(current_ - 1);
  else if (ev.action == MouseAction::WheelDown) setCurrentItem(current_ + 1);
  else if (ev.action == MouseAction::Click) {
    takeFocus();
    const int i = indexAtRow(ev.y);
    if (i >= 0) {
      // A click on the entry that is already current skips the changed function but still selects.
      setCurrentItem(i);
      select();
    }
  }
  return true;
}

void List::drawContent(Canvas& c) {
  const Rect r = innerRect();
  if (r.height <= 0) return;
  if (current_ < offset_) offset_ = current_;
  // Scrolls just far enough: height 10, offset 12 and current 25 give offset 16, showing 16 to 25.
  if (current_ >= offset_ + r.height) offset_ = current_ - r.height + 1;
  // max comes last because a list shorter than the area makes the difference negative.
  offset_ = std::max(0, std::min(offset_, itemCount() - r.height));
  const Style es = entry_.value_or(style());
  const Style cs = currentStyle_.value_or(theme().field);
  for (int row = 0; row < r.height && offset_ + row < itemCount(); ++row) {
    const int i = offset_ + row;
    const Style s = (i == current_ && highlight_) ? cs : es;
    c.fill({r.x, r.y + row, r.width, 1}, U' ', s);
    c.print(r.x, r.y + row, items_[static_cast<size_t>(i)], s, r.width);
  }
}

}  // namespace wexel::tui::tk
