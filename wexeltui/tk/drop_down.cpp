/*
 * Keeps the options, the chosen index and a popup list in step, and turns keys and mouse events
 * into opening, moving, choosing or closing. While closed, events act on the one-line field; once
 * open, the list takes the keys and the mouse stays grabbed until close() releases it.
 * drawContent() paints the field, records its x position and registers an overlay; drawOverlay()
 * then places the list from that position. Entry i of the list stands for options_[i], so both
 * must change together.
 */
#include "wexeltui/tk/drop_down.h"

#include <algorithm>

#include "wexeltui/tk/application.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

DropDown::DropDown() : list_(std::make_shared<List>()) {}

void DropDown::addOption(std::string text, std::function<void()> selected) {
  // The list holds the decorated text and options_ the bare one, so setTextOptions() can rebuild
  // the entries with another prefix and suffix.
  list_->addItem(prefix_ + text + suffix_);
  options_.push_back({std::move(text), std::move(selected)});
}

void DropDown::clearOptions() {
  options_.clear();
  list_->clear();
  current_ = -1;
}

void DropDown::setCurrentOption(int i) {
  // An index outside the options becomes -1, and the list's highlight then stays where it was.
  current_ = (i >= 0 && i < optionCount()) ? i : -1;
  if (current_ >= 0) list_->setCurrentItem(current_);
}

void DropDown::setTextOptions(std::string prefix, std::string suffix, std::string currentPrefix,
                              std::string currentSuffix, std::string noSelection) {
  prefix_ = std::move(prefix), suffix_ = std::move(suffix);
  curPrefix_ = std::move(currentPrefix), curSuffix_ = std::move(currentSuffix);
  noSelection_ = std::move(noSelection);
  for (int i = 0; i < optionCount(); ++i) list_->setItemText(i, prefix_ + options_[static_cast<size_t>(i)].text + suffix_);
}

void DropDown::setListStyles(Style entry, Style current) {
  list_->setStyles(entry, current);
  list_->setStyle(entry);
}

void DropDown::open() {
  if (open_ || options_.empty()) return;
  open_ = true;
  if (Application* a = app()) a->grabMouse(this);
}

void DropDown::close() {
  if (!open_) return;
  open_ = false;
  if (Application* a = app()) a->releaseMouse(this);
}

void DropDown::focusChanged(bool focused) {
  // Losing the focus has to end the mouse grab too, or clicks meant for other widgets would still
  // come here.
  if (!focused) close();
  FormItem::focusChanged(focused);
}

void DropDown::choose(int i) {
  // Closing comes first, so the callbacks run with the list shut and the mouse released; an index
  // out of range does nothing more than close.
  close();
  if (i < 0 || i >= optionCount()) return;
  current_ = i;
  // Copy: the functions may change the options.
  auto fn = options_[static_cast<size_t>(i)].selected;
  const std::string text = options_[static_cast<size_t>(i)].text;
  if (fn) fn();
  if (selected_) selected_(text, i);
}

bool DropDown::handleKey(const KeyEvent& ev) {
  if (!open_) {
    if (ev.is(Key::Enter) || ev.is(Key::Down) || (ev.is(Key::Rune) && ev.rune == U' ')) {
      open();
      return true;
    }
    if (ev.is(Key::Tab) || ev.is(Key::Backtab) || ev.is(Key::Esc)) return finish(ev);
    return false;
  }
  switch (ev.key) {
    case Key::Up: case Key::Down: case Key::Home: case Key::End: case Key::PageUp: case Key::PageDown:
      return list_->handleKey(ev);
    case Key::Enter: choose(list_->currentItem()); return true;
    case Key::Esc: close(); return true;
    // The key is used up even if finish() finds no form callback, because it has closed the list.
    case Key::Tab: case Key::Backtab: close(); finish(ev); return true;
    default: return true;  // the open list takes every key
  }
}

Rect DropDown::listRect(const Canvas& c) const {
  const Rect r = innerRect();
  int w = 0;
  for (int i = 0; i < optionCount(); ++i) w = std::max(w, stringWidth(list_->itemText(i)));
  w = std::max(w, fieldWidth_);
  int h = optionCount();
  int y = r.y + 1;
  // With 24 rows, the field on row 20 and 10 options, below is 3, so the list goes above, on rows
  // 10 to 19. When there is no more room above, it stays below and is cut to the rows left.
  const int below = c.height() - y;
  if (h > below && r.y > below) {  // more room above the field
    h = std::min(h, r.y);
    y = r.y - h;
  } else {
    h = std::min(h, below);
  }
  // Moves a list that would overrun the right edge to the left: field at 70, list 20 wide, canvas
  // 80 wide gives x = 60.
  int x = std::min(fieldX_, std::max(0, c.width() - w));
  return {x, y, std::min(w, c.width()), h};
}

bool DropDown::handleMouse(const MouseEvent& ev) {
  if (!open_) {
    if (!visible() || !rect().contains(ev.x, ev.y)) return false;
    if (ev.action == MouseAction::Click && !disabled()) {
      takeFocus();
      open();
    }
    return true;
  }
  // Open: every event comes here (mouse grab).
  const Rect lr = list_->rect();
  if (lr.contains(ev.x, ev.y)) {
    if (ev.action == MouseAction::WheelUp || ev.action == MouseAction::WheelDown) return list_->handleMouse(ev);
    if (ev.action == MouseAction::Move || ev.action == MouseAction::Press) {
      if (int i = list_->indexAtRow(ev.y); i >= 0) list_->setCurrentItem(i);
      return true;
    }
    if (ev.action == MouseAction::Click || ev.action == MouseAction::DoubleClick) choose(list_->indexAtRow(ev.y));
    return true;
  }
  if (ev.action == MouseAction::Click) close();
  return true;
}

void DropDown::drawContent(Canvas& c) {
  if (drawFunc_) drawFunc_();
  const Rect r = innerRect();
  // Kept for listRect(), which lines the list up with the field and not with the label.
  fieldX_ = drawLabel(c);
  int w = r.x + r.width - fieldX_;
  if (fieldWidth_ > 0) w = std::min(w, fieldWidth_);
  if (w <= 0) return;
  const Style fs = hasFocus() ? focusedStyle_.value_or(theme().buttonFocused) : fieldStyle_.value_or(theme().field);
  c.fill({fieldX_, r.y, w, 1}, U' ', fs);
  const std::string shown = current_ >= 0 ? curPrefix_ + options_[static_cast<size_t>(current_)].text + curSuffix_ : noSelection_;
  c.printLine(fieldX_, r.y, styledLines(shown, fs, true)[0], w);
  if (open_)
    if (Application* a = app()) a->addOverlay(this);
}

void DropDown::drawOverlay(Canvas& c) {
  if (!open_) return;
  list_->setRect(listRect(c));
  list_->draw(c);
}

}  // namespace wexel::tui::tk
