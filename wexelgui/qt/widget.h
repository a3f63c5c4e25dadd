// Widgets and windows of our toolkit, in terms that know nothing of the
// language: records that the bindings make, hold and drop on any thread.
//
// A record's Qt widget is made, changed and deleted on the GUI thread only:
// made on first use there (the first posted change, or a window or
// container showing it), changed by work the record posts in call order,
// and deleted by work its destructor posts. Each Qt widget has exactly one
// owner, its record; a container keeps the records it shows alive and, when
// it goes, takes their widgets out of its own before deleting it, so a
// widget that a script still holds survives the container it was shown in.
//
// Getters never touch Qt: they read mirrors that the GUI thread keeps
// (atomics, or a small lock for text), so a read from the interpreter
// thread is never torn. A getter called just after a setter may still see
// the value from before it, since the change runs later on the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QSize;
class QWidget;

namespace wexel::lumo {

class MenuBar;

class Widget : public std::enable_shared_from_this<Widget> {
 public:
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  // Any thread: queues the deletion of the Qt widget (after detaching the
  // widgets of the records it shows).
  virtual ~Widget();

  // Mirrors; any thread.
  bool visible() const noexcept { return visible_.load(std::memory_order_relaxed); }
  bool disabled() const noexcept { return disabled_.load(std::memory_order_relaxed); }

  // Any thread: queued to the GUI thread.
  void setVisible(bool v);
  void setDisabled(bool d);
  void refresh();

  // GUI thread: the Qt widget, made on the first call.
  QWidget* qwidget();
  // GUI thread: the Qt widget when it has been made, else null.
  QWidget* builtWidget() const noexcept { return w_; }
  // Whether a window showing this record as its content keeps the style's
  // margins around it: a layout of widgets and a label do, so their text
  // keeps off the window's edge; a canvas or a view fills the window.
  virtual bool marginsAsContent() const noexcept { return false; }

  // Any thread: runs fn on the GUI thread after the work posted before it,
  // with the record kept alive until then.
  void post(std::function<void(Widget&)> fn);
  template <class W>
  void postAs(std::function<void(W&)> fn) {
    post([fn = std::move(fn)](Widget& w) { fn(static_cast<W&>(w)); });
  }

 protected:
  Widget() = default;
  // GUI thread: makes the Qt widget; called once, by qwidget().
  virtual QWidget* build() = 0;
  // GUI thread: records shown inside this one, kept alive by it (replaces
  // the earlier list; the widgets of the records dropped are detached).
  void setShown(std::vector<std::shared_ptr<Widget>> shown);
  void addShown(std::shared_ptr<Widget> w);
  // GUI thread: the mirrors, for subclasses that learn state from Qt.
  void mirrorVisible(bool v) noexcept { visible_.store(v, std::memory_order_relaxed); }

 private:
  QWidget* w_ = nullptr;  // GUI thread; owned
  std::vector<std::shared_ptr<Widget>> shown_;  // GUI thread
  std::atomic<bool> visible_{true};
  std::atomic<bool> disabled_{false};
};

// A piece of text that one thread writes and others read whole.
class TextMirror {
 public:
  std::string get() const {
    std::lock_guard lk(mu_);
    return text_;
  }
  void set(std::string t) {
    std::lock_guard lk(mu_);
    text_ = std::move(t);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A top-level window. Made on the GUI thread (make() waits for it, so a
// window exists once make() returns); kept alive by the application while
// it is shown. Closing it (the user, or close()) hides it and calls the
// closed callback; unless hide-on-close is set, the window then lets go of
// its content. A closed window's record stays usable: later calls do
// harmless things (show shows it again, empty).
class Window : public std::enable_shared_from_this<Window> {
 public:
  // Any thread but the GUI thread's own callers use callOnGuiThread: an
  // error text ("lumo: GUI loop not running") when no loop runs.
  static std::shared_ptr<Window> make(std::string title, std::string* error);
  ~Window();

  // Any thread: queued.
  void setTitle(std::string title);
  // The content, shown under the menu bar when bar is not null.
  void setContent(std::shared_ptr<Widget> content, std::shared_ptr<Widget> bar);
  void show();
  void hide();
  // At least 1 and at most screensRoom() on each axis.
  void resize(float width, float height);
  void setFixedSize(bool fixed);
  void setHideOnClose();
  // Runs on the GUI thread when the window closes; replaces an earlier one.
  void setOnClosed(std::function<void()> fn);
  // Key callbacks, GUI thread, with the key's toolkit name; an empty
  // function leaves the earlier callback in place. Auto-repeated presses
  // that the system makes are not delivered.
  void setOnKeyDown(std::function<void(const std::string&)> fn);
  void setOnKeyUp(std::function<void(const std::string&)> fn);
  // Any thread: queued like the user's close.
  void close();

  // GUI thread, waited for by callers off it: sets the content unwrapped,
  // resizes the window to the larger, per axis, of (width, height) and the
  // content's minimum size, and fixes the size (games).
  void fixContentSize(std::shared_ptr<Widget> content, int width, int height);

  // Mirrors; any thread.
  bool shown() const noexcept { return shown_.load(std::memory_order_relaxed); }

  // GUI thread: the Qt window (tests and the bindings' own Qt code).
  QWidget* qwidget() const noexcept;

  struct Impl;

 private:
  Window() = default;
  void post(std::function<void(Window&)> fn);
  Impl* impl_ = nullptr;  // GUI thread; owned
  std::atomic<bool> shown_{false};
};

// A menu bar (menus.h) as a widget a window or container shows.
std::shared_ptr<Widget> newMenuBarRecord(std::shared_ptr<MenuBar> bar);

// GUI thread: the windows shown now, oldest first.
std::vector<std::shared_ptr<Window>> openWindows();

// GUI thread: the largest size a window or a picture is given, the box
// around every screen's available area (a fixed size when there is no
// screen). A window of 32,767 units square would make Qt keep gigabytes of
// backing store for nothing anyone can see.
QSize screensRoom();

}  // namespace wexel::lumo
