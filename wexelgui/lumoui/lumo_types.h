// lumoui: the language bindings of our desktop toolkit (lumo). Their host
// classes hold toolkit records (wexelgui/qt/) and change shown widgets only
// through the GUI thread; constructors build records that are not shown
// yet, getters read them at once, setters queue their change.
//
// Each binding type registers in the desktop program's one ordered list
// (registrations.cpp), before any session exists.
#pragma once

#include <memory>
#include <vector>

#include "internal/core/value/object.h"
#include "internal/core/value/type.h"
#include "internal/core/value/value.h"
#include "wexelgui/qt/menus.h"
#include "wexelgui/qt/widget.h"

namespace wexel::gui {

// A value that can be placed in a window: the Canvas mixin's members act on
// it. Its class is marked as a canvas class when it applies the mixin.
class CanvasObject : public Object {
 public:
  using Object::Object;
  virtual bool canvasVisible() const = 0;
  virtual void setCanvasVisible(bool v) = 0;  // queued to the GUI thread
  virtual void canvasRefresh() = 0;           // queued to the GUI thread
  // The Disableable mixin's state, for the classes that apply it.
  virtual bool canvasDisabled() const { return false; }
  virtual void setCanvasDisabled(bool) {}
};

// The value's object when its class carries the Canvas mixin, else null.
CanvasObject* asCanvasObject(const Value& v) noexcept;
// None for null; raises "want lumo.CanvasObject, got %T" for a value that
// is not a canvas object.
CanvasObject* canvasObjectOrNil(const Value& v);
// As above; null raises "want lumo.CanvasObject, got nil".
CanvasObject* canvasObjectRequired(const Value& v);
// Every item of a List through canvasObjectRequired; the first bad item
// fails the call.
std::vector<Ref<CanvasObject>> canvasObjectsFromList(const Value& list);

// A class-only type under construction: it has no values, so its check
// refuses everything, null included.
Type* newClassOnlyType(const char* name);

// The mixins' registration routines, for ApplyMixin on a binding type
// whose host class is `classId`.
void applyCanvasMixin(Type* t, uint32_t classId);
void applyDisableableMixin(Type* t, uint32_t classId);

// ---------------------------------------------------------------- the application

// The one application record: the toolkit's application behind `App`.
class AppObj final : public Object {
 public:
  static constexpr const char* kHostName = "App";
  static inline Type* languageType = nullptr;
  AppObj() noexcept : Object(classIdOf<AppObj>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }
};
// Made by the application step of the registration list; immortal.
AppObj* sharedApp() noexcept;

// ---------------------------------------------------------------- menus

class MenuItemObj final : public Object {
 public:
  static constexpr const char* kHostName = "MenuItem";
  explicit MenuItemObj(std::shared_ptr<lumo::MenuItem> item) noexcept
      : Object(classIdOf<MenuItemObj>(), 0), item(std::move(item)) {}
  const std::shared_ptr<lumo::MenuItem> item;
};

class MenuObj final : public Object {
 public:
  static constexpr const char* kHostName = "Menu";
  MenuObj(std::shared_ptr<lumo::Menu> menu, std::vector<Ref<MenuItemObj>> items) noexcept
      : Object(classIdOf<MenuObj>(), 0), menu(std::move(menu)), items(std::move(items)) {}
  const std::shared_ptr<lumo::Menu> menu;
  const std::vector<Ref<MenuItemObj>> items;
};

class MenuBarObj final : public CanvasObject {
 public:
  static constexpr const char* kHostName = "MenuBar";
  MenuBarObj(std::shared_ptr<lumo::MenuBar> bar, std::vector<Ref<MenuObj>> menus)
      : CanvasObject(classIdOf<MenuBarObj>(), 0),
        bar(bar),
        menus(std::move(menus)),
        record_(lumo::newMenuBarRecord(std::move(bar))) {}
  bool canvasVisible() const override { return bar->visible(); }
  void setCanvasVisible(bool v) override;
  void canvasRefresh() override;

  // The record through which a window or container shows the bar.
  const std::shared_ptr<lumo::Widget>& shownRecord() const noexcept { return record_; }

  const std::shared_ptr<lumo::MenuBar> bar;
  const std::vector<Ref<MenuObj>> menus;

 private:
  const std::shared_ptr<lumo::Widget> record_;
};

// A bar of the menus of a List ("MenuBar: item %d is %T, want *lumo.Menu").
// May raise.
Ref<MenuBarObj> NewMenuBar(const Value& list);

// ---------------------------------------------------------------- the registration list's steps

void registerCanvasType();
void registerDisableableType();
// Sets the tranche-3 flag, makes sharedApp, registers App.
void registerAppStep();
void registerMenuType();
void registerMenuItemType();
void registerMenuBarType();
void registerPrefsType();
void registerRadioGroupType();
void registerRichTextType();
void registerSelectType();
void registerSliderType();
void registerActivityType();
void registerButtonType();
void registerCheckType();
void registerEntryType();
void registerLabelType();
void registerSeparatorType();

}  // namespace wexel::gui
