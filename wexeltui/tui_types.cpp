#include "wexeltui/tui_types.h"

#include "internal/core/engine/outer_interpreter.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/lib/text/string_words.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type.h"

namespace wexel::tui {

namespace {

constexpr int64_t kMaxFields = 8;

Ref<DynamicObject> popDynamicObject(RunFrame* f) {
  const Value& v = f->ds().Peek();
  DynamicObject* o = v.objectAs<DynamicObject>();
  if (!o) raiseTypeMismatch("*DynamicObject", v);
  Ref<DynamicObject> r(o);
  f->ds().Drop();
  return r;
}

void requireTui(const TypeObjPair& p) {
  if (p.Obj.objectAs<Tui>() != TuiInstance()) raiseTypeMismatch("*Tui", p.Obj);
}

// Pops the event when there is one; the handlers use only its text.
Value popEventIfAny(RunFrame* f) {
  if (f->ds().Len() == 0) return Value();
  return f->ds().Pop();
}

void onSend(RunFrame* f, const TypeObjPair& p) {
  requireTui(p);
  std::string text = sendEventText(popEventIfAny(f));
  if (text.empty()) return;
  // Without a shell window bound there is nothing to show the line in.
  if (std::shared_ptr<ShellChrome> shell = chromeUI()) shell->runInterpret(f, text, true);
}

void onQuit(RunFrame* f, const TypeObjPair& p) {
  requireTui(p);
  (void)popEventIfAny(f);
  // Closing the event queue ends the loop run by the root word once this
  // handler has returned.
  InterpretResult r = InterpretSource(f->task, f->rp, "EventLoop.inst.close^");
  std::shared_ptr<ShellChrome> shell = chromeUI();
  if (!shell) return;
  if (r.err.ok()) shell->quitHandled(std::nullopt);
  else shell->quitHandled(r.err.error());
}

void showDefaultPrompt(RunFrame* f, const TypeObjPair&) {
  const Value& v = f->ds().Peek();
  if (!v.isString()) raiseTypeMismatch("String", v);
  std::string body(v.asString());
  f->ds().Drop();
  Ref<DynamicObject> params = NewDynamicObject();
  params->Set("title", Value::string("Prompt"));
  params->Set("bodyText", Value::string(body));
  params->Set("defaultButton", Value::integer(1));
  UiResponsePtr reply = raiseDialog(UiCmdPrompt, params);
  f->ds().Push(Value::integer(choiceFromResponse(reply.get())));
}

void showFieldDialog(RunFrame* f, const TypeObjPair&) {
  Ref<DynamicObject> params = popDynamicObject(f);
  (void)ValidateFieldDialogParams(params.get());
  UiResponsePtr reply = raiseDialog(UiCmdFields, params);
  int64_t choice = choiceFromResponse(reply.get());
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

void ArmUI() {
  Tui* t = TuiInstance();
  std::lock_guard lk(t->uiMu);
  if (t->uiReq) return;
  t->uiReq = std::make_shared<Chan<UiRequestPtr>>(1);
  t->uiRes = std::make_shared<Chan<UiResponsePtr>>(1);
}

std::shared_ptr<Chan<UiRequestPtr>> UIRequests() {
  Tui* t = TuiInstance();
  std::lock_guard lk(t->uiMu);
  return t->uiReq;
}

UiResponsePtr raiseDialog(int64_t cmd, Ref<DynamicObject> params) {
  Tui* t = TuiInstance();
  std::shared_ptr<Chan<UiRequestPtr>> req;
  std::shared_ptr<Chan<UiResponsePtr>> res;
  {
    std::lock_guard lk(t->uiMu);
    req = t->uiReq;
    res = t->uiRes;
  }
  if (!req || !res) raise("wexeltui: UI not armed (ArmUI before Run)");
  bool idle = false;
  if (!t->inFlight.compare_exchange_strong(idle, true)) raise("wexeltui: dialog already in flight");
  struct Idle {
    Tui* t;
    ~Idle() { t->inFlight.store(false); }
  } idleAgain{t};
  t->replied.store(false);
  const uint64_t id = t->lastId.fetch_add(1) + 1;
  t->inFlightId.store(id);
  req->Send(std::make_shared<UiRequest>(UiRequest{cmd, std::move(params), id}));
  std::optional<UiResponsePtr> reply = res->Recv();
  return reply ? *reply : nullptr;
}

void Complete(UiResponsePtr reply, uint64_t requestId) {
  Tui* t = TuiInstance();
  if (!reply || !t->inFlight.load()) return;
  if (requestId != 0 && requestId != t->inFlightId.load()) return;
  bool notYet = false;
  if (!t->replied.compare_exchange_strong(notYet, true)) return;
  std::shared_ptr<Chan<UiResponsePtr>> res;
  {
    std::lock_guard lk(t->uiMu);
    res = t->uiRes;
  }
  if (res) res->Send(std::move(reply));
}

void bindChrome(std::shared_ptr<ShellChrome> shell) {
  Tui* t = TuiInstance();
  std::lock_guard lk(t->chromeMu);
  t->chrome = std::move(shell);
}

void unbindChrome() { bindChrome(nullptr); }

std::shared_ptr<ShellChrome> chromeUI() {
  Tui* t = TuiInstance();
  std::lock_guard lk(t->chromeMu);
  return t->chrome;
}

std::string sendEventText(const Value& event) {
  const Event* ev = event.objectAs<Event>();
  if (!ev || !ev->Params || ev->Params->Len() == 0) return "";
  const Value& first = ev->Params->At(0);
  if (!first.isString()) return "";
  std::string text(first.asString());
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

UiResponsePtr CompleteChoice(int64_t n) {
  auto r = std::make_shared<UiResponse>();
  r->Result = NewDynamicObject();
  r->Result->Set("choice", Value::integer(n));
  return r;
}

UiResponsePtr CompleteFields(int64_t n, Ref<DynamicObject> fields) {
  UiResponsePtr r = CompleteChoice(n);
  if (fields) r->Result->Set("fields", Value::object(fields));
  return r;
}

FieldDialogParams ValidateFieldDialogParams(const DynamicObject* params) {
  if (!params) raise("Dialog.showFieldDialog: nil params");
  FieldDialogParams out;
  out.title = "Information Request";
  if (params->HasField("title")) {
    const Value& v = params->Get("title");
    if (!v.isString()) raise("Dialog.showFieldDialog: title must be String");
    out.title = std::string(stringTrim(v.asString()));
    if (out.title.empty()) raise("Dialog.showFieldDialog: title must be non-empty");
  }
  if (params->HasField("defaultButton")) {
    const Value& v = params->Get("defaultButton");
    if (!v.isInt()) raise("Dialog.showFieldDialog: defaultButton must be Int");
    if (v.asInt() != 0 && v.asInt() != 1) raise("Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel");
    out.defaultButton = v.asInt();
  }
  if (params->HasField("bodyText")) {
    const Value& v = params->Get("bodyText");
    if (!v.isString()) raise("Dialog.showFieldDialog: bodyText must be String");
    out.bodyText = std::string(v.asString());
  }
  if (!params->HasField("fields")) raise("Dialog.showFieldDialog: missing fields");
  const DynamicObject* fields = params->Get("fields").objectAs<DynamicObject>();
  if (!fields) raise("Dialog.showFieldDialog: fields must be a DynamicObject");
  if (fields->Len() < 1 || fields->Len() > kMaxFields)
    raisef("Dialog.showFieldDialog: fields count %d not in 1..%d", fields->Len(), kMaxFields);
  for (int64_t i = 0; i < fields->Len(); ++i) {
    const auto& item = fields->ItemAt(i);
    const Value& v = item.Value;
    int64_t kind;
    if (v.isInt()) kind = FieldInt;
    else if (v.isBool()) kind = FieldBool;
    else if (v.isFloat()) kind = FieldFloat;
    else if (v.isString()) kind = FieldString;
    else raisef("Dialog.showFieldDialog: field %q has unsupported type %T", item.Name, v);
    out.fields.push_back(FieldSpec{item.Name, kind, v});
  }
  return out;
}

Ref<DynamicObject> mintFieldDialogParams() {
  Ref<DynamicObject> o = NewDynamicObject();
  o->Set("title", Value::string("Information Request"));
  o->Set("defaultButton", Value::integer(1));
  o->Set("bodyText", Value::string(""));
  o->Set("fields", Value::object(NewDynamicObject()));
  return o;
}

int64_t choiceFromResponse(const UiResponse* reply) {
  if (!reply) raise("Dialog: nil UiResponse");
  if (reply->Status != UiStatusOk) raisef("Dialog: %s", reply->Err);
  if (!reply->Result) raise("Dialog: nil Result");
  const Value& v = reply->Result->Get("choice");
  if (v.isNull()) raisef("Dialog: missing %s", "choice");
  if (!v.isInt()) raisef("Dialog: %s has type %T", "choice", v);
  return v.asInt();
}

void nativeInstance(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(TuiInstance())); }

void nativeNewFieldDialogParams(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(mintFieldDialogParams()));
}

void registerTui(Type* t) {
  TuiInstance()->typ.store(t, std::memory_order_release);
  t->registerNativeClassMethod("instance", nativeInstance);
  t->registerNativeMethod("onSend", onSend);
  t->registerNativeMethod("onQuit", onQuit);
}

void registerDialog(Type* t) {
  t->registerClassProperty("btnOk", "Int", [](const Value&) { return Value::integer(1); });
  t->registerClassProperty("btnCancel", "Int", [](const Value&) { return Value::integer(0); });
  t->registerNativeClassMethod("showDefaultPrompt", showDefaultPrompt);
  t->registerNativeClassMethod("newFieldDialogParams", nativeNewFieldDialogParams);
  t->registerNativeClassMethod("showFieldDialog", showFieldDialog);
}

std::vector<TypeReg> TypeRegs() {
  return {NewTypeReg<Tui>("Tui", registerTui), NewTypeReg<DialogHost>("Dialog", registerDialog)};
}

}  // namespace wexel::tui
