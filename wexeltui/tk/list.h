// A scrolling list of one-line entries with a current entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

class List : public Widget {
 public:
  using Func = std::function<void(int index, const std::string& text)>;
  void addItem(std::string text) { items_.push_back(std::move(text)); }
  void clear() { items_.clear(), current_ = 0, offset_ = 0; }
  int itemCount() const { return static_cast<int>(items_.size()); }
  const std::string& itemText(int i) const { return items_.at(static_cast<size_t>(i)); }
  void setItemText(int i, std::string t) { items_.at(static_cast<size_t>(i)) = std::move(t); }
  // Moves the current entry (clamped); runs the changed function.
  void setCurrentItem(int i);
  int currentItem() const { return current_; }
  // First shown entry.
  int offset() const { return offset_; }
  void setStyles(Style entry, Style current) { entry_ = entry, currentStyle_ = current; }
  // Draws the current entry like the others (no highlight).
  void setHighlightCurrent(bool on) { highlight_ = on; }
  // Enter or a click on an entry.
  void setSelectedFunc(Func f) { selected_ = std::move(f); }
  void setChangedFunc(Func f) { changed_ = std::move(f); }
  // Index of the entry at screen row y, or -1.
  int indexAtRow(int y) const;

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  void select();
  std::vector<std::string> items_;
  int current_ = 0, offset_ = 0;
  bool highlight_ = true;
  std::optional<Style> entry_, currentStyle_;
  Func selected_, changed_;
};

}  // namespace wexel::tui::tk
