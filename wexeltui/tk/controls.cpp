/*
 * Draws and operates the form controls: a labelled item, a button, a checkbox and a one-line text
 * field. A handler returns true when it has used the event; for a key, that keeps Application from
 * offering it to the parent widgets. Keys that leave a control go to its exit or finish callbacks.
 * The text field keeps its cursor as a byte offset at the start of a rune but its scroll position
 * in screen cells, and drawing converts between the two.
 */
#include "wexeltui/tk/controls.h"

#include <algorithm>

#include "wexeltui/tk/application.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

// Returns the column where the control itself starts. A fixed label width lines up the fields of a
// form: at x 2 with width 10, each starts at 12 however short its label, if the row is wide
// enough.
int FormItem::drawLabel(Canvas& c) {
  const Rect r = innerRect();
  if (label_.empty()) return r.x;
  const int w = labelWidth_ > 0 ? labelWidth_ : stringWidth(label_);
  c.print(r.x, r.y, label_, labelStyle_.value_or(style()), std::min(w, r.width));
  return r.x + std::min(w, r.width);
}

void Button::press() {
  if (!disabled() && selected_) selected_();
}

bool Button::handleKey(const KeyEvent& ev) {
  if (ev.is(Key::Enter) || (ev.is(Key::Rune) && ev.rune == U' ')) {
    press();
    return true;
  }
  // Without an exit callback these keys stay unhandled, so a parent can use them.
  if ((ev.is(Key::Tab) || ev.is(Key::Backtab) || ev.is(Key::Esc)) && exit_) {
    exit_(ev);
    return true;
  }
  return false;
}

bool Button::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  if (ev.action == MouseAction::Click && !disabled()) {
    // Focus comes first because the action may move it elsewhere, and taking it afterwards would
    // undo that.
    takeFocus();
    press();
  }
  // Every mouse event inside the button counts as handled, even when it is disabled.
  return true;
}

void Button::drawContent(Canvas& c) {
  const Theme& t = theme();
  Style s = disabled() ? disabledStyle_.value_or(t.buttonDisabled)
          : hasFocus() ? focused_.value_or(t.buttonFocused)
                       : normal_.value_or(t.button);
  const Rect r = innerRect();
  c.fill(r, U' ', s);
  const int w = std::min(stringWidth(label_), r.width);
  // Centred, with an odd spare cell left on the right or below: a 4-cell label in width 10 starts
  // 3 cells in.
  c.print(r.x + (r.width - w) / 2, r.y + (r.height - 1) / 2, label_, s, w);
}

void Checkbox::toggle() {
  checked_ = !checked_;
  if (changed_) changed_(checked_);
}

bool Checkbox::handleKey(const KeyEvent& ev) {
  if (ev.is(Key::Rune) && ev.rune == U' ') {
    toggle();
    return true;
  }
  // Enter leaves the checkbox instead of toggling it; only space and a click toggle.
  if (ev.is(Key::Enter) || ev.is(Key::Tab) || ev.is(Key::Backtab) || ev.is(Key::Esc)) return finish(ev);
  return false;
}

bool Checkbox::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  if (ev.action == MouseAction::Click) {
    takeFocus();
    toggle();
  }
  return true;
}

void Checkbox::drawContent(Canvas& c) {
  const int x = drawLabel(c);
  Style s = theme().field;
  if (hasFocus()) s.attrs |= AttrReverse;
  c.put(x, innerRect().y, checked_ ? U'X' : U' ', s);
}

void InputField::setText(std::string t) {
  text_ = std::move(t);
  cursor_ = text_.size();
  changed();
}

// cursor_ must not exceed the text's length, or the string's insert throws.
void InputField::insert(std::string_view s) {
  text_.insert(cursor_, s);
  cursor_ += s.size();
  changed();
}

void InputField::handlePaste(const std::string& text) {
  std::string s = text;
  // The field holds a single line, so a pasted "a\r\nb" becomes "a b".
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::erase(s, '\r');
  insert(s);
}

bool InputField::handleKey(const KeyEvent& ev) {
  switch (ev.key) {
    case Key::Rune: {
      std::string s;
      encodeRune(s, ev.rune);
      insert(s);
      return true;
    }
    case Key::Left: cursor_ = prevRuneStart(text_, cursor_); return true;
    case Key::Right:
      if (cursor_ < text_.size()) {
        size_t len;
        decodeRune(text_, cursor_, len);
        cursor_ += len;
      }
      return true;
    case Key::Home: cursor_ = 0; return true;
    case Key::End: cursor_ = text_.size(); return true;
    case Key::Backspace:
      if (cursor_ > 0) {
        // Steps back a whole rune, so a multi-byte character is never cut in half.
        size_t p = prevRuneStart(text_, cursor_);
        text_.erase(p, cursor_ - p);
        cursor_ = p;
        changed();
      }
      return true;
    case Key::Delete:
      if (cursor_ < text_.size()) {
        size_t len;
        decodeRune(text_, cursor_, len);
        text_.erase(cursor_, len);
        changed();
      }
      return true;
    case Key::Ctrl:
      // The line-editing keys: a and e jump to the start and end, u and k erase before and after
      // the cursor, w erases the word before it.
      if (ev.rune == 'a') cursor_ = 0;
      else if (ev.rune == 'e') cursor_ = text_.size();
      else if (ev.rune == 'u') text_.erase(0, cursor_), cursor_ = 0, changed();
      else if (ev.rune == 'k') text_.erase(cursor_), changed();
      else if (ev.rune == 'w') {
        // Skips spaces, then the word: "load my file " with the cursor at the end becomes "load my
        // ". Stopping just after a space or at 0 keeps the cursor on a rune start.
        size_t p = cursor_;
        while (p > 0 && text_[p - 1] == ' ') --p;
        while (p > 0 && text_[p - 1] != ' ') --p;
        text_.erase(p, cursor_ - p);
        cursor_ = p;
        changed();
      } else {
        // Other Ctrl keys are left for the parent widgets.
        return false;
      }
      return true;
    case Key::Enter: case Key::Tab: case Key::Backtab: case Key::Esc: {
      // Both finish() and done_ get the key; having done_ set is enough to count it as handled.
      bool used = finish(ev);
      if (done_) {
        done_(ev);
        used = true;
      }
      return used;
    }
    default: return false;
  }
}

bool InputField::handleMouse(const MouseEvent& ev) {
  if (!visible() || !rect().contains(ev.x, ev.y)) return false;
  if (ev.action == MouseAction::Click) takeFocus();
  return true;
}

void InputField::drawContent(Canvas& c) {
  const Rect r = innerRect();
  const int x = drawLabel(c);
  // The field gets what the label leaves of the row, cut further by a fixed field width if one is
  // set.
  int w = r.x + r.width - x;
  if (fieldWidth_ > 0) w = std::min(w, fieldWidth_);
  if (w <= 0) return;
  const Style fs = fieldStyle_.value_or(theme().field);
  c.fill({x, r.y, w, 1}, U' ', fs);
  if (text_.empty() && !placeholder_.empty()) {
    c.print(x, r.y, placeholder_, fs.attributes(AttrDim), w);
  }
  // Keep the cursor inside the field.
  const int cur = stringWidth(std::string_view(text_).substr(0, cursor_));
  if (cur < scroll_) scroll_ = cur;
  // Scrolls just far enough to put the cursor in the last cell: with w 10 and the cursor at cell
  // 10, scroll_ becomes 1 and the cursor shows in column 9.
  if (cur >= scroll_ + w) scroll_ = cur - w + 1;
  StyledLine line{{text_, fs}};
  c.printLine(x, r.y, line, w, scroll_);
  if (hasFocus())
    if (Application* a = app()) a->setCursor(x + cur - scroll_, r.y);
}

}  // namespace wexel::tui::tk
