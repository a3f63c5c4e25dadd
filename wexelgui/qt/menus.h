// Menus of our toolkit: plain records that the language bindings and the
// shell build on any thread, and our in-window menu bar, a row of labels
// drawn inside the window's content, each opening a pop-up menu under
// itself. A pop-up is made from the records each time it opens, so a
// changed item shows the next time its menu opens.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wexel::lumo {

// The toolkit's standard edit shortcuts, shown beside an item.
enum class StandardShortcut { None, Cut, Copy, Paste };

struct MenuItem {
  std::string label;
  // Runs on the GUI thread when the item is chosen; may be empty.
  std::function<void()> action;
  bool separator = false;
  std::atomic<bool> disabled{false};
  std::atomic<bool> checked{false};
  // GUI thread only: Control plus this key name, shown beside the label
  // (not bound to the keyboard), or a standard shortcut.
  std::string controlKey;
  StandardShortcut standard = StandardShortcut::None;
};

struct Menu {
  std::string label;
  std::vector<std::shared_ptr<MenuItem>> items;
};

// Our menu bar. Made on any thread; its widget exists once a window shows
// it (GUI thread).
class MenuBar {
 public:
  explicit MenuBar(std::vector<std::shared_ptr<Menu>> menus) : menus_(std::move(menus)) {}
  const std::vector<std::shared_ptr<Menu>>& menus() const noexcept { return menus_; }

  // Whether the bar is shown; read from any thread.
  bool visible() const noexcept { return visible_.load(); }
  // GUI thread: shows or hides the bar; redraws it.
  void setVisible(bool v);
  void refresh();

  // GUI thread: the widget behind the bar, once a window holds it (opaque
  // to everything outside this folder).
  struct Widget;
  Widget* widget = nullptr;

 private:
  std::vector<std::shared_ptr<Menu>> menus_;
  std::atomic<bool> visible_{true};
};

}  // namespace wexel::lumo
