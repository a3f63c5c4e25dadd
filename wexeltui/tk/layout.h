// Layout containers: Flex (a row or column of items with fixed or
// proportional sizes) and Pages (named full-size pages, one or more shown).
#pragma once

#include <string>
#include <vector>

#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

class Flex : public Widget {
 public:
  enum class Direction { Row, Column };  // Row: items side by side
  explicit Flex(Direction d = Direction::Column) : dir_(d) {}

  // Adds an item: fixedSize > 0 is its size in cells; otherwise it shares
  // the free space by proportion. A null item is an empty spacer. focus
  // marks the item that receives the focus when the Flex is focused.
  Flex& addItem(Widget::Ptr item, int fixedSize, int proportion, bool focus = false);
  // Changes the size of an existing item.
  void resizeItem(const Widget* item, int fixedSize, int proportion);
  // The fewest cells an item keeps when the space is short. A flexible item
  // gets its minimum before the rest is shared, taking the cells from the
  // fixed items that may shrink: a fixed item with a minimum shrinks down to
  // it, the last such item first. When that is not enough, the fixed items
  // marked hideBelow give up their remaining cells too (last first), hidden
  // rather than kept at a size too small to show anything. A fixed item
  // without a minimum keeps its size; a flexible one without one may get
  // none. What still does not fit is cut at the end.
  Flex& setMinSize(const Widget* item, int minSize, bool hideBelow = false);
  void clear();
  size_t itemCount() const { return items_.size(); }

  std::vector<Widget*> children() const override;
  Widget* focusTarget() override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  struct Item {
    Widget::Ptr widget;
    int fixed, proportion;
    bool focus;
    int min = -1;  // -1: none set
    bool hideBelow = false;
  };
  // The size of each item in total cells.
  std::vector<int> sizes(int total) const;
  Direction dir_;
  std::vector<Item> items_;
};

class Pages : public Widget {
 public:
  // Adds (or replaces) a page. resize makes it fill the Pages' area.
  Pages& addPage(const std::string& name, Widget::Ptr page, bool resize, bool visible);
  void removePage(const std::string& name);
  // Shows the page and hides all others; it gets the focus.
  void switchToPage(const std::string& name);
  // Name of the last visible page (the one on top), or "".
  std::string frontPage() const;
  Widget::Ptr page(const std::string& name) const;
  void setChangedFunc(std::function<void()> f) { changed_ = std::move(f); }

  std::vector<Widget*> children() const override;
  Widget* focusTarget() override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  struct Page {
    std::string name;
    Widget::Ptr widget;
    bool resize;
    bool visible;
  };
  void focusFront();
  std::vector<Page> pages_;
  std::function<void()> changed_;
};

}  // namespace wexel::tui::tk
