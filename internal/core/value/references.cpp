#include "internal/core/value/references.h"

#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/value_hooks.h"

namespace wexel {

Type* PropertyRef::WexelType() const { return GetTypeRegistrar()->Get("PropertyRef"); }

Value PropertyRef::Fetch() {
  if (!PM || !Parent.Typ) raise("PropertyRef.Fetch: nil ref");
  return PM->GetValue(Parent.Obj);
}

void PropertyRef::Store(const Value& v, const RunFrame* setter) {
  if (!PM || !Parent.Typ) raise("PropertyRef.Store: nil ref");
  PM->SetValue(Parent.Obj, v, setter);
}

Type* MethodRef::WexelType() const { return GetTypeRegistrar()->Get("MethodRef"); }

namespace {

// The call under the task's mask widened by `more`: the method runs to its
// end inside, so nothing of it runs with the task's own rights, and the
// mask comes back however the call ends. A frame without its cell makes a
// language-defined method (also one a native calls back, as an event
// source's internal method does) a nested run rather than a scheduled one.
void invokeNarrowed(const MethodMetadata* mm, RunFrame* frame, const TypeObjPair& pair, uint32_t more) {
  ExchangeTaskRestrictMaskFn exchange = valueHooks().exchangeTaskRestrictMask;
  if (!exchange) raise("operation not allowed");
  struct Restore {
    ExchangeTaskRestrictMaskFn exchange;
    Task* task;
    uint32_t mask;
    ~Restore() { exchange(task, mask); }
  } restore{exchange, frame->task, frameRestrictMask(frame)};
  exchange(frame->task, restore.mask | more);
  RunFrame nested = *frame;
  nested.forceOp = nullptr;
  mm->invokeCall(&nested, pair);
}

}  // namespace

void MethodRef::Invoke(RunFrame* frame) const {
  if (!MM || !Parent.Typ) raise("MethodRef.Invoke: nil ref");
  if (Restrict != 0 && frame && frame->task) {
    if (uint32_t more = Restrict & ~frameRestrictMask(frame)) {
      invokeNarrowed(MM, frame, Parent, more);
      return;
    }
  }
  MM->invokeCall(frame, Parent);
}

Ref<MethodRef> NewMethodRef(const Value& obj, std::string_view methodName, uint32_t restrict) {
  if (obj.isNull()) raise("NewMethodRef: obj is nil");
  if (methodName.empty()) raise("NewMethodRef: methodName is empty");
  TypeObjPair pair = NewTypeObjPair(obj);
  const MethodMetadata* mm = pair.Typ->GetMethodMetadata(methodName);
  if (!mm) raisef("NewMethodRef: type %s has no #%s", pair.Typ->name, methodName);
  return makeRef<MethodRef>(std::move(pair), mm, restrict);
}

uint32_t frameRestrictMask(const RunFrame* frame) noexcept {
  if (!frame || !frame->task) return 0;
  TaskRestrictMaskFn fn = valueHooks().taskRestrictMask;
  return fn ? fn(frame->task) : ~uint32_t(0);
}

namespace {

// `ref` kept with the rights `mask` refuses as well: `ref` itself when it
// keeps them already, else a copy that does. A null `ref` stays null.
Ref<MethodRef> restrictedMethodRef(const Ref<MethodRef>& ref, uint32_t mask) {
  if (!ref || (mask & ~ref->Restrict) == 0) return ref;
  return makeRef<MethodRef>(ref->Parent, ref->MM, ref->Restrict | mask);
}

}  // namespace

bool KeptHandler::usable() const noexcept { return ref_ && ref_->MM && !ref_->MM->Forgotten(); }

KeptHandler KeptHandler::relayTo(const Value& obj, std::string_view method) const {
  return KeptHandler(NewMethodRef(obj, method, ref_ ? ref_->Restrict : 0));
}

KeptHandler keepHandler(const RunFrame* maker, const Ref<MethodRef>& ref) {
  return KeptHandler(restrictedMethodRef(ref, frameRestrictMask(maker)));
}

KeptHandler keepHandlerOrNone(const RunFrame* maker, const Value& handler) {
  return keepHandler(maker, Ref<MethodRef>(asMethodRef(handler)));
}

KeptHandler popKeptHandler(RunFrame* maker) {
  Stack<Value>& ds = maker->ds();
  MethodRef* mr = asMethodRef(ds.Peek());
  if (!mr) raiseTypeMismatch("MethodRef", ds.Peek());
  KeptHandler h = keepHandler(maker, Ref<MethodRef>(mr));
  ds.Drop();
  return h;
}

KeptHandler hostHandler(Ref<MethodRef> ref) noexcept { return KeptHandler(std::move(ref)); }

KeptHandler hostHandler(const Value& obj, std::string_view method) { return hostHandler(NewMethodRef(obj, method)); }

KeptHandler KeptDelegate::method(std::string_view name) const {
  return KeptHandler(NewMethodRef(obj_, name, restrict_));
}

KeptDelegate keepDelegate(const RunFrame* maker, const Value& obj) { return KeptDelegate(obj, frameRestrictMask(maker)); }

// What a property that holds code is given is kept here, for the task that
// stores it, and nowhere else.
PropertyMetadata* registerHandlerProperty(Type* t, std::string_view name, KeptCodeGetFn get, KeptHandlerSetFn set) {
  PropertyMetadata* pm = t->registerProperty(name, "MethodRef", get);
  pm->keep = [set](const Value& obj, const Value& v, const RunFrame* setter) {
    if (!v.isNull() && !asMethodRef(v)) raiseTypeMismatch("*MethodRef", v);
    set(obj, keepHandlerOrNone(setter, v));
  };
  return pm;
}

PropertyMetadata* registerDelegateProperty(Type* t, std::string_view name, KeptCodeGetFn get,
                                           KeptDelegateSetFn set) {
  PropertyMetadata* pm = t->registerProperty(name, "TypedObject", get);
  // The property's check has let through null or a record.
  pm->keep = [set](const Value& obj, const Value& v, const RunFrame* setter) { set(obj, keepDelegate(setter, v)); };
  return pm;
}

void registerReferenceTypes() {
  auto passAll = [](const Value& v) { return v; };
  Type* pr = NewRegisteringType(
      "PropertyRef", []() -> Value { raise("PropertyRef: no zero value"); }, passAll);
  GetTypeRegistrar()->RegisterCurrentType(pr);
  Type* mr = NewRegisteringType(
      "MethodRef", []() -> Value { raise("MethodRef: no zero value"); }, passAll);
  GetTypeRegistrar()->RegisterCurrentType(mr);
}

}  // namespace wexel
