/*
 * Draws the box that widgets share, passes mouse events down the tree and works out focus by
 * following parent pointers upwards. Only the root's application pointer is read, so in a tree
 * whose root has none nothing has the focus and takeFocus does nothing. A mouse event meets the
 * widget's filter first, then its handler, which offers it to the children by the same path.
 */
#include "wexeltui/tk/widget.h"

#include <algorithm>

#include "wexeltui/tk/application.h"

namespace wexel::tui::tk {

Theme& theme() {
  static Theme* t = new Theme();  // immortal: widgets may draw during exit
  return *t;
}

void useDoubleBordersAlways() { theme().doubleBordersAlways = true; }

Widget::Widget() = default;
Widget::~Widget() = default;

Rect Widget::innerRect() const {
  Rect r = rect_;
  const int b = border_ ? 1 : 0;
  r.x += b + padLeft_;
  r.y += b + padTop_;
  // With a border and one cell of padding on each side, a width of 10 leaves 10 - 2 - 2 = 6. A box
  // too small for its frame gets 0, not a negative size.
  r.width = std::max(0, r.width - 2 * b - padLeft_ - padRight_);
  r.height = std::max(0, r.height - 2 * b - padTop_ - padBottom_);
  return r;
}

Application* Widget::app() const {
  const Widget* w = this;
  while (w->parent_) w = w->parent_;
  return w->app_;
}

bool Widget::hasFocus() const {
  Application* a = app();
  return a && a->focused() == this;
}

bool Widget::containsFocus() const {
  Application* a = app();
  if (!a) return false;
  for (const Widget* w = a->focused(); w; w = w->parent_)
    if (w == this) return true;
  return false;
}

void Widget::takeFocus() {
  if (Application* a = app()) a->setFocus(this);
}

void Widget::focusChanged(bool focused) {
  if (focused && onFocus_) onFocus_();
  if (!focused && onBlur_) onBlur_();
}

bool Widget::deliverMouse(const MouseEvent& ev) {
  if (!visible_) return false;
  // Only the filter is limited to the rectangle here; an override of handleMouse also gets events
  // outside it and must check for itself.
  if (mouseCapture_ && rect_.contains(ev.x, ev.y) && mouseCapture_(ev)) return true;
  return handleMouse(ev);
}

bool Widget::handleMouse(const MouseEvent& ev) {
  if (!visible_ || !rect_.contains(ev.x, ev.y)) return false;
  auto kids = children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if ((*it)->deliverMouse(ev)) return true;
  // A container whose children left the event unused reports it unused and does not take the focus
  // itself.
  if (!kids.empty()) return false;
  if (ev.action == MouseAction::Click || ev.action == MouseAction::Press) {
    // A press, or a click on a disabled widget, counts as used but moves no focus.
    if (ev.action == MouseAction::Click && !disabled_) takeFocus();
    return true;
  }
  return false;
}

void Widget::draw(Canvas& c) {
  if (!visible_ || rect_.width <= 0 || rect_.height <= 0) return;
  const Rect oldClip = c.clip();
  c.setClip(oldClip.intersect(rect_));
  const Style bg = style();
  c.fill(rect_, U' ', bg);
  if (border_ && rect_.width >= 2 && rect_.height >= 2) {
    const bool dbl = theme().doubleBordersAlways || containsFocus();
    Style bs = borderStyle_.value_or(theme().border);
    if (!borderStyle_) bs.bg = bg.bg;
    const char32_t h = dbl ? U'═' : U'─', v = dbl ? U'║' : U'│';
    const char32_t tl = dbl ? U'╔' : U'┌', tr = dbl ? U'╗' : U'┐', bl = dbl ? U'╚' : U'└', br = dbl ? U'╝' : U'┘';
    const int x0 = rect_.x, y0 = rect_.y, x1 = rect_.x + rect_.width - 1, y1 = rect_.y + rect_.height - 1;
    for (int x = x0 + 1; x < x1; ++x) c.put(x, y0, h, bs), c.put(x, y1, h, bs);
    for (int y = y0 + 1; y < y1; ++y) c.put(x0, y, v, bs), c.put(x1, y, v, bs);
    c.put(x0, y0, tl, bs), c.put(x1, y0, tr, bs), c.put(x0, y1, bl, bs), c.put(x1, y1, br, bs);
    if (!title_.empty() && rect_.width > 2) {
      Style ts = theme().title;
      ts.bg = bs.bg;
      const int room = rect_.width - 2;
      auto lines = styledLines(title_, ts, true);
      // A box 12 wide has room for 10 cells: a centred title of 4 starts at x0 + 1 + 3, a
      // right-aligned one at x0 + 1 + 6.
      const int w = std::min(room, lineWidth(lines[0]));
      int x = x0 + 1;
      if (titleAlign_ == Align::Center) x += (room - w) / 2;
      else if (titleAlign_ == Align::Right) x += room - w;
      c.printLine(x, y0, lines[0], w);
    }
  }
  c.setClip(oldClip.intersect(innerRect()));
  drawContent(c);
  c.setClip(oldClip);
}

}  // namespace wexel::tui::tk
