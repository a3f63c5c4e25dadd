// Menu, MenuItem and MenuBar: menus that scripts build for our in-window
// menu bar. A chosen item posts an Event {the item, its handler, its index,
// no params} to the process's event queue.
#include "internal/core/collections/list.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"
#include "wexelgui/lumoui/binding.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/gui_thread.h"

namespace wexel::gui {

namespace {

Ref<AnyList> popList(Stack<Value>& ds) { return popObject<AnyList>(ds); }

// Keeps the list's order and raises at the first item of another kind, so a menu is never built
// from part of a list. The position in the message counts from 0.
std::vector<Ref<MenuItemObj>> menuItemsFromList(const AnyList& l) {
  std::vector<Ref<MenuItemObj>> out;
  for (int64_t i = 0; i < l.Len(); i++) {
    const Value& v = l.At(i);
    MenuItemObj* it = v.objectAs<MenuItemObj>();
    if (!it) raiseLabelledMismatch("Menu: item %d is %T, want *lumo.MenuItem", i, v);
    out.emplace_back(it);
  }
  return out;
}

// The same walk for a bar's menus. A menu listed twice is kept twice, and both entries share one
// toolkit record.
std::vector<Ref<MenuObj>> menusFromList(const AnyList& l) {
  std::vector<Ref<MenuObj>> out;
  for (int64_t i = 0; i < l.Len(); i++) {
    const Value& v = l.At(i);
    MenuObj* m = v.objectAs<MenuObj>();
    if (!m) raiseLabelledMismatch("MenuBar: item %d is %T, want *lumo.Menu", i, v);
    out.emplace_back(m);
  }
  return out;
}

// ---------------------------------------------------------------- Menu

void nativeMenuNew(RunFrame* f, const TypeObjPair&) {  // ( items label -- menu )
  Stack<Value>& ds = f->ds();
  // Arguments come off in reverse of the stack comment: the label was pushed last, so it is popped
  // first.
  std::string label = popText(ds);
  Ref<AnyList> list = popList(ds);
  std::vector<Ref<MenuItemObj>> items = menuItemsFromList(*list);
  auto menu = std::make_shared<lumo::Menu>();
  menu->label = std::move(label);
  // The menu shares the item records instead of copying them, so a later change to an item's
  // `enabled` or `checked` reaches each menu that holds it.
  for (const Ref<MenuItemObj>& it : items) menu->items.push_back(it->item);
  // The object keeps the language items next to the toolkit record, so they live at least as long
  // as the menu.
  ds.Push(Value::object(makeRef<MenuObj>(std::move(menu), std::move(items))));
}

// ---------------------------------------------------------------- MenuItem

void nativeMenuItemNew(RunFrame* f, const TypeObjPair&) {  // ( handler index label -- item )
  Stack<Value>& ds = f->ds();
  std::string label = popText(ds);
  int64_t index = popInt(ds);
  // The handler is only peeked at, so the stack still holds it while keepHandlerOrNone makes the
  // kept one; it is dropped after that.
  KeptHandler handler = keepHandlerOrNone(f, ds.Peek());
  ds.Drop();
  auto item = std::make_shared<lumo::MenuItem>();
  item->label = std::move(label);
  // Made before the action, which needs it as the event source. The record is shared, so an action
  // set on item afterwards is seen through obj too.
  Ref<MenuItemObj> obj = makeRef<MenuItemObj>(item);
  // Without a handler no action is set, and choosing the item posts no event.
  if (handler) {
    // The action holds the item as its events' source, and the item holds
    // the action: a menu item lives as long as the process.
    EventTryPoster post = NewHandlerEventTryPoster(std::move(handler), index);
    // The index is already bound into post, so one handler can serve several items and tell them
    // apart by it. Both captures are copied again into the inner closure, which then does not
    // depend on the action when it is run. The empty braces are the event's params.
    item->action = [post, source = Value::object(obj)] {
      lumo::postFromGui([post, source] { return post(source, {}); });
    };
  }
  ds.Push(Value::object(obj));
}

void nativeMenuItemNewSeparator(RunFrame* f, const TypeObjPair&) {  // ( -- item )
  auto item = std::make_shared<lumo::MenuItem>();
  // A separator is an ordinary MenuItemObj with no label or action set here, so menuItemsFromList
  // accepts it among the others.
  item->separator = true;
  f->ds().Push(Value::object(makeRef<MenuItemObj>(item)));
}

MenuItemObj* itemOf(const Value& v) { return receiverAs<MenuItemObj>(TypeObjPair{v, nullptr}); }

bool checkBool(const Value& v) {
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  return v.asBool();
}

// The record stores the opposite: enabled true is disabled false. The read happens at once but the
// setter queues its change, so a script that sets `enabled` and reads it straight back may still
// get the old value.
Value menuItemEnabled(const Value& obj) { return Value::boolean(!itemOf(obj)->item->disabled.load()); }
void setMenuItemEnabled(const Value& obj, const Value& v) {
  // The closure takes its own share of the record, which keeps it alive until the queued change
  // runs even if the language object is gone by then.
  std::shared_ptr<lumo::MenuItem> item = itemOf(obj)->item;
  // Checked before anything is queued, so a wrong value raises in the script that gave it and
  // changes nothing.
  bool on = checkBool(v);
  lumo::postToGuiThread([item, on] { item->disabled.store(!on); });
}

Value menuItemChecked(const Value& obj) { return Value::boolean(itemOf(obj)->item->checked.load()); }
void setMenuItemChecked(const Value& obj, const Value& v) {
  std::shared_ptr<lumo::MenuItem> item = itemOf(obj)->item;
  bool on = checkBool(v);
  // Stored as given, without the inversion that `enabled` needs.
  lumo::postToGuiThread([item, on] { item->checked.store(on); });
}

void nativeSetDefaultShortcut(RunFrame* f, const TypeObjPair& p) {  // ( keyName -- )
  // The receiver comes from p and not from the stack, which holds just the key name.
  std::shared_ptr<lumo::MenuItem> item = receiverAs<MenuItemObj>(p)->item;
  std::string key = popText(f->ds());
  lumo::postToGuiThread([item, key = std::move(key)] { item->controlKey = key; });
}

// ---------------------------------------------------------------- MenuBar

void nativeMenuBarNew(RunFrame* f, const TypeObjPair&) {  // ( menus -- bar )
  Stack<Value>& ds = f->ds();
  Ref<AnyList> list = popList(ds);
  // The local list keeps the popped List alive during the call. It is wrapped as a Value again
  // because NewMenuBar takes one and does its own type check.
  ds.Push(Value::object(NewMenuBar(Value::object(list))));
}

constexpr NativeMember kMenuClassMethods[] = {{"new", nativeMenuNew}};
constexpr NativeMember kMenuItemClassMethods[] = {
    {"new", nativeMenuItemNew},
    {"newSeparator", nativeMenuItemNewSeparator},
};
constexpr NativeMember kMenuBarClassMethods[] = {{"new", nativeMenuBarNew}};

}  // namespace

void MenuBarObj::setCanvasVisible(bool v) {
  // Captures the shared bar and not `this`, so the queued call does not need the MenuBarObj to be
  // alive. canvasRefresh does the same.
  lumo::postToGuiThread([bar = bar, v] { bar->setVisible(v); });
}

void MenuBarObj::canvasRefresh() {
  lumo::postToGuiThread([bar = bar] { bar->refresh(); });
}

Ref<MenuBarObj> NewMenuBar(const Value& list) {
  AnyList* l = list.objectAs<AnyList>();
  if (!l) raiseTypeMismatch("*List", list);
  std::vector<Ref<MenuObj>> menus = menusFromList(*l);
  std::vector<std::shared_ptr<lumo::Menu>> records;
  for (const Ref<MenuObj>& m : menus) records.push_back(m->menu);
  // The toolkit bar gets the bare menu records, while the object keeps the language menus so that
  // they, and the items they hold, stay alive with it. An empty list gives a bar with no menus.
  return makeRef<MenuBarObj>(std::make_shared<lumo::MenuBar>(std::move(records)), std::move(menus));
}

void registerMenuType() {
  Type* t = newWidgetType<MenuObj>();
  t->registerNativeClassMethods(kMenuClassMethods);
  finishWidgetType<MenuObj>(t);
}

void registerMenuItemType() {
  Type* t = newWidgetType<MenuItemObj>();
  t->registerNativeClassMethods(kMenuItemClassMethods);
  t->registerProperty("enabled", "Bool", menuItemEnabled, setMenuItemEnabled);
  t->registerProperty("checked", "Bool", menuItemChecked, setMenuItemChecked);
  t->registerNativeMethod("setDefaultShortcut", nativeSetDefaultShortcut);
  finishWidgetType<MenuItemObj>(t);
}

void registerMenuBarType() {
  Type* t = newWidgetType<MenuBarObj>();
  t->registerNativeClassMethods(kMenuBarClassMethods);
  // Besides adding `visible` and `refresh`, this marks the class, which is what lets
  // canvasObjectRequired accept a MenuBar. registerCanvasType must have run before it.
  applyCanvasMixin(t, classIdOf<MenuBarObj>());
  finishWidgetType<MenuBarObj>(t);
}

}  // namespace wexel::gui
