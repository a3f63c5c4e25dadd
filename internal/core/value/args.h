// Argument checks shared by native methods and opcode bodies, so one kind of
// mistake gives one message everywhere. Every pop* checks the top of the data
// stack before it pops: a refused operand leaves the stack as it was.
//
//   wrong kind   "type mismatch: expected <Kind>, got %T"   (raiseTypeMismatch)
//   bad index    "index %d out of range for length %d"      (raiseIndexOutOfRange)
//   too big      "<who>: cannot allocate %d bytes"          (checkAllocation)
//
// Two checks keep the labelled texts their words have always shown:
// popIntegral ("<label>: expected Int or Uint, got %T") and popIntIndexOf
// ("<owner>: expected Int index, got %T"). Other labelled texts that scripts
// have always seen go through raiseLabelledMismatch and its kin below; a
// new check uses the standard text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/fmt.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

// ---------------------------------------------------------------- checks on a value in hand

// The value as an Int, or raises a type mismatch.
inline int64_t checkInt(const Value& v) {
  if (!v.isInt()) [[unlikely]] raiseTypeMismatch("Int", v);
  return v.asInt();
}

// The value's bytes if it is a String, or raises a type mismatch. The view
// lives as long as v.
inline std::string_view checkString(const Value& v) {
  if (!v.isString()) [[unlikely]] raiseTypeMismatch("String", v);
  return v.asString();
}

// index itself when 0 <= index < length, else raises the index fault.
inline int64_t checkIndex(int64_t index, int64_t length) {
  if (index < 0 || index >= length) [[unlikely]] raiseIndexOutOfRange(index, length);
  return index;
}

// ---------------------------------------------------------------- checks that pop

// Pops an Int.
inline int64_t popInt(Stack<Value>& ds) {
  int64_t n = checkInt(ds.Peek());
  ds.Drop();
  return n;
}

// Pops a count (a length or capacity for a new container): an Int; the
// container decides what a negative count means.
inline int64_t popCount(Stack<Value>& ds) { return popInt(ds); }

// Pops an Int index and checks it against length.
inline int64_t popIndex(Stack<Value>& ds, int64_t length) {
  int64_t i = checkIndex(checkInt(ds.Peek()), length);
  ds.Drop();
  return i;
}

// Pops a String; the returned value owns the bytes.
inline Value popString(Stack<Value>& ds) {
  const Value& v = ds.Peek();
  if (!v.isString()) [[unlikely]] raiseTypeMismatch("String", v);
  Value s = v;
  ds.Drop();
  return s;
}

// Pops a String as an owned copy of its bytes.
inline std::string popText(Stack<Value>& ds) { return std::string(popString(ds).asString()); }

// Pops a Bool.
inline bool popBool(Stack<Value>& ds) {
  const Value& v = ds.Peek();
  if (!v.isBool()) [[unlikely]] raiseTypeMismatch("Bool", v);
  bool b = v.asBool();
  ds.Drop();
  return b;
}

// Pops a Float (no coercion from Int or Uint).
inline double popFloat(Stack<Value>& ds) {
  const Value& v = ds.Peek();
  if (!v.isFloat()) [[unlikely]] raiseTypeMismatch("Float", v);
  double x = v.asFloat();
  ds.Drop();
  return x;
}

// Pops an object of host class T (null refused), held by the returned
// reference; raises a type mismatch naming "*T" otherwise (plain "T" for a
// value box), as receiverAs does for a receiver.
template <class T>
Ref<T> popObject(Stack<Value>& ds) {
  const Value& v = ds.Peek();
  T* o = v.template objectAs<T>();
  if (!o) [[unlikely]] {
    bool box = false;
    if constexpr (requires { T::kValueBox; }) box = T::kValueBox;
    raiseTypeMismatch(box ? std::string(T::kHostName) : "*" + std::string(T::kHostName), v);
  }
  Ref<T> r(o);
  ds.Drop();
  return r;
}

// popObject for a class whose language name is given here (a template
// instance without a kHostName of its own): "*<name>" in the mismatch.
template <class T>
Ref<T> popObjectNamed(Stack<Value>& ds, std::string_view name) {
  const Value& v = ds.Peek();
  T* o = v.template objectAs<T>();
  if (!o) [[unlikely]] raiseTypeMismatch("*" + std::string(name), v);
  Ref<T> r(o);
  ds.Drop();
  return r;
}

// Pops an Int, a Uint or a Float as a Float (the nearest one);
// "Float.checkCoerceNumericToFloat: value %T is not numeric" otherwise.
double popNumeric(Stack<Value>& ds);

// Pops an Int or a Uint as its 64 bits; raises "<label>: expected Int or
// Uint, got %T" otherwise.
int64_t popIntegral(Stack<Value>& ds, std::string_view label);

// ---------------------------------------------------------------- labelled wrong-kind texts

// A wrong operand refused with the labelled text it has always had instead
// of the standard one, e.g. "crypto: params field %q must be Int, got %T":
// `fmt` is the whole text, its arguments follow, the offending values last.
template <class... A>
[[noreturn, gnu::cold]] void raiseLabelledMismatch(std::string_view fmt, const A&... a) {
  raisef(fmt, a...);
}
// The same text as an error, for a check made where failures are returned.
template <class... A>
Error labelledMismatchError(std::string_view fmt, const A&... a) {
  return errorf(fmt, a...);
}
// Pops a String, or raises the labelled text fmt (its arguments a..., the
// refused value last), e.g. popStringLabelled(ds, "str::%s: want String,
// got %T", "cat").
template <class... A>
Value popStringLabelled(Stack<Value>& ds, std::string_view fmt, const A&... a) {
  const Value& v = ds.Peek();
  if (!v.isString()) [[unlikely]] raiseLabelledMismatch(fmt, a..., v);
  Value s = v;
  ds.Drop();
  return s;
}
// The same for an Int (a Uint is refused).
template <class... A>
int64_t popIntLabelled(Stack<Value>& ds, std::string_view fmt, const A&... a) {
  const Value& v = ds.Peek();
  if (!v.isInt()) [[unlikely]] raiseLabelledMismatch(fmt, a..., v);
  int64_t n = v.asInt();
  ds.Drop();
  return n;
}
// The same for an object of host class T.
template <class T, class... A>
Ref<T> popObjectLabelled(Stack<Value>& ds, std::string_view fmt, const A&... a) {
  const Value& v = ds.Peek();
  T* o = v.template objectAs<T>();
  if (!o) [[unlikely]] raiseLabelledMismatch(fmt, a..., v);
  Ref<T> r(o);
  ds.Drop();
  return r;
}
// "<label>: want <what>, got %T": the shape most labelled texts share.
[[noreturn, gnu::cold]] void raiseWant(std::string_view label, std::string_view what, const Value& got);
// "<label>: expected Int or Uint, got %T", popIntegral's refusal, for a
// value in hand.
[[noreturn, gnu::cold]] void raiseNotIntegral(std::string_view label, const Value& got);
// The refusal of a check-coerce function that takes null and values of one
// type: "<type>.checkCoerceType: expected <type> or nil, got %T".
[[noreturn, gnu::cold]] void raiseCoerceRefusal(std::string_view typeName, const Value& got);
// The refusal of a type without instances, which takes nothing, not even
// null: "<type>.checkCoerceType: <type> is a class-only type (got %T)".
[[noreturn, gnu::cold]] void raiseClassOnlyRefusal(std::string_view typeName, const Value& got);

// ---------------------------------------------------------------- sizes a script asks for

// The most bytes one piece of script-sized data (a list's array, a string, a
// builder's text) may take: an eighth of the machine's memory (or of the
// memory limit of our control group, when that is smaller). A request beyond
// it could only end in the kernel's out-of-memory killer or an allocator
// abort, taking every task of the process along.
uint64_t scriptAllocationLimit() noexcept;
// Lowers that limit to `bytes` for the whole process (0 gives the machine's
// share back): tests reach the limit this way without taking gigabytes.
void setScriptAllocationLimit(uint64_t bytes) noexcept;

// Checks a request for count items of itemSize bytes plus extra bytes before
// anything is allocated: raises "<who>: cannot allocate N bytes" when it is
// beyond scriptAllocationLimit(). The size is worked out without overflow,
// so any count from a script can be passed as it is.
void checkAllocation(std::string_view who, uint64_t count, uint64_t itemSize = 1, uint64_t extra = 0);
// The same check for host code, which returns its failures: the error is a
// refusal (Error::refusal), which raise() raises as checkAllocation does.
Status allocationStatus(std::string_view who, uint64_t count, uint64_t itemSize = 1, uint64_t extra = 0);
// The capacity a buffer of `capacity` bytes grows to when it must hold
// `needed`: doubled, or `needed` when that is more. A buffer grown step by
// step checks this, not `needed`, against the limit, and reserves exactly
// it, so what the check measured is what is allocated: a buffer grown past
// half the limit would otherwise double to past the limit unchecked.
constexpr uint64_t grownCapacity(uint64_t capacity, uint64_t needed) noexcept {
  return needed > capacity * 2 ? needed : capacity * 2;
}

// Pops an Int index for a container named owner; raises "<owner>: expected
// Int index, got %T" otherwise. The container checks the range.
int64_t popIntIndexOf(Stack<Value>& ds, std::string_view owner);

}  // namespace wexel
