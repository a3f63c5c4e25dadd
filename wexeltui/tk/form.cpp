/*
 * Treats the items and the buttons after them as one ring of focusable children, numbered from 0,
 * and draws them as rows followed by a row of buttons. Callbacks set when a child is added bring
 * the keys it gives up to move(), which finds the focused child and focuses its neighbour.
 * Positions are worked out afresh in each draw, so adding or clearing children needs no layout
 * step.
 */
#include "wexeltui/tk/form.h"

#include <algorithm>

#include "wexeltui/tk/application.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

void Form::addItem(std::shared_ptr<FormItem> item) {
  adopt(item.get());
  item->setFinishedFunc([this](const KeyEvent& ev) { move(ev); });
  items_.push_back(std::move(item));
}

std::shared_ptr<InputField> Form::addInputField(const std::string& label, const std::string& text, int fieldWidth) {
  auto f = std::make_shared<InputField>();
  f->setLabel(label);
  f->setText(text);
  f->setFieldWidth(fieldWidth);
  addItem(f);
  return f;
}

std::shared_ptr<Checkbox> Form::addCheckbox(const std::string& label, bool checked) {
  auto c = std::make_shared<Checkbox>();
  c->setLabel(label);
  c->setChecked(checked);
  addItem(c);
  return c;
}

std::shared_ptr<Button> Form::addButton(const std::string& label, std::function<void()> selected) {
  auto b = std::make_shared<Button>(label);
  b->setSelectedFunc(std::move(selected));
  b->setExitFunc([this](const KeyEvent& ev) { move(ev); });
  adopt(b.get());
  buttons_.push_back(b);
  return b;
}

void Form::clear(bool includeButtons) {
  // Asked before disown(), while the children still belong to the form.
  const bool had = containsFocus();
  for (auto& i : items_) disown(i.get());
  items_.clear();
  if (includeButtons) {
    for (auto& b : buttons_) disown(b.get());
    buttons_.clear();
  }
  focus_ = 0;
  if (had)
    if (Application* a = app()) a->setFocus(this);
}

Widget* Form::at(int i) const {
  if (i < 0) return nullptr;
  if (i < itemCount()) return items_[static_cast<size_t>(i)].get();
  i -= itemCount();
  if (i < buttonCount()) return buttons_[static_cast<size_t>(i)].get();
  return nullptr;
}

void Form::setFocusIndex(int i) {
  const int n = itemCount() + buttonCount();
  if (n == 0) return;
  // The second modulo handles negatives: with 5 children, -1 gives 4 (the last) and 5 gives 0.
  focus_ = ((i % n) + n) % n;
  if (Application* a = app()) a->setFocus(at(focus_));
}

int Form::focusIndex() const {
  Application* a = app();
  // Asks the application and not focus_, which does not follow focus that a child takes for
  // itself, as a drop-down does on a click.
  Widget* f = a ? a->focused() : nullptr;
  for (int i = 0; i < itemCount() + buttonCount(); ++i)
    if (at(i) == f) return i;
  return -1;
}

void Form::move(const KeyEvent& ev) {
  // With no child focused this counts as index 0, so Backtab goes to the last child.
  const int cur = std::max(0, focusIndex());
  if (ev.is(Key::Esc)) {
    if (cancel_) cancel_();
    return;
  }
  if (ev.is(Key::Backtab)) setFocusIndex(cur - 1);
  else setFocusIndex(cur + 1);  // Tab, Enter
}

bool Form::handleChildKey(const KeyEvent& ev) {
  if (ev.is(Key::Tab) || ev.is(Key::Backtab) || ev.is(Key::Esc)) {
    move(ev);
    return true;
  }
  return false;
}

std::vector<Widget*> Form::children() const {
  std::vector<Widget*> out;
  for (auto& i : items_) out.push_back(i.get());
  for (auto& b : buttons_) out.push_back(b.get());
  return out;
}

Widget* Form::focusTarget() {
  Widget* w = at(focus_);
  // Falls back to the first child, and in an empty form to the form itself.
  if (!w) w = at(0);
  return w ? w : this;
}

void Form::drawContent(Canvas& c) {
  const Rect r = innerRect();
  int labelWidth = 0;
  for (auto& i : items_) labelWidth = std::max(labelWidth, stringWidth(i->label()));
  int y = r.y;
  for (auto& i : items_) {
    i->setLabelWidth(labelWidth);
    // A field of 10 cells beside an 8-cell label column gets 18 cells, cut to the form's width; a
    // field width of 0 takes the whole row.
    int w = i->fieldWidth() > 0 ? std::min(r.width, labelWidth + i->fieldWidth()) : r.width;
    i->setRect({r.x, y, w, 1});
    y += 1 + padding_;
  }
  // Focused item last: an open drop-down's field stays on top.
  for (auto& i : items_) i->draw(c);
  if (buttons_.empty()) return;
  if (!items_.empty()) y = std::max(y, r.y);
  int total = 0;
  for (auto& b : buttons_) total += stringWidth(b->label()) + 4 + 2;
  // Takes off the gap after the last button. "Ok" and "Cancel" need 6 + 2 + 10 = 18 cells, so
  // centred in 40 they start 11 cells in.
  total -= 2;
  int x = r.x;
  if (buttonsAlign_ == Align::Center) x += std::max(0, (r.width - total) / 2);
  else if (buttonsAlign_ == Align::Right) x += std::max(0, r.width - total);
  for (auto& b : buttons_) {
    const int w = stringWidth(b->label()) + 4;
    b->setRect({x, y, w, 1});
    b->draw(c);
    x += w + 2;
  }
}

}  // namespace wexel::tui::tk
