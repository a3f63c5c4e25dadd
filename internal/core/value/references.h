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
// an event source or binding. A call never runs with more rights than
// that: when its caller may do something the maker could not, the method
// runs to its end under both masks (a handler made by a restricted run
// does not gain the rights of the unrestricted loop that calls it later).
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
  // Through the property's check-coerce and setter; no restriction check.
  // Raises "PropertyRef.Store: nil ref" and the setter's failures.
  void Store(const Value& v) override;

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

// `ref` kept with the rights `mask` refuses as well: `ref` itself when it
// keeps them already, else a copy that does. A null `ref` stays null.
Ref<MethodRef> restrictedMethodRef(const Ref<MethodRef>& ref, uint32_t mask);

// A handler that the frame's task hands to an event source or binding:
// `ref` kept with that task's mask, so the event runs under its maker's
// rights whoever runs the loop. A value that is not a MethodRef is
// returned as it is (the caller checks it).
Ref<MethodRef> handlerOfMaker(const RunFrame* maker, const Ref<MethodRef>& ref);
Value handlerOfMaker(const RunFrame* maker, const Value& handler);

// Registers the language types "PropertyRef" and "MethodRef" (no zero
// value, every value passes their check) on the global registrar.
void registerReferenceTypes();

}  // namespace wexel
