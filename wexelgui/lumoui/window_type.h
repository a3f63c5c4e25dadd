// Window: a top-level window that a script makes from the shared App, with
// an optional menu bar fixed before the first content.
#pragma once

#include <memory>

#include "wexelgui/lumoui/binding.h"
#include "wexelgui/lumoui/key_repeat.h"

namespace wexel::gui {

class WindowObj final : public Object {
 public:
  static constexpr const char* kHostName = "Window";
  static inline Type* languageType = nullptr;
  explicit WindowObj(std::shared_ptr<lumo::Window> w) noexcept
      : Object(classIdOf<WindowObj>(), kCapTyped), win(std::move(w)) {}
  Type* WexelType() const override { return languageType; }

  // "Window.setMenuBar: must be called before setContent", "...: already
  // set", "...: MenuBar is nil". Interpreter thread.
  void setMenuBar(Ref<MenuBarObj> bar);
  // Shows content (under the menu bar when there is one); queued.
  void setContent(CanvasObject* content);

  const std::shared_ptr<lumo::Window> win;

 private:
  // Interpreter thread only.
  Ref<MenuBarObj> menuBar_;
  bool contentSet_ = false;

 public:
  // The auto-repeat switch and state, shared with the key callbacks.
  const std::shared_ptr<WindowKeyRepeat> keys = std::make_shared<WindowKeyRepeat>();
};

// Makes a window (waits for the GUI thread); raises when no GUI loop runs.
Ref<WindowObj> NewWindow(const std::string& title);

void registerWindowType();

}  // namespace wexel::gui
