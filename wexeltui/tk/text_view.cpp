/*
 * Shows styled text as rows that scroll but cannot be edited. layout parses and wraps the text
 * into lines_ and keeps the result for one width; keys, wheel and drawing work on those rows. A
 * handled key clears follow_, while a draw with follow_ set moves the view to the end of the text.
 */
#include "wexeltui/tk/text_view.h"

#include <algorithm>

#include "wexeltui/tk/application.h"

namespace wexel::tui::tk {

void TextView::setText(std::string text) {
  text_ = std::move(text);
  invalidate();
}

void TextView::layout(int width) {
  if (laidWidth_ == width) return;
  laidWidth_ = width;
  lines_.clear();
  // The base style is baked into lines_ here, so a new style shows only once the rows are rebuilt.
  Style base = textStyle_.value_or(style());
  for (auto& line : styledLines(text_, base, tags_)) {
    if (!wrap_) {
      lines_.push_back(std::move(line));
      continue;
    }
    for (auto& row : wrapLine(line, width, wordWrap_)) lines_.push_back(std::move(row));
  }
  // A trailing line feed does not make an empty last row.
  if (lines_.size() > 1 && lines_.back().empty() && !text_.empty() && text_.back() == '\n') lines_.pop_back();
}

int TextView::lineCount() {
  layout(innerRect().width);
  return static_cast<int>(lines_.size());
}

bool TextView::handleKey(const KeyEvent& ev) {
  const Rect r = innerRect();
  const int n = lineCount();
  const int maxRow = std::max(0, n - r.height);
  switch (ev.key) {
    case Key::Up: row_ = std::max(0, row_ - 1); break;
    case Key::Down: row_ = std::min(maxRow, row_ + 1); break;
    case Key::PageUp: row_ = std::max(0, row_ - r.height); break;
    case Key::PageDown: row_ = std::min(maxRow, row_ + r.height); break;
    case Key::Home: row_ = 0; break;
    case Key::End: row_ = maxRow; break;
    case Key::Left: col_ = std::max(0, col_ - 1); break;
    case Key::Right: if (!wrap_) ++col_; break;
    default: return false;
  }
  follow_ = false;
  return true;
}

bool TextView::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  // Reusing the key path also clears follow_, so the next draw does not undo the scroll.
  if (ev.action == MouseAction::WheelUp) return handleKey(KeyEvent::of(Key::Up));
  if (ev.action == MouseAction::WheelDown) return handleKey(KeyEvent::of(Key::Down));
  if (ev.action == MouseAction::Click) takeFocus();
  return true;
}

void TextView::drawContent(Canvas& c) {
  const Rect r = innerRect();
  layout(r.width);
  const int n = static_cast<int>(lines_.size());
  if (follow_) row_ = std::max(0, n - r.height);
  // Shorter text can leave row_ past the end; this keeps at least the last row in view.
  row_ = std::min(row_, std::max(0, n - 1));
  for (int i = 0; i < r.height && row_ + i < n; ++i) {
    const StyledLine& line = lines_[static_cast<size_t>(row_ + i)];
    const int w = lineWidth(line);
    int x = r.x;
    // A line of 4 cells in a width of 10 is centred by starting 3 cells in; one wider than the
    // area starts at its left edge.
    if (align_ == Align::Center) x += std::max(0, (r.width - w) / 2);
    else if (align_ == Align::Right) x += std::max(0, r.width - w);
    c.printLine(x, r.y + i, line, r.width - (x - r.x), wrap_ ? 0 : col_);
  }
}

}  // namespace wexel::tui::tk
