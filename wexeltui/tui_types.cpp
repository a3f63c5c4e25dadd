/*
 * Connects the language's Tui and Dialog types to the running shell window and the dialog channel.
 * Handlers take their arguments from the frame's data stack; the dialog words also push their
 * answers there. The window is reached through one shared pointer on the Tui singleton, guarded by
 * a mutex, and the event handlers cope with its absence. Dialog words build a parameter object,
 * raise it on the channel and turn the reply into stack values.
 */
#include "wexeltui/tui_types.h"

#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "wexelembed/embed.h"
#include "wexelhost/prompt.h"

namespace wexel::tui {

namespace {

Ref<DynamicObject> popDynamicObject(RunFrame* f) {
  const Value& v = f->ds().Peek();
  DynamicObject* o = v.objectAs<DynamicObject>();
  if (!o) raiseTypeMismatch("*DynamicObject", v);
  // The reference is taken before Drop, because the stack's value may be the last one keeping the
  // object alive.
  Ref<DynamicObject> r(o);
  f->ds().Drop();
  return r;
}

void requireTui(const TypeObjPair& p) {
  // Compares identity, not just type: a second Tui object would be refused too.
  if (p.Obj.objectAs<Tui>() != TuiInstance()) raiseTypeMismatch("*Tui", p.Obj);
}

// Pops the event when there is one; the handlers use only its text.
Value popEventIfAny(RunFrame* f) {
  if (f->ds().Len() == 0) return Value();
  return f->ds().Pop();
}

void onSend(RunFrame* f, const TypeObjPair& p) {
  requireTui(p);
  std::string text = host::sendEventText(popEventIfAny(f));
  if (text.empty()) return;
  // Without a shell window bound there is nothing to show the line in.
  if (std::shared_ptr<ShellChrome> shell = chromeUI()) shell->runInterpret(f, text, true);
}

void onQuit(RunFrame* f, const TypeObjPair& p) {
  requireTui(p);
  (void)popEventIfAny(f);
  // Closing the event queue ends the loop run by the root word once this
  // handler has returned.
  TextOutcome r = InterpretInFrame(f, "EventLoop.inst.close^");
  // The queue is closed before the window is looked up, so quitting works with no window bound.
  // The local shared pointer keeps the window alive through the call even if it is unbound
  // meanwhile.
  std::shared_ptr<ShellChrome> shell = chromeUI();
  if (!shell) return;
  if (r.err.ok()) shell->quitHandled(std::nullopt);
  else shell->quitHandled(r.err.error());
}

void showDefaultPrompt(RunFrame* f, const TypeObjPair&) {
  const Value& v = f->ds().Peek();
  if (!v.isString()) raiseTypeMismatch("String", v);
  // Copied out before Drop, which may free the string.
  std::string body(v.asString());
  f->ds().Drop();
  Ref<DynamicObject> params = NewDynamicObject();
  params->Set("title", Value::string("Prompt"));
  params->Set("bodyText", Value::string(body));
  params->Set("defaultButton", Value::integer(1));
  host::UiResponsePtr reply = Dialogs().raise(host::UiCmdPrompt, params);
  f->ds().Push(Value::integer(host::choiceFromResponse(reply.get())));
}

void showFieldDialog(RunFrame* f, const TypeObjPair&) {
  Ref<DynamicObject> params = popDynamicObject(f);
  (void)host::ValidateFieldDialogParams(params.get());
  host::UiResponsePtr reply = Dialogs().raise(host::UiCmdFields, params);
  int64_t choice = host::choiceFromResponse(reply.get());
  // A choice of 0 leaves just false on the stack. Any other leaves the fields with true on top, so
  // a caller must test the boolean before expecting fields. Both checks on the fields come before
  // the first push.
  if (choice == 0) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  if (!reply->Result->HasField("fields")) raise("Dialog.showFieldDialog: Ok response missing fields");
  const Value& fields = reply->Result->Get("fields");
  if (!fields.objectAs<DynamicObject>())
    raisef("Dialog.showFieldDialog: Ok response fields not a DynamicObject (got %T)", fields);
  f->ds().Push(fields);
  f->ds().Push(Value::boolean(true));
}

}  // namespace

Tui* TuiInstance() {
  static Tui* t = [] {
    auto* o = new Tui();
    o->makeImmortal();
    return o;
  }();
  return t;
}

host::DialogChannel& Dialogs() { return TuiInstance()->dialogs; }

void bindChrome(std::shared_ptr<ShellChrome> shell) {
  Tui* t = TuiInstance();
  // The previous window's reference is released while the mutex is held, so a ShellChrome
  // destructor must not call chromeUI or bindChrome: the mutex is not recursive.
  std::lock_guard lk(t->chromeMu);
  t->chrome = std::move(shell);
}

void unbindChrome() { bindChrome(nullptr); }

std::shared_ptr<ShellChrome> chromeUI() {
  Tui* t = TuiInstance();
  std::lock_guard lk(t->chromeMu);
  return t->chrome;
}

void nativeInstance(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(TuiInstance())); }

void registerTui(Type* t) {
  // Pairs with the acquire load in WexelType, which returns null until this store.
  TuiInstance()->typ.store(t, std::memory_order_release);
  t->registerNativeClassMethod("instance", nativeInstance);
  t->registerNativeMethod("onSend", onSend);
  t->registerNativeMethod("onQuit", onQuit);
}

void registerDialog(Type* t) { host::registerDialogMembers(t, showDefaultPrompt, showFieldDialog); }

std::vector<TypeReg> TypeRegs() {
  return {NewTypeReg<Tui>("Tui", registerTui), NewTypeReg<DialogHost>("Dialog", registerDialog)};
}

}  // namespace wexel::tui
