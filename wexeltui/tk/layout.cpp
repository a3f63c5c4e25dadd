/*
 * Sizes and draws nested widgets. Flex recomputes its sizes on each draw, gives every item its
 * rectangle and then draws it, so a changed size shows at the next draw. Pages keeps its pages in
 * stacking order: the vector's last visible page is on top, and focus and front-page lookups
 * search from the back. Both containers call adopt on a widget they take in and disown on one they
 * let go.
 */
#include "wexeltui/tk/layout.h"

#include <algorithm>

#include "wexeltui/tk/application.h"

namespace wexel::tui::tk {

Flex& Flex::addItem(Widget::Ptr item, int fixedSize, int proportion, bool focus) {
  if (!item) item = std::make_shared<Spacer>();
  // Needs the raw pointer, so it has to come before item is moved into the vector.
  adopt(item.get());
  items_.push_back({std::move(item), fixedSize, proportion, focus});
  return *this;
}

void Flex::resizeItem(const Widget* item, int fixedSize, int proportion) {
  for (auto& it : items_)
    if (it.widget.get() == item) it.fixed = fixedSize, it.proportion = proportion;
}

Flex& Flex::setMinSize(const Widget* item, int minSize, bool hideBelow) {
  for (auto& it : items_)
    if (it.widget.get() == item) it.min = std::max(0, minSize), it.hideBelow = hideBelow;
  return *this;
}

void Flex::clear() {
  // Disowned while items_ still holds the pointers; after items_.clear() a widget nobody else
  // shares is gone.
  for (auto& it : items_) disown(it.widget.get());
  items_.clear();
}

std::vector<Widget*> Flex::children() const {
  std::vector<Widget*> out;
  for (auto& it : items_) out.push_back(it.widget.get());
  return out;
}

// An item added with focus wins even if it would not accept the focus itself; next comes the first
// that accepts it, and last the Flex.
Widget* Flex::focusTarget() {
  for (auto& it : items_)
    if (it.focus) return it.widget.get();
  for (auto& it : items_)
    if (it.widget->acceptsFocus()) return it.widget.get();
  return this;
}

std::vector<int> Flex::sizes(int total) const {
  std::vector<int> out(items_.size());
  // Fixed items at their size, flexible ones at their minimum.
  int need = 0, propSum = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    if (it.fixed > 0) {
      out[i] = it.fixed;
    } else {
      out[i] = std::max(0, it.min);
      propSum += std::max(1, it.proportion);
    }
    need += out[i];
  }
  // Short of space: the fixed items that may shrink give cells up, the last
  // first, down to their minimum and then, where allowed, down to none.
  for (bool hiding : {false, true}) {
    // Stops as soon as everything fits. With total 20, a fixed 10 (min 4) and a flexible item of
    // min 15 need 25, so the fixed one gives 5 and stays at 5.
    for (size_t i = items_.size(); i-- > 0 && need > total;) {
      const Item& it = items_[i];
      if (it.fixed <= 0 || it.min < 0 || (hiding && !it.hideBelow)) continue;
      // The inner min keeps a minimum above the fixed size from making give negative, which would
      // grow the item. The hiding pass takes all that is left, possibly more than is missing; the
      // surplus goes to the flexible items below.
      const int give = hiding ? out[i] : std::min(need - total, out[i] - std::min(it.min, it.fixed));
      out[i] -= give;
      need -= give;
    }
  }
  // What is left is shared by proportion on top of the minimums.
  int free = std::max(0, total - need);
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    if (it.fixed > 0) continue;
    const int p = std::max(1, it.proportion);
    // Dividing what remains by the remaining proportions loses no cell to rounding: 10 cells for
    // proportions 1, 1, 1 become 3, 3 and 4. The last flexible item has p equal to propSum and
    // takes the rest.
    const int share = propSum > 0 ? free * p / propSum : 0;
    out[i] += share;
    free -= share;
    propSum -= p;
  }
  return out;
}

void Flex::drawContent(Canvas& c) {
  const Rect r = innerRect();
  const int total = dir_ == Direction::Row ? r.width : r.height;
  const std::vector<int> want = sizes(total);
  int pos = dir_ == Direction::Row ? r.x : r.y;
  const int end = pos + total;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Items past the end get size 0, never a negative one.
    const int size = std::max(0, std::min(want[i], end - pos));
    if (dir_ == Direction::Row) items_[i].widget->setRect({pos, r.y, size, r.height});
    else items_[i].widget->setRect({r.x, pos, r.width, size});
    pos += size;
  }
  // The focused item last, so its border is drawn on top of its neighbours'.
  Widget* last = nullptr;
  for (const auto& it : items_) {
    if (it.widget->containsFocus()) last = it.widget.get();
    else it.widget->draw(c);
  }
  if (last) last->draw(c);
}

Pages& Pages::addPage(const std::string& name, Widget::Ptr page, bool resize, bool visible) {
  // Keeps names unique and puts a replaced page on top. It must precede adopt, since the same
  // widget may be added again and removePage disowns it.
  removePage(name);
  adopt(page.get());
  pages_.push_back({name, std::move(page), resize, visible});
  if (changed_) changed_();
  return *this;
}

// Does not run changed_ or move the focus; an unknown name is ignored.
void Pages::removePage(const std::string& name) {
  std::erase_if(pages_, [&](const Page& p) {
    if (p.name != name) return false;
    disown(p.widget.get());
    return true;
  });
}

Widget::Ptr Pages::page(const std::string& name) const {
  for (auto& p : pages_)
    if (p.name == name) return p.widget;
  return nullptr;
}

void Pages::focusFront() {
  if (Application* a = app())
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
      if (it->visible) {
        a->setFocus(it->widget.get());
        return;
      }
}

// An unknown name hides all pages and leaves the focus where it was. changed_ runs last, so it
// sees the new front page.
void Pages::switchToPage(const std::string& name) {
  for (auto& p : pages_) p.visible = p.name == name;
  focusFront();
  if (changed_) changed_();
}

std::string Pages::frontPage() const {
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
    if (it->visible) return it->name;
  return "";
}

std::vector<Widget*> Pages::children() const {
  std::vector<Widget*> out;
  for (auto& p : pages_)
    if (p.visible) out.push_back(p.widget.get());
  return out;
}

Widget* Pages::focusTarget() {
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
    if (it->visible) return it->widget.get();
  return this;
}

void Pages::drawContent(Canvas& c) {
  for (auto& p : pages_) {
    if (!p.visible) continue;
    // Done on every draw, so the page follows a resized container; other pages keep the rectangle
    // they have.
    if (p.resize) p.widget->setRect(innerRect());
    p.widget->draw(c);
  }
}

}  // namespace wexel::tui::tk
