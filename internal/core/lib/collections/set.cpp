// Sets: the two instantiations, the set operations and the set words.
#include "internal/core/lib/collections/set.h"

#include "internal/core/collections/typed_lists.h"
#include "internal/core/engine/op_families.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {
// Both stay null until setSetLanguageTypes runs. NewAnySet and NewStringSet read them at the
// moment of creation.
Type* gSetType = nullptr;
Type* gStringSetType = nullptr;
}  // namespace

template class Set<Value>;
template class Set<std::string>;

// Has to run before the first set is made: each set copies the type pointer when built, so a later
// call does not reach sets that already exist.
void setSetLanguageTypes(Type* anySet, Type* stringSet) noexcept {
  gSetType = anySet;
  gStringSetType = stringSet;
}

Ref<AnySet> NewAnySet() { return makeRef<AnySet>(gSetType, MakeDefaultValueCoerceSetFn()); }
Ref<StringSet> NewStringSet() { return makeRef<StringSet>(gStringSetType, MakeStringListCoerceSetFn()); }

// Members are copied as stored, never converted again. a and b may be the
// same set: they are only read.
template <class T>
Ref<Set<T>> SetUnion(const Set<T>& a, const Set<T>& b) {
  // The result takes its type and conversion from a. For {1,2} and {2,3} the first walk puts 1 and
  // 2, the second puts 2 again, which adds no second member, and then 3.
  Ref<Set<T>> c = a.emptyLike();
  a.items.forEach([&](const T& e, bool) { c->PutElem(e); });
  b.items.forEach([&](const T& e, bool) { c->PutElem(e); });
  return c;
}

template <class T>
Ref<Set<T>> SetIntersect(const Set<T>& a, const Set<T>& b) {
  // Only a is walked and b is merely probed, so the number of lookups follows the size of a.
  // {1,2,3} and {2,3,4} give {2,3}.
  Ref<Set<T>> c = a.emptyLike();
  a.items.forEach([&](const T& e, bool) {
    if (b.Has(e)) c->PutElem(e);
  });
  return c;
}

template <class T>
Ref<Set<T>> SetDifference(const Set<T>& a, const Set<T>& b) {
  // With the same set on both sides each member is found in b, so the result is empty.
  Ref<Set<T>> c = a.emptyLike();
  a.items.forEach([&](const T& e, bool) {
    if (!b.Has(e)) c->PutElem(e);
  });
  return c;
}

template <class T>
Ref<Set<T>> SetSymmetricDifference(const Set<T>& a, const Set<T>& b) {
  // Starts from a without b, then adds what b has and a lacks: {1,2,3} and {2,3,4} give {1} first,
  // then 4 joins. The second walk must test a and not c, or the shared 2 and 3 would be let in.
  Ref<Set<T>> c = SetDifference(a, b);
  b.items.forEach([&](const T& e, bool) {
    if (!a.Has(e)) c->PutElem(e);
  });
  return c;
}

// The header only declares these templates, so other units can link to them only through the
// instantiations made here.
#define WEXEL_SET_OPS(T)                                                           \
  template Ref<Set<T>> SetUnion(const Set<T>&, const Set<T>&);                     \
  template Ref<Set<T>> SetIntersect(const Set<T>&, const Set<T>&);                 \
  template Ref<Set<T>> SetDifference(const Set<T>&, const Set<T>&);                \
  template Ref<Set<T>> SetSymmetricDifference(const Set<T>&, const Set<T>&);
WEXEL_SET_OPS(Value)
WEXEL_SET_OPS(std::string)
#undef WEXEL_SET_OPS

namespace {

using AnyOp = Ref<AnySet> (*)(const AnySet&, const AnySet&);
using StrOp = Ref<StringSet> (*)(const StringSet&, const StringSet&);

// Pops b then a, dispatches on a's kind and pushes the new set.
void runSetDyadic(Stack<Value>& ds, const char* name, AnyOp anyOp, StrOp strOp) {
  // The right operand is on top of the stack. The order matters for difference, and for the kind
  // of the result, which follows a.
  Value b = ds.Pop();
  Value a = ds.Pop();
  // The kinds are never mixed or converted: a StringSet with a Set raises, even if the Set holds
  // only Strings. Both operands are already off the stack by then.
  if (auto* sa = a.objectAs<StringSet>()) {
    auto* sb = b.objectAs<StringSet>();
    if (!sb) raiseLabelledMismatch("%s: both operands must be StringSet, got %T and %T", name, a, b);
    ds.Push(Value::object(strOp(*sa, *sb)));
    return;
  }
  if (auto* sa = a.objectAs<AnySet>()) {
    auto* sb = b.objectAs<AnySet>();
    if (!sb) raiseLabelledMismatch("%s: both operands must be Set, got %T and %T", name, a, b);
    ds.Push(Value::object(anyOp(*sa, *sb)));
    return;
  }
  raiseWant(name, "Set or StringSet", a);
}

}  // namespace

void runSetUnion(Stack<Value>& ds, Task*) {
  runSetDyadic(ds, "set::union", SetUnion<Value>, SetUnion<std::string>);
}
void runSetIntersect(Stack<Value>& ds, Task*) {
  runSetDyadic(ds, "set::intersect", SetIntersect<Value>, SetIntersect<std::string>);
}
void runSetDifference(Stack<Value>& ds, Task*) {
  runSetDyadic(ds, "set::difference", SetDifference<Value>, SetDifference<std::string>);
}
void runSetSymmetricDifference(Stack<Value>& ds, Task*) {
  runSetDyadic(ds, "set::symmetricDifference", SetSymmetricDifference<Value>, SetSymmetricDifference<std::string>);
}

// The included list expands to one assignment per SET_OP entry, placing the handler at its
// sub-code. The word is not used by this expansion.
void fillSetOps(OpFamilyTables& t) {
#define SET_OP(sub, word, fn) t.setOp[sub] = fn;
#include "internal/core/engine/sub_ops.def"
#undef SET_OP
}

}  // namespace wexel
