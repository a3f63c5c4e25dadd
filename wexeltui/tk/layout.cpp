#include "wexeltui/tk/layout.h"

#include <algorithm>

#include "wexeltui/tk/application.h"

namespace wexel::tui::tk {

Flex& Flex::addItem(Widget::Ptr item, int fixedSize, int proportion, bool focus) {
  if (!item) item = std::make_shared<Spacer>();
  adopt(item.get());
  items_.push_back({std::move(item), fixedSize, proportion, focus});
  return *this;
}

void Flex::resizeItem(const Widget* item, int fixedSize, int proportion) {
  for (auto& it : items_)
    if (it.widget.get() == item) it.fixed = fixedSize, it.proportion = proportion;
}

void Flex::removeItem(const Widget* item) {
  std::erase_if(items_, [&](const Item& it) {
    if (it.widget.get() != item) return false;
    disown(it.widget.get());
    return true;
  });
}

void Flex::clear() {
  for (auto& it : items_) disown(it.widget.get());
  items_.clear();
}

std::vector<Widget*> Flex::children() const {
  std::vector<Widget*> out;
  for (auto& it : items_) out.push_back(it.widget.get());
  return out;
}

Widget* Flex::focusTarget() {
  for (auto& it : items_)
    if (it.focus) return it.widget.get();
  for (auto& it : items_)
    if (it.widget->acceptsFocus()) return it.widget.get();
  return this;
}

void Flex::drawContent(Canvas& c) {
  const Rect r = innerRect();
  const int total = dir_ == Direction::Row ? r.width : r.height;
  int fixedSum = 0, propSum = 0;
  for (auto& it : items_) {
    if (it.fixed > 0) fixedSum += it.fixed;
    else propSum += std::max(1, it.proportion);
  }
  int free = std::max(0, total - fixedSum);
  int pos = dir_ == Direction::Row ? r.x : r.y;
  const int end = pos + total;
  for (auto& it : items_) {
    int size;
    if (it.fixed > 0) {
      size = it.fixed;
    } else {
      const int p = std::max(1, it.proportion);
      size = propSum > 0 ? free * p / propSum : 0;
      free -= size;
      propSum -= p;
    }
    size = std::max(0, std::min(size, end - pos));
    if (dir_ == Direction::Row) it.widget->setRect({pos, r.y, size, r.height});
    else it.widget->setRect({r.x, pos, r.width, size});
    pos += size;
  }
  // The focused item last, so its border is drawn on top of its neighbours'.
  Widget* last = nullptr;
  for (auto& it : items_) {
    if (it.widget->containsFocus()) last = it.widget.get();
    else it.widget->draw(c);
  }
  if (last) last->draw(c);
}

Pages& Pages::addPage(const std::string& name, Widget::Ptr page, bool resize, bool visible) {
  removePage(name);
  adopt(page.get());
  pages_.push_back({name, std::move(page), resize, visible});
  if (changed_) changed_();
  return *this;
}

void Pages::removePage(const std::string& name) {
  std::erase_if(pages_, [&](const Page& p) {
    if (p.name != name) return false;
    disown(p.widget.get());
    return true;
  });
}

bool Pages::hasPage(const std::string& name) const {
  return std::any_of(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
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

void Pages::switchToPage(const std::string& name) {
  for (auto& p : pages_) p.visible = p.name == name;
  focusFront();
  if (changed_) changed_();
}

void Pages::showPage(const std::string& name) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
  if (it == pages_.end()) return;
  Page p = std::move(*it);
  pages_.erase(it);
  p.visible = true;
  pages_.push_back(std::move(p));
  focusFront();
  if (changed_) changed_();
}

void Pages::hidePage(const std::string& name) {
  for (auto& p : pages_)
    if (p.name == name) p.visible = false;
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
    if (p.resize) p.widget->setRect(innerRect());
    p.widget->draw(c);
  }
}

}  // namespace wexel::tui::tk
