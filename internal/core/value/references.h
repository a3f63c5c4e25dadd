// References: values that stand for a place rather than a value.
//
// A `PropertyRef` names one property of one receiver and can be fetched and
// stored through the `ValueRef` interface (the words `@` and `!`); a
// `MethodRef` names one method of one receiver and is the system's callback
// value (event handlers, widget bindings, render hooks), called by `^` or by
// host code through `Invoke`. The third kind, `DTSlotRef` (a data-table
// slot), lives with the compiler.
//
// A reference keeps its receiver pair and its member record for as long as
// it lives and never changes after it is made, so it always acts on the
// object it was made with; a `MethodRef` whose method was forgotten keeps
// the record and fails when called.
//
// A `MethodRef` also keeps the rights its maker was refused: the mask of
// the task that made it and, for a handler, of the task that handed it to
// an event source, a binding or a property that holds code (the
// `KeptHandler` below is how every one of them keeps it). A call never runs
// with more rights than that: when its caller may do something the maker
// could not, the method runs to its end under both masks (a handler made by
// a restricted run does not gain the rights of the unrestricted loop that
// calls it later).
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/type_obj_pair.h"

namespace wexel {

class Type;
class PropertyMetadata;
class MethodMetadata;

class PropertyRef final : public Object, public ValueRef {
 public:
  static constexpr const char* kHostName = "PropertyRef";

  PropertyRef(TypeObjPair parent, const PropertyMetadata* pm)
      : Object(classIdOf<PropertyRef>(), kCapTyped | kCapValueRef), Parent(std::move(parent)), PM(pm) {}
  // The type registered as "PropertyRef", looked up on every call.
  Type* WexelType() const override;
  ValueRef* asValueRef() noexcept override { return this; }

  // The getter's value, uncoerced; no restriction check (the `@` word
  // applies it). Raises "PropertyRef.Fetch: nil ref"; may run script code.
  Value Fetch() override;
  // Through the property's check-coerce and setter, as stored by the task
  // running `setter`; no restriction check. Raises "PropertyRef.Store: nil
  // ref" and the setter's failures.
  void Store(const Value& v, const RunFrame* setter) override;

  const TypeObjPair Parent;
  const PropertyMetadata* const PM;
};

class MethodRef final : public Object {
 public:
  static constexpr const char* kHostName = "MethodRef";

  MethodRef(TypeObjPair parent, const MethodMetadata* mm, uint32_t restrict = 0)
      : Object(classIdOf<MethodRef>(), kCapTyped), Parent(std::move(parent)), MM(mm), Restrict(restrict) {}
  // The type registered as "MethodRef", looked up on every call.
  Type* WexelType() const override;

  // Calls the method on the stored receiver with the frame: restriction
  // check, then its call entry (a language-defined method is entered as a
  // forced Interrupt inside a run, by a nested run from host code). When
  // the frame's task is refused less than Restrict, the task gets both
  // masks for the call and the method runs to its end in a nested run
  // before the task's own mask comes back (also when it fails). Operands
  // and results are on the frame's data stack. Raises "MethodRef.Invoke:
  // nil ref"; may run script code.
  void Invoke(RunFrame* frame) const;

  const TypeObjPair Parent;
  const MethodMetadata* const MM;
  // The rights refused to whoever made or handed on the reference (SR bits).
  const uint32_t Restrict;
};

// The reference value held by `v`, or null.
inline PropertyRef* asPropertyRef(const Value& v) noexcept { return v.objectAs<PropertyRef>(); }
inline MethodRef* asMethodRef(const Value& v) noexcept { return v.objectAs<MethodRef>(); }
inline bool isMemberRef(const Value& v) noexcept { return asPropertyRef(v) || asMethodRef(v); }

// A reference to an instance method of `obj` (its type and ancestors; the
// class methods of a type value are the instance methods of its class
// type) that keeps `restrict` (0 for host code). Raises "NewMethodRef: obj
// is nil", "NewMethodRef: methodName is empty", "NewMethodRef: type %s has
// no #%s" and NewTypeObjPair's failures.
Ref<MethodRef> NewMethodRef(const Value& obj, std::string_view methodName, uint32_t restrict = 0);

// The mask of the task running the frame: none for host code (no frame or
// no task); every bit while the engine has not handed its reader down.
uint32_t frameRestrictMask(const RunFrame* frame) noexcept;

// ---------------------------------------------------------------- kept handlers

// A handler kept for later: the one form in which an event source, a
// binding or the simulation stores a MethodRef that it posts or calls once
// the member that received it has returned. It keeps the rights of whoever
// handed it over, so the handler runs under its maker's rights whoever runs
// the loop (or renders the frame) later.
//
// It can be made only by the functions below: from the frame of the task
// that hands the reference over (keepHandler, popKeptHandler,
// keepHandlerOrNone, and the store of a property that holds code, which
// registerHandlerProperty sets up), or explicitly for the program's own
// references (hostHandler). The Event record, the post functions, every
// source and every such property's setter take a KeptHandler, so a path
// that skips the rule does not compile.
class KeptHandler {
 public:
  KeptHandler() noexcept = default;  // none

  explicit operator bool() const noexcept { return bool(ref_); }
  MethodRef* get() const noexcept { return ref_.get(); }
  MethodRef* operator->() const noexcept { return ref_.get(); }
  const Ref<MethodRef>& ref() const noexcept { return ref_; }
  // Present, and its method has not been forgotten.
  bool usable() const noexcept;

  // A handler for `method` of `obj` with the same rights: the internal
  // method of an event source, which then calls this handler. Raises
  // NewMethodRef's failures.
  KeptHandler relayTo(const Value& obj, std::string_view method) const;

 private:
  explicit KeptHandler(Ref<MethodRef> ref) noexcept : ref_(std::move(ref)) {}
  friend KeptHandler keepHandler(const RunFrame* maker, const Ref<MethodRef>& ref);
  friend KeptHandler hostHandler(Ref<MethodRef> ref) noexcept;
  friend class KeptDelegate;

  Ref<MethodRef> ref_;
};

// `ref` handed over by the task running `maker`: kept with that task's mask
// as well. A null `ref` gives none.
KeptHandler keepHandler(const RunFrame* maker, const Ref<MethodRef>& ref);
// The same for a value that may be anything: a MethodRef is kept, any other
// value (null: no handler) gives none.
KeptHandler keepHandlerOrNone(const RunFrame* maker, const Value& handler);
// Pops a handler operand of the frame's data stack and keeps it for the
// frame's task. Checks before it pops: anything but a MethodRef stays on
// the stack and raises "type mismatch: expected MethodRef, got %T".
KeptHandler popKeptHandler(RunFrame* maker);

// The program's own reference (host code, no task): the rights it keeps
// already (none for a reference host code made). Never for a value a
// script handed over: that one is kept for the task that handed it.
KeptHandler hostHandler(Ref<MethodRef> ref) noexcept;
// A reference to `method` of `obj` made by host code. Raises NewMethodRef's
// failures.
KeptHandler hostHandler(const Value& obj, std::string_view method);

// A delegate kept for later: a receiver whose method is looked up anew at
// every call (so a method its type gains later is found), kept, as a
// KeptHandler is, with the rights of whoever handed it over.
class KeptDelegate {
 public:
  KeptDelegate() noexcept = default;  // none

  explicit operator bool() const noexcept { return !obj_.isNull(); }
  const Value& object() const noexcept { return obj_; }
  // The delegate's `method`, as it is now, with the delegate's rights.
  // Raises NewMethodRef's failures.
  KeptHandler method(std::string_view name) const;

 private:
  KeptDelegate(Value obj, uint32_t restrict) noexcept : obj_(std::move(obj)), restrict_(restrict) {}
  friend KeptDelegate keepDelegate(const RunFrame* maker, const Value& obj);

  Value obj_;
  uint32_t restrict_ = 0;
};

// `obj` handed over as a delegate by the task running `maker`.
KeptDelegate keepDelegate(const RunFrame* maker, const Value& obj);

// ---------------------------------------------------------------- properties that hold code

// The setter of a property that holds a handler, or a delegate: it receives
// what was stored (none for null) already kept with the rights of the task
// that stored it. It has no other way to keep what it is given.
using KeptHandlerSetFn = void (*)(const Value& obj, KeptHandler handler);
using KeptDelegateSetFn = void (*)(const Value& obj, KeptDelegate del);
using KeptCodeGetFn = Value (*)(const Value& obj);

// Registers on `t` a read-write property of type "MethodRef" that holds a
// handler. A store of anything but null or a MethodRef raises "type
// mismatch: expected *MethodRef, got %T".
PropertyMetadata* registerHandlerProperty(Type* t, std::string_view name, KeptCodeGetFn get, KeptHandlerSetFn set);
// Registers on `t` a read-write property of type "TypedObject" (a record,
// or null) that holds a delegate.
PropertyMetadata* registerDelegateProperty(Type* t, std::string_view name, KeptCodeGetFn get,
                                           KeptDelegateSetFn set);

// Registers the language types "PropertyRef" and "MethodRef" (no zero
// value, every value passes their check) on the global registrar.
void registerReferenceTypes();

}  // namespace wexel
