/*
 * Checks the parameters of a script's dialog, builds and reads the replies, and passes one dialog
 * at a time from the asking task to the user interface. DialogChannel::raise sends a numbered
 * request and blocks; the interface takes it with nextRequest and answers through complete, which
 * wakes the asker. arm has to come first: until then raise fails and nextRequest returns nothing.
 * CompleteChoice and CompleteFields write the "choice" entry that choiceFromResponse reads back.
 */
#include "wexelhost/dialog_protocol.h"

#include "internal/core/engine/chan.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/utf8.h"

namespace wexel::host {

namespace {

constexpr int64_t kMaxFields = 8;

}  // namespace

// ---------------------------------------------------------------- the contract

UiResponsePtr CompleteChoice(int64_t n) {
  // Status keeps its default, UiStatusOk, so choiceFromResponse accepts the reply.
  auto r = std::make_shared<UiResponse>();
  r->Result = NewDynamicObject();
  r->Result->Set("choice", Value::integer(n));
  return r;
}

UiResponsePtr CompleteFields(int64_t n, Ref<DynamicObject> fields) {
  UiResponsePtr r = CompleteChoice(n);
  // With null fields the reply has no "fields" entry at all and looks like one from
  // CompleteChoice.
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
    // Trimmed before the emptiness test, so "  Name " becomes "Name" and a title of blanks is
    // refused. A missing title keeps the default above.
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
  // Both ends are refused: 0 fields and 9 fields raise, 1 to 8 pass. The empty record from
  // mintFieldDialogParams therefore fails here until the script adds a field.
  if (fields->Len() < 1 || fields->Len() > kMaxFields)
    raisef("Dialog.showFieldDialog: fields count %d not in 1..%d", fields->Len(), kMaxFields);
  for (int64_t i = 0; i < fields->Len(); ++i) {
    const auto& item = fields->ItemAt(i);
    const Value& v = item.Value;
    // Set by each branch below except the last, which relies on raisef not returning. The specs
    // keep the order of the record, and harvestFields matches inputs to them by that position.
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

void registerDialogMembers(Type* t, void (*showDefaultPrompt)(RunFrame*, const TypeObjPair&),
                           void (*showFieldDialog)(RunFrame*, const TypeObjPair&)) {
  // These two values are the ones ValidateFieldDialogParams accepts for defaultButton; change them
  // together.
  t->registerClassProperty("btnOk", "Int", [](const Value&) { return Value::integer(1); });
  t->registerClassProperty("btnCancel", "Int", [](const Value&) { return Value::integer(0); });
  t->registerNativeClassMethod("showDefaultPrompt", showDefaultPrompt);
  t->registerNativeClassMethod("newFieldDialogParams", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(mintFieldDialogParams()));
  });
  t->registerNativeClassMethod("showFieldDialog", showFieldDialog);
}

int64_t choiceFromResponse(const UiResponse* reply) {
  if (!reply) raise("Dialog: nil UiResponse");
  if (reply->Status != UiStatusOk) raisef("Dialog: %s", reply->Err);
  if (!reply->Result) raise("Dialog: nil Result");
  const Value& v = reply->Result->Get("choice");
  // A null value counts as a missing choice and gets its own message, apart from one of the wrong
  // type.
  if (v.isNull()) raisef("Dialog: missing %s", "choice");
  if (!v.isInt()) raisef("Dialog: %s has type %T", "choice", v);
  return v.asInt();
}

// ---------------------------------------------------------------- the channel

struct DialogChannel::Slots {
  Chan<UiRequestPtr> requests{1};
  Chan<UiResponsePtr> replies{1};
};

DialogChannel::DialogChannel(std::string owner) : owner_(std::move(owner)) {}

DialogChannel::~DialogChannel() = default;

void DialogChannel::arm() {
  std::lock_guard lk(mu_);
  // A second call keeps the existing slots; new ones would strand a task already waiting on the
  // old pair.
  if (!slots_) slots_ = std::make_shared<Slots>();
}

bool DialogChannel::armed() const {
  std::lock_guard lk(mu_);
  return slots_ != nullptr;
}

std::optional<UiRequestPtr> DialogChannel::nextRequest() {
  std::shared_ptr<Slots> slots;
  {
    std::lock_guard lk(mu_);
    // Only the pointer is copied under the lock. Recv can block for long, and holding mu_
    // meanwhile would stop raise and complete from reaching the slots.
    slots = slots_;
  }
  if (!slots) return std::nullopt;
  return slots->requests.Recv();
}

UiResponsePtr DialogChannel::raise(int64_t cmd, Ref<DynamicObject> params) {
  std::shared_ptr<Slots> slots;
  {
    std::lock_guard lk(mu_);
    slots = slots_;
  }
  // Qualified because the member function raise hides the free function of the same name.
  if (!slots) wexel::raise(owner_ + ": UI not armed (ArmUI before Run)");
  bool idle = false;
  if (!inFlight_.compare_exchange_strong(idle, true)) wexel::raise(owner_ + ": dialog already in flight");
  // Declared only after the flag was won, so a refused caller does not clear the flag of the
  // dialog in flight. The destructor also frees the channel when an exception leaves this
  // function.
  struct Idle {
    std::atomic<bool>& inFlight;
    ~Idle() { inFlight.store(false); }
  } idleAgain{inFlight_};
  // The reply flag and the number are set before the request is sent, so an answer that comes at
  // once is matched against this dialog. Numbers start at 1, which leaves 0 to mean "no number" in
  // complete.
  replied_.store(false);
  const uint64_t id = lastId_.fetch_add(1) + 1;
  inFlightId_.store(id);
  slots->requests.Send(std::make_shared<UiRequest>(UiRequest{cmd, std::move(params), id}));
  std::optional<UiResponsePtr> reply = slots->replies.Recv();
  // A receive that yields nothing becomes a null reply, which choiceFromResponse turns into
  // "Dialog: nil UiResponse".
  return reply ? *reply : nullptr;
}

void DialogChannel::complete(UiResponsePtr reply, uint64_t requestId) {
  if (!reply || !inFlight_.load()) return;
  if (requestId != 0 && requestId != inFlightId_.load()) return;
  bool notYet = false;
  // The first reply flips the flag from false to true; a second press on the same dialog finds it
  // true and is dropped.
  if (!replied_.compare_exchange_strong(notYet, true)) return;
  std::shared_ptr<Slots> slots;
  {
    std::lock_guard lk(mu_);
    slots = slots_;
  }
  if (slots) slots->replies.Send(std::move(reply));
}

}  // namespace wexel::host
