// A drop-down: a one-line field showing the chosen option (or a text when
// none is chosen) that opens a list of options drawn over everything else.
//
// Keys when closed: Enter, Down or Space open the list; Tab, Backtab and
// Esc go to the form (when in one). Keys when open: Up/Down/Home/End move
// the list's current entry, Enter chooses it, Esc closes, Tab closes and
// moves on. The widget's own key filter (setInputCapture) runs before all
// of these, so a filter can read isOpen() and reshape the keys. While
// open, the drop-down takes every mouse event: a click on an entry
// chooses it, a click elsewhere closes the list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wexeltui/tk/controls.h"
#include "wexeltui/tk/list.h"

namespace wexel::tui::tk {

class DropDown : public FormItem {
 public:
  DropDown();
  void addOption(std::string text, std::function<void()> selected = nullptr);
  void clearOptions();
  int optionCount() const { return static_cast<int>(options_.size()); }
  const std::string& optionText(int i) const { return options_.at(static_cast<size_t>(i)).text; }
  // Chooses an option without running any function; -1 chooses none (the
  // field then shows the no-selection text).
  void setCurrentOption(int i);
  int currentOption() const { return current_; }
  // The open list's current (highlighted) entry.
  void setListCurrent(int i) { list_->setCurrentItem(i); }
  int listCurrent() const { return list_->currentItem(); }
  void setFieldWidth(int w) { fieldWidth_ = w; }
  int fieldWidth() const override { return fieldWidth_; }
  // Text around the options in the list and around the chosen one in the
  // field, and the field's text when nothing is chosen.
  void setTextOptions(std::string prefix, std::string suffix, std::string currentPrefix,
                      std::string currentSuffix, std::string noSelection);
  // Styles of the list's entries (and its background) and its current entry.
  void setListStyles(Style entry, Style current);
  // Draws the list's current entry like the others.
  void setListHighlight(bool on) { list_->setHighlightCurrent(on); }
  // Field styles when closed and when focused.
  void setFieldStyles(Style normal, Style focused) { fieldStyle_ = normal, focusedStyle_ = focused; }
  // Called with the option's text and index after one is chosen (after the
  // option's own function).
  void setSelectedFunc(std::function<void(const std::string&, int)> f) { selected_ = std::move(f); }
  // Called at the start of every draw (the list may have opened or closed).
  void setDrawFunc(std::function<void()> f) { drawFunc_ = std::move(f); }

  bool isOpen() const { return open_; }
  void open();
  void close();

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;
  void drawOverlay(Canvas& c) override;
  void focusChanged(bool focused) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  struct Option {
    std::string text;
    std::function<void()> selected;
  };
  void choose(int i);
  Rect listRect(const Canvas& c) const;
  std::vector<Option> options_;
  std::shared_ptr<List> list_;
  int current_ = -1;
  int fieldWidth_ = 0;
  bool open_ = false;
  int fieldX_ = 0;
  std::string prefix_, suffix_, curPrefix_, curSuffix_, noSelection_;
  std::optional<Style> fieldStyle_, focusedStyle_;
  std::function<void(const std::string&, int)> selected_;
  std::function<void()> drawFunc_;
};

}  // namespace wexel::tui::tk
