/*
 * Script calls on a window arrive here as native functions that pop their operands off the run
 * frame's stack and pass them to the toolkit window the object holds. The menu bar is the
 * exception: it waits in the object until content is set, and both then go to the toolkit in one
 * call. That is why the bar has to come first.
 */
#include "wexelgui/lumoui/window_type.h"

namespace wexel::gui {

void WindowObj::setMenuBar(Ref<MenuBarObj> bar) {
  // Checked in this order, a call after setContent gets this message even if a bar is already set
  // or the new one is nil.
  if (contentSet_) raise("Window.setMenuBar: must be called before setContent");
  if (menuBar_) raise("Window.setMenuBar: already set");
  if (!bar) raise("Window.setMenuBar: MenuBar is nil");
  menuBar_ = std::move(bar);
}

void WindowObj::setContent(CanvasObject* content) {
  // Set before the toolkit call and not cleared here, so the first setContent fixes the menu bar
  // for good. Later calls replace the content and pass the same bar again, or null if there is
  // none.
  contentSet_ = true;
  win->setContent(shownRecordOf(content), menuBar_ ? menuBar_->shownRecord() : nullptr);
}

Ref<WindowObj> NewWindow(const std::string& title) {
  std::string error;
  std::shared_ptr<lumo::Window> w = lumo::Window::make(title, &error);
  // A null window signals failure; the toolkit's reason follows the prefix in the raised message.
  if (!w) raise("Window.new: " + error);
  return makeRef<WindowObj>(std::move(w));
}

namespace {

WindowObj* win(const TypeObjPair& p) { return self<WindowObj>(p); }

void nativeSetMenuBar(RunFrame* f, const TypeObjPair& p) {  // ( menuBar -- )
  Ref<MenuBarObj> bar = popObject<MenuBarObj>(f->ds());
  win(p)->setMenuBar(std::move(bar));
}

void nativeSetContent(RunFrame* f, const TypeObjPair& p) {  // ( content -- )
  Ref<CanvasObject> c = popCanvasRequired(f->ds());
  win(p)->setContent(c.get());
}

void nativeShow(RunFrame*, const TypeObjPair& p) { win(p)->win->show(); }
void nativeHide(RunFrame*, const TypeObjPair& p) { win(p)->win->hide(); }
void nativeSetHideOnClose(RunFrame*, const TypeObjPair& p) { win(p)->win->setHideOnClose(); }

void nativeResize(RunFrame* f, const TypeObjPair& p) {  // ( width height -- )
  Stack<Value>& ds = f->ds();
  // The last operand pushed is on top, so height comes off first: for 640 480, h is 480 and w is
  // 640.
  float h = float(popNumericFloat(ds));
  float w = float(popNumericFloat(ds));
  win(p)->win->resize(w, h);
}

void nativeSetFixedSize(RunFrame* f, const TypeObjPair& p) {  // ( fixed -- )
  bool fixed = popBool(f->ds());
  win(p)->win->setFixedSize(fixed);
}

void nativeSetOnClosed(RunFrame* f, const TypeObjPair& p) {  // ( handler index -- )
  MintEventFn mint = popHandler(f);
  WindowObj* w = win(p);
  // The callback holds the window as its events' source; the window holds
  // the callback: a window with a close handler lives as long as the
  // process, as a shown toolkit window would.
  w->win->setOnClosed([mint = std::move(mint), source = Value::object(w)] { mint(source, {Value()}); });
}

void nativeSetOnKeyDownUp(RunFrame* f, const TypeObjPair& p) {
  // ( handlerDown indexDown handlerUp indexUp autoRepeat -- )
  KeyBinding b = popKeyBinding(f);
  WindowObj* w = win(p);
  Value source = Value::object(w);
  // The switch is set before the callbacks are bound, so the new pair starts with the new setting.
  w->keys->setAutoRepeat(b.autoRepeat, source);
  // The two setters below capture this pointer by value, so they keep the toolkit window alive
  // themselves.
  std::shared_ptr<lumo::Window> tw = w->win;
  bindWindowKeyDownUp(
      source, b, w->keys, [tw](KeyCallback cb) { tw->setOnKeyDown(std::move(cb)); },
      [tw](KeyCallback cb) { tw->setOnKeyUp(std::move(cb)); });
}

void nativeNew(RunFrame* f, const TypeObjPair&) {  // ( app title -- window )
  Stack<Value>& ds = f->ds();
  std::string title = popText(ds);
  // The app lies under the title and must come off the stack, though its value is not used.
  popObject<AppObj>(ds);
  ds.Push(Value::object(NewWindow(title)));
}

constexpr NativeMember kMethods[] = {
    {"setMenuBar", nativeSetMenuBar}, {"setContent", nativeSetContent},
    {"show", nativeShow},             {"hide", nativeHide},
    {"setHideOnClose", nativeSetHideOnClose}, {"resize", nativeResize},
    {"setFixedSize", nativeSetFixedSize},     {"setOnClosed", nativeSetOnClosed},
    {"setOnKeyDownUp", nativeSetOnKeyDownUp},
};
constexpr NativeMember kClassMethods[] = {{"new", nativeNew}};

}  // namespace

void registerWindowType() {
  Type* t = NewRegisteringType(WindowObj::kHostName, nullZero, MakePointerTypeCheckCoerce<WindowObj>(WindowObj::kHostName));
  // Only a getter is given; the switch changes through setOnKeyDownUp.
  t->registerProperty("autoRepeat", "Bool", [](const Value& o) {
    return Value::boolean(receiverAs<WindowObj>(TypeObjPair{o, nullptr})->keys->autoRepeat());
  });
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // WexelType() returns this pointer, which is null until registration has run.
  WindowObj::languageType = t;
}

}  // namespace wexel::gui
