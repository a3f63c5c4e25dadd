// The base of every widget: a rectangle with an optional border and title,
// a background, focus handling and an input filter. Containers (Flex,
// Pages, Form) hold their children by shared pointer; a child knows its
// parent by plain pointer. Widgets are made with std::make_shared and are
// used on the screen thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wexeltui/tk/canvas.h"
#include "wexeltui/tk/event.h"
#include "wexeltui/tk/style.h"

namespace wexel::tui::tk {

class Application;

enum class Align { Left, Center, Right };

// Process-wide look of the toolkit. Change it before the first widget is
// drawn.
struct Theme {
  Style primary{colors::White, Color::defaultColor()};  // text and background
  Style border{colors::White, Color::defaultColor()};
  Style title{colors::White, Color::defaultColor()};
  Style field{colors::White, colors::Navy};              // input fields, lists' current entry
  Style button{colors::White, colors::Navy};
  Style buttonFocused{colors::Navy, colors::White};
  Style buttonDisabled{colors::Silver, colors::Gray};
  // Focused widgets have a double border and others a single one, unless
  // doubleBordersAlways is set.
  bool doubleBordersAlways = false;
};
Theme& theme();
// Every border uses the double-line characters whether or not its widget
// has the focus.
void useDoubleBordersAlways();

class Widget : public std::enable_shared_from_this<Widget> {
 public:
  using Ptr = std::shared_ptr<Widget>;
  // A key filter returns the key to pass on (possibly another key) or
  // nothing to swallow it.
  using KeyFilter = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

  Widget();
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // ---- geometry and box
  void setRect(const Rect& r) { rect_ = r; }
  Rect rect() const { return rect_; }
  // The rectangle inside the border and padding.
  Rect innerRect() const;
  void setBorder(bool on) { border_ = on; }
  bool border() const { return border_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& title() const { return title_; }
  void setTitleAlign(Align a) { titleAlign_ = a; }
  void setPadding(int top, int bottom, int left, int right) { padTop_ = top, padBottom_ = bottom, padLeft_ = left, padRight_ = right; }
  // Background and default text style; nullopt fills with the theme.
  void setStyle(Style s) { style_ = s; }
  Style style() const { return style_.value_or(theme().primary); }
  void setBorderStyle(Style s) { borderStyle_ = s; }
  void setVisible(bool v) { visible_ = v; }
  bool visible() const { return visible_; }
  void setDisabled(bool d) { disabled_ = d; }
  bool disabled() const { return disabled_; }

  // ---- tree
  Widget* parent() const { return parent_; }
  virtual std::vector<Widget*> children() const { return {}; }
  // The application of the tree this widget belongs to (set on the root).
  Application* app() const;

  // ---- focus
  bool hasFocus() const;
  // Whether the focus is on this widget or inside it.
  bool containsFocus() const;
  // The widget that receives the focus when this one is given it
  // (containers pass it on to a child).
  virtual Widget* focusTarget() { return this; }
  // False for widgets that never take the focus (spacers).
  virtual bool acceptsFocus() const { return true; }
  void setFocusFunc(std::function<void()> f) { onFocus_ = std::move(f); }
  void setBlurFunc(std::function<void()> f) { onBlur_ = std::move(f); }

  // ---- input
  void setInputCapture(KeyFilter f) { capture_ = std::move(f); }
  const KeyFilter& inputCapture() const { return capture_; }
  // Handles a key when this widget has the focus; false leaves it to the
  // ancestors' handleChildKey.
  virtual bool handleKey(const KeyEvent&) { return false; }
  // Keys that a focused descendant did not use (Tab in a form, ...).
  virtual bool handleChildKey(const KeyEvent&) { return false; }
  // Mouse events in screen coordinates; true when used. The default
  // passes the event to the children under the pointer (last drawn first)
  // and focuses a focusable widget on a click.
  virtual bool handleMouse(const MouseEvent& ev);
  // A mouse filter sees the events inside the widget's rectangle before
  // handleMouse; true means it used the event.
  using MouseFilter = std::function<bool(const MouseEvent&)>;
  void setMouseCapture(MouseFilter f) { mouseCapture_ = std::move(f); }
  // Delivers a mouse event: the filter, then handleMouse. Containers and
  // the application deliver through this.
  bool deliverMouse(const MouseEvent& ev);
  virtual void handlePaste(const std::string&) {}

  // ---- drawing
  // Draws the box and then the content; called by the parent.
  void draw(Canvas& c);
  // Draws over everything else, after the whole tree (open drop-downs);
  // a widget asks for it with Application::addOverlay while drawing.
  virtual void drawOverlay(Canvas&) {}

  // Called by the application when the focus arrives or leaves.
  virtual void focusChanged(bool focused);

 protected:
  virtual void drawContent(Canvas&) {}
  // Adopts a child (sets its parent).
  void adopt(Widget* child) { if (child) child->parent_ = this; }
  void disown(Widget* child) { if (child && child->parent_ == this) child->parent_ = nullptr; }
  // Focuses this widget through the application (when attached).
  void takeFocus();

 private:
  friend class Application;
  Rect rect_;
  bool border_ = false;
  std::string title_;
  Align titleAlign_ = Align::Center;
  int padTop_ = 0, padBottom_ = 0, padLeft_ = 0, padRight_ = 0;
  std::optional<Style> style_;
  std::optional<Style> borderStyle_;
  bool visible_ = true;
  bool disabled_ = false;
  Widget* parent_ = nullptr;
  Application* app_ = nullptr;  // set on the root only
  KeyFilter capture_;
  MouseFilter mouseCapture_;
  std::function<void()> onFocus_, onBlur_;
};

// An empty widget that only fills its rectangle: flexible spacers.
class Spacer : public Widget {
 public:
  bool acceptsFocus() const override { return false; }
};

}  // namespace wexel::tui::tk
