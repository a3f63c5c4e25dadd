// Simple controls: Button, Checkbox and the one-line InputField.
#pragma once

#include <functional>
#include <string>

#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

// Items a Form lays out in a column with aligned labels.
class FormItem : public Widget {
 public:
  void setLabel(std::string l) { label_ = std::move(l); }
  const std::string& label() const { return label_; }
  // Width given to the label (Form aligns its items); 0 = its own width.
  void setLabelWidth(int w) { labelWidth_ = w; }
  void setLabelStyle(Style s) { labelStyle_ = s; }
  // Cells the field wants; 0 = all that is left.
  virtual int fieldWidth() const { return 0; }
  // Called by the form with a function that moves the focus on (Tab,
  // Backtab, Enter) or cancels (Esc).
  void setFinishedFunc(std::function<void(const KeyEvent&)> f) { finished_ = std::move(f); }

 protected:
  // Draws the label and returns the x where the field starts.
  int drawLabel(Canvas& c);
  bool finish(const KeyEvent& ev) {
    if (!finished_) return false;
    finished_(ev);
    return true;
  }
  std::string label_;
  int labelWidth_ = 0;
  std::optional<Style> labelStyle_;
  std::function<void(const KeyEvent&)> finished_;
};

class Button : public Widget {
 public:
  explicit Button(std::string label = "") : label_(std::move(label)) {}
  void setLabel(std::string l) { label_ = std::move(l); }
  const std::string& label() const { return label_; }
  void setSelectedFunc(std::function<void()> f) { selected_ = std::move(f); }
  // Styles: normal, focused ("activated") and disabled; default the theme's.
  void setStyles(Style normal, Style focused) { normal_ = normal, focused_ = focused; }
  void setDisabledStyle(Style s) { disabledStyle_ = s; }
  // Runs the selected function unless disabled.
  void press();
  // Called with Tab, Backtab or Esc when the button does not use them.
  void setExitFunc(std::function<void(const KeyEvent&)> f) { exit_ = std::move(f); }

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  std::string label_;
  std::function<void()> selected_;
  std::function<void(const KeyEvent&)> exit_;
  std::optional<Style> normal_, focused_, disabledStyle_;
};

class Checkbox : public FormItem {
 public:
  void setChecked(bool c) { checked_ = c; }
  bool checked() const { return checked_; }
  void setChangedFunc(std::function<void(bool)> f) { changed_ = std::move(f); }
  int fieldWidth() const override { return 1; }

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  void toggle();
  bool checked_ = false;
  std::function<void(bool)> changed_;
};

// One line of editable text. Keys: printable runes insert, Left/Right,
// Home/End (Ctrl+A/Ctrl+E), Backspace, Delete, Ctrl+U (clear to start),
// Ctrl+K (clear to end), Ctrl+W (delete word); paste inserts the pasted
// text with line breaks turned into blanks.
class InputField : public FormItem {
 public:
  void setText(std::string t);
  const std::string& text() const { return text_; }
  void setFieldWidth(int w) { fieldWidth_ = w; }
  int fieldWidth() const override { return fieldWidth_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  void setFieldStyle(Style s) { fieldStyle_ = s; }
  void setChangedFunc(std::function<void(const std::string&)> f) { changed_ = std::move(f); }
  // Called with Enter, Tab, Backtab or Esc (after the form's handling).
  void setDoneFunc(std::function<void(const KeyEvent&)> f) { done_ = std::move(f); }
  size_t cursor() const { return cursor_; }

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;
  void handlePaste(const std::string& text) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  void insert(std::string_view s);
  void changed() { if (changed_) changed_(text_); }
  std::string text_, placeholder_;
  size_t cursor_ = 0;  // byte offset
  int fieldWidth_ = 0;
  int scroll_ = 0;     // first shown cell
  std::optional<Style> fieldStyle_;
  std::function<void(const std::string&)> changed_;
  std::function<void(const KeyEvent&)> done_;
};

}  // namespace wexel::tui::tk
