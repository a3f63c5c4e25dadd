// Containers of our toolkit: records that arrange the widgets of other
// records. Made on any thread (a layout's items are fixed when it is made);
// their Qt widgets are made on the GUI thread when first shown. A container
// keeps the records it shows alive, so a widget shown in it survives while
// it is shown, whoever else lets go of it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

using WidgetList = std::vector<std::shared_ptr<Widget>>;

// A plain container: `items` from top to bottom (vertical) or from left to
// right, with the theme's spacing between them.
std::shared_ptr<Widget> newBox(bool horizontal, WidgetList items);

// A plain container with our border layout: top, bottom, left and right at
// the edges, center filling the rest. Any of them may be null.
std::shared_ptr<Widget> newBorder(std::shared_ptr<Widget> top, std::shared_ptr<Widget> bottom,
                                  std::shared_ptr<Widget> left, std::shared_ptr<Widget> right,
                                  std::shared_ptr<Widget> center);

// A plain container with a grid of equal cells: `count` columns filled row
// by row, or (byRows) `count` rows filled column by column. A count below 1
// lays out as one.
std::shared_ptr<Widget> newGrid(bool byRows, int64_t count, WidgetList items);

// A plain container with a two-column form: items in pairs, label then
// widget (an odd last item stands alone as a label).
std::shared_ptr<Widget> newForm(WidgetList items);

// Two records side by side (horizontal, leading on the left) or one above
// the other, with a movable divider. The offset is the share of the space
// given to the leading one; it starts at 0.5 and follows the user's drags.
class Split : public Widget {
 public:
  Split(bool horizontal, std::shared_ptr<Widget> leading, std::shared_ptr<Widget> trailing);
  // Any thread, queued: takes the offset and lays out again when it
  // differs from the current one (NaN always differs); an equal offset
  // does nothing.
  void setOffset(double offset);

 private:
  class Impl;
  QWidget* build() override;

  const bool horizontal_;
  const std::shared_ptr<Widget> leading_, trailing_;
};

// Scrolls one record in both directions.
class Scroll : public Widget {
 public:
  explicit Scroll(std::shared_ptr<Widget> content) : content_(std::move(content)) {}
  // Any thread, queued: the smallest size the scroll asks its layout for.
  void setMinSize(float width, float height);

 private:
  QWidget* build() override;
  const std::shared_ptr<Widget> content_;
};

// Tabs, each a title over one record's widget.
class Tabs : public Widget {
 public:
  Tabs() = default;
  // Mirror; any thread: the selected tab, -1 when there is none.
  int64_t selectedIndex() const noexcept { return selected_.load(std::memory_order_relaxed); }
  // Any thread, queued: selects tab i when it exists and is not selected
  // already; otherwise nothing changes.
  void select(int64_t i);
  // Any thread, queued: a new tab after the others. Content that holds
  // these tabs (or is them) is left out.
  void append(std::string title, std::shared_ptr<Widget> content);

 private:
  QWidget* build() override;
  std::atomic<int64_t> selected_{-1};
};

// A column of items, each a title button over its detail, which the
// button opens and closes. Items are added closed.
class Accordion : public Widget {
 public:
  Accordion() = default;
  // Any thread, queued: a closed item after the others. A detail that
  // holds this accordion (or is it) is left out.
  void append(std::string title, std::shared_ptr<Widget> detail);

 private:
  QWidget* build() override;
};

}  // namespace wexel::lumo
