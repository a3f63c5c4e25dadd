// A form: form items (input fields, checkboxes, drop-downs) in a column
// with aligned labels, followed by a row of buttons. Tab and Enter move
// the focus to the next item and on to the buttons, Backtab back, both
// wrapping around; Esc runs the cancel function.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wexeltui/tk/controls.h"

namespace wexel::tui::tk {

class Form : public Widget {
 public:
  void addItem(std::shared_ptr<FormItem> item);
  std::shared_ptr<InputField> addInputField(const std::string& label, const std::string& text, int fieldWidth);
  std::shared_ptr<Checkbox> addCheckbox(const std::string& label, bool checked);
  std::shared_ptr<Button> addButton(const std::string& label, std::function<void()> selected);
  // Removes the items, and the buttons too when includeButtons.
  void clear(bool includeButtons);
  int itemCount() const { return static_cast<int>(items_.size()); }
  FormItem* item(int i) const { return items_.at(static_cast<size_t>(i)).get(); }
  int buttonCount() const { return static_cast<int>(buttons_.size()); }
  Button* button(int i) const { return buttons_.at(static_cast<size_t>(i)).get(); }
  // Rows between items.
  void setItemPadding(int rows) { padding_ = rows; }
  void setButtonsAlign(Align a) { buttonsAlign_ = a; }
  void setCancelFunc(std::function<void()> f) { cancel_ = std::move(f); }
  // Focuses the item (or, past the items, the button) with this index.
  void setFocusIndex(int i);
  // Index of the item or button holding the focus (items first), or -1.
  int focusIndex() const;

  std::vector<Widget*> children() const override;
  Widget* focusTarget() override;
  bool handleChildKey(const KeyEvent& ev) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  Widget* at(int i) const;
  void move(const KeyEvent& ev);
  std::vector<std::shared_ptr<FormItem>> items_;
  std::vector<std::shared_ptr<Button>> buttons_;
  int focus_ = 0;
  int padding_ = 1;
  Align buttonsAlign_ = Align::Left;
  std::function<void()> cancel_;
};

}  // namespace wexel::tui::tk
