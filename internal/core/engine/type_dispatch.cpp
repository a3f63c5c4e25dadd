/*
 * Turns member and item access into accessor calls. An opcode body takes the selected context
 * stack and hands it to a run function, which finds the receiver, builds its TypeObjPair and
 * passes a dispatch kind to runKind; that pops the operands from the data stack and calls the
 * metadata. Fetch, store and method invoke instead pop a reference and act through it. A plain Map
 * skips the metadata for its key kinds. The receiver is located by counting cells from the top in
 * most layouts, so that must happen before any operand is popped.
 */
#include "internal/core/engine/type_dispatch.h"

#include <string>
#include <vector>

#include "internal/core/collections/map.h"
#include "internal/core/engine/code_data_table.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/references.h"
#include "internal/core/value/type.h"

namespace wexel {

namespace {

// The item words by dispatch kind, for the messages that name the word.
constexpr const char* kItemWords[] = {"@()", "!()", "@{}", "!{}", "?{}", "@[]", "![]"};
// Bounds only the search in probeMultiArity; runKind takes the arity from the receiver's type and
// applies no such limit.
constexpr int64_t kMaxMultiIndexArity = 4;

// Callers run this even when they ignore the result, because isDataStack and probeMultiArity
// dereference f->rp without a test of their own.
Stack<Value>& dsOf(RunFrame* f, const char* who) {
  if (!f || !f->rp) raisef("%s: nil frame", who);
  return f->rp->DataStack;
}

// Compares addresses, not contents. The answer decides whether the receiver shares a stack with
// its operands and so lies beneath them, or is simply the top of another stack.
bool isDataStack(const RunFrame* f, const Stack<Value>* cs) noexcept { return cs == &f->rp->DataStack; }

ItemsMetadata* requireItems(const TypeObjPair& p) {
  ItemsMetadata* im = p.Typ->GetItemsMetadata();
  if (!im) raisef("%s: no itemsMetadata", p.Typ->name);
  return im;
}

// Returns an owned copy because the popped cell is gone once this returns, while callers pass the
// name on as a string_view that must last through the accessor call.
std::string popName(Stack<Value>& ds) {
  return std::string(popStringLabelled(ds, "expected String name on stack, got %T").asString());
}

// Pops n indexes, the first popped becoming the last, so they come out in
// the order they were pushed.
std::vector<Value> popIndexes(Stack<Value>& ds, int64_t n) {
  // n must not be negative, as the cast would turn it into a huge size; runKind refuses n <= 0
  // before coming here.
  std::vector<Value> idx(static_cast<size_t>(n));
  // With i pushed before j and n = 2, the first pop puts j in idx[1] and the second puts i in
  // idx[0].
  for (int64_t k = n - 1; k >= 0; --k) idx[size_t(k)] = ds.Pop();
  return idx;
}

// For the class kinds the receiver must itself be a Type object: class members are looked up on
// that object, not on p.Typ, which is the type of the receiver.
Type* requireTypeValue(const TypeObjPair& p) {
  Type* t = p.Obj.objectAs<Type>();
  if (!t) raisef("%s: class dispatch requires type literal Inst", p.Typ->name);
  return t;
}

}  // namespace

// A map whose MapType is any other type gives null and so takes the metadata route. The pointer is
// borrowed from v and adds no owner, so something must keep the map alive while it is used.
AnyMap* plainMapOf(const Value& v) noexcept {
  AnyMap* m = v.objectAs<AnyMap>();
  return m && m->MapType == mapLanguageType() ? m : nullptr;
}

// Its own accessors, called straight rather than through the records'
// function objects (same checks, same order, same messages). The operands
// are moved, not copied, and the receiver is read where it lies.
bool runMapKeyKind(Stack<Value>& ds, AnyMap* m, int64_t kind) {
  switch (kind) {
    case DispatchKind::GetByKey: {
      if (ds.Len() == 0) raisef("%s: getByKey: empty DS", m->MapType->name);
      Value key = ds.Pop();
      ds.Push(m->Get(key));
      return true;
    }
    case DispatchKind::SetByKey: {
      const ItemsMetadata* im = m->MapType->itemsMetadata;
      // Leaves before anything is popped, so the caller's general route still finds the key and
      // the value in place.
      if (!im) return false;
      if (ds.Len() < 2) raisef("%s: setByKey: need value and key on DS", m->MapType->name);
      // The key lies on top of the value, so it has to come off first.
      Value key = ds.Pop();
      Value v = ds.Pop();
      // Coerced before Put, so the map receives the converted value and not the one that was
      // popped.
      if (im->itemType) v = im->itemType->CheckCoerceType(v);
      m->Put(std::move(key), std::move(v));
      return true;
    }
    case DispatchKind::HasByKey: {
      if (ds.Len() == 0) raisef("%s: hasByKey: empty DS", m->MapType->name);
      Value key = ds.Pop();
      ds.Push(Value::boolean(m->Has(key)));
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The pair's type must also be the map's own MapType; a pair that views the map as another type is
// left to that type's metadata.
bool runMapKeyKind(Stack<Value>& ds, const TypeObjPair& p, int64_t kind) {
  AnyMap* m = plainMapOf(p.Obj);
  return m && p.Typ == m->MapType && runMapKeyKind(ds, m, kind);
}

// One dispatch kind on a located receiver; `name` is used by kinds 7 to 12.
void runKind(RunFrame* f, const TypeObjPair& p, int64_t kind, std::string_view name) {
  Stack<Value>& ds = f->rp->DataStack;
  // A false result has popped nothing, so the switch below starts from the same stack the caller
  // left.
  if (runMapKeyKind(ds, p, kind)) return;
  const std::string& tn = p.Typ->name;
  switch (kind) {
    case DispatchKind::GetByOrdinal: {
      ItemsMetadata* im = requireItems(p);
      if (ds.Len() == 0) raisef("%s: getByOrdinal: empty DS", tn);
      Value idx = ds.Pop();
      ds.Push(ItemsMetadata::GetByOrdinal(im, p.Obj, idx));
      return;
    }
    case DispatchKind::SetByOrdinal: {
      ItemsMetadata* im = requireItems(p);
      // Both operands are counted before the first pop, so a short stack is refused with its
      // contents intact. The index is on top and the value beneath it.
      if (ds.Len() < 2) raisef("%s: setByOrdinal: need value and index on DS", tn);
      Value idx = ds.Pop();
      Value v = ds.Pop();
      ItemsMetadata::SetByOrdinal(im, p.Obj, idx, v, f);
      return;
    }
    case DispatchKind::GetByKey: {
      ItemsMetadata* im = requireItems(p);
      if (ds.Len() == 0) raisef("%s: getByKey: empty DS", tn);
      Value key = ds.Pop();
      ds.Push(ItemsMetadata::GetByKey(im, p.Obj, key));
      return;
    }
    case DispatchKind::SetByKey: {
      ItemsMetadata* im = requireItems(p);
      if (ds.Len() < 2) raisef("%s: setByKey: need value and key on DS", tn);
      Value key = ds.Pop();
      Value v = ds.Pop();
      ItemsMetadata::SetByKey(im, p.Obj, key, v, f);
      return;
    }
    case DispatchKind::HasByKey: {
      ItemsMetadata* im = requireItems(p);
      if (ds.Len() == 0) raisef("%s: hasByKey: empty DS", tn);
      Value key = ds.Pop();
      ds.Push(Value::boolean(ItemsMetadata::HasByKey(im, p.Obj, key)));
      return;
    }
    case DispatchKind::GetByMultiIndex: {
      ItemsMetadata* im = requireItems(p);
      // The type, not the instruction, says how many indexes are popped; callers that located the
      // receiver by a count must have used the same arity.
      const int64_t n = im->multiIndexArity;
      if (!im->getByMultiIndex || n <= 0) raisef("%s: no @[] accessor", tn);
      if (ds.Len() < n) raisef("%s: @[]: need %d index(es) on DS", tn, n);
      std::vector<Value> idx = popIndexes(ds, n);
      ds.Push(ItemsMetadata::GetByMultiIndex(im, p.Obj, idx));
      return;
    }
    case DispatchKind::SetByMultiIndex: {
      ItemsMetadata* im = requireItems(p);
      const int64_t n = im->multiIndexArity;
      if (!im->setByMultiIndex || n <= 0) raisef("%s: no ![] accessor", tn);
      // The value lies below the indexes: an arity of 2 needs three cells, pushed as value, first
      // index, second index.
      if (ds.Len() < n + 1) raisef("%s: ![]: need value and %d index(es) on DS", tn, n);
      std::vector<Value> idx = popIndexes(ds, n);
      Value v = ds.Pop();
      ItemsMetadata::SetByMultiIndex(im, p.Obj, v, idx, f);
      return;
    }
    case DispatchKind::GetProperty: {
      PropertyMetadata* pm = lookupMember(p.Typ, nullptr, name, MemberMode::Property).pm;
      if (!pm) raisef("%s: unknown property %q", tn, name);
      pm->invokeGet(f, p);
      return;
    }
    case DispatchKind::SetProperty: {
      // Tested ahead of the property lookup so that storing to a method's name gets its own
      // message rather than "unknown property".
      if (lookupMember(p.Typ, nullptr, name, MemberMode::Method)) raisef("%s: cannot store method %q", tn, name);
      PropertyMetadata* pm = lookupMember(p.Typ, nullptr, name, MemberMode::Property).pm;
      if (!pm) raisef("%s: unknown property %q", tn, name);
      // A property without a setter is refused before invokeSet, while the value to store is still
      // on the data stack.
      if (!pm->HasSet()) raisef("%s: read-only property %q", tn, name);
      pm->invokeSet(f, p);
      return;
    }
    case DispatchKind::CallMethod: {
      MethodMetadata* mm = lookupMember(p.Typ, nullptr, name, MemberMode::Method).mm;
      if (!mm) raisef("%s: unknown method %q", tn, name);
      mm->invokeCall(f, p);
      return;
    }
    case DispatchKind::GetClassProperty: {
      Type* t = requireTypeValue(p);
      // The class modes look only at t; p.Typ is passed along but not consulted, though the
      // messages still carry its name.
      PropertyMetadata* pm = lookupMember(p.Typ, t, name, MemberMode::ClassProperty).pm;
      if (!pm) raisef("%s: unknown class property %q", tn, name);
      pm->invokeGet(f, p);
      return;
    }
    case DispatchKind::SetClassProperty: {
      Type* t = requireTypeValue(p);
      // Same order as for instance properties: a class method of that name is reported before the
      // property lookup can fail.
      if (lookupMember(p.Typ, t, name, MemberMode::ClassMethod)) raisef("%s: cannot store class method %q", tn, name);
      PropertyMetadata* pm = lookupMember(p.Typ, t, name, MemberMode::ClassProperty).pm;
      if (!pm) raisef("%s: unknown class property %q", tn, name);
      if (!pm->HasSet()) raisef("%s: read-only class property %q", tn, name);
      pm->invokeSet(f, p);
      return;
    }
    case DispatchKind::CallClassMethod: {
      Type* t = requireTypeValue(p);
      MethodMetadata* mm = lookupMember(p.Typ, t, name, MemberMode::ClassMethod).mm;
      if (!mm) raisef("%s: unknown class method %q", tn, name);
      mm->invokeCall(f, p);
      return;
    }
    default:
      raisef("%s.Invoke: unknown kind %d", tn, kind);
  }
}

// Relies on the by-name kinds being one unbroken run, 7 to 12; a kind added inside or beyond that
// run changes who pops a name.
bool isByName(int64_t kind) noexcept {
  return kind >= DispatchKind::GetProperty && kind <= DispatchKind::CallClassMethod;
}

// The smallest arity 1..4 whose candidate receiver reports a type with a
// multi-index accessor of exactly that arity.
int64_t probeMultiArity(RunFrame* f, Stack<Value>* cs, bool store) {
  // For a read of `grid i j` with integer indexes, arity 1 tests i, which is no object, and arity
  // 2 tests the cell below two operands, which is grid. The smallest match wins, so an index that
  // is itself a typed object with a one-index accessor would be taken as the receiver first.
  Stack<Value>& ds = f->rp->DataStack;
  const bool dsCtx = isDataStack(f, cs);
  for (int64_t i = 1; i <= kMaxMultiIndexArity; ++i) {
    // A store has the value below its indexes, so the receiver is one cell deeper than for a read
    // of the same arity.
    const int64_t operands = store ? i + 1 : i;
    Value cand;
    if (dsCtx) {
      // Needs one cell more than the operands, for the receiver itself: a two-index store looks at
      // ds.At(3) and so wants at least four cells.
      if (ds.Len() <= operands) continue;
      cand = ds.At(operands);
    } else {
      // On another stack the candidate is the same top cell in each round; only the arity it is
      // compared with changes.
      if (cs->Len() == 0 || ds.Len() < operands) continue;
      cand = cs->Peek();
    }
    // The capability is tested before WexelType() is called, so untyped objects and plain values
    // are passed over instead of raising.
    if (!cand.isObject() || !cand.asObject()->has(kCapTyped)) continue;
    Type* t = cand.asObject()->WexelType();
    ItemsMetadata* im = t ? t->GetItemsMetadata() : nullptr;
    // An exact match is required because runKind later pops as many indexes as the type declares,
    // and that must equal the count used to find the receiver.
    if (!im || im->multiIndexArity != i) continue;
    if (store ? !im->setByMultiIndex : !im->getByMultiIndex) continue;
    return i;
  }
  raisef("%s: no multi-index receiver (arity 1..%d)", store ? "![]" : "@[]", kMaxMultiIndexArity);
}

}  // namespace

// The first table that has the name wins, so in the path modes a class property of a type value
// hides an instance property of the same name. A miss is an empty hit, not a raise; callers word
// their own error. `type` must not be null except in the two class modes, which never read it.
MemberHit lookupMember(const Type* type, const Type* typeValue, std::string_view name, MemberMode mode) {
  MemberHit hit;
  switch (mode) {
    case MemberMode::PathValue:
    case MemberMode::PathCallable:
      if (typeValue) {
        // A failed lookup leaves the field null again, so falling through to the next table keeps
        // the rule that at most one of pm and mm is set.
        if ((hit.pm = typeValue->GetClassPropertyMetadata(name))) return hit;
        if (mode == MemberMode::PathCallable && (hit.mm = typeValue->GetClassMethodMetadata(name))) return hit;
      }
      if ((hit.pm = type->GetPropertyMetadata(name))) return hit;
      hit.mm = type->GetMethodMetadata(name);
      return hit;
    case MemberMode::Property:
      hit.pm = type->GetPropertyMetadata(name);
      return hit;
    case MemberMode::Method:
      hit.mm = type->GetMethodMetadata(name);
      return hit;
    case MemberMode::ClassProperty:
      hit.pm = typeValue ? typeValue->GetClassPropertyMetadata(name) : nullptr;
      return hit;
    case MemberMode::ClassMethod:
      hit.mm = typeValue ? typeValue->GetClassMethodMetadata(name) : nullptr;
      return hit;
  }
  return hit;
}

// Only looks at the stack and never pops, so n must count the operands that are still lying above
// the receiver when this is called.
TypeObjPair pairFromCS(RunFrame* f, Stack<Value>* cs, ReceiverLayout layout, int64_t n) {
  if (!f || !f->rp) raise("pairFromCS: nil frame");
  if (!cs) raise("pairFromCS: nil context stack");
  if (cs->Len() == 0) raise("pairFromCS: empty context stack");
  switch (layout) {
    case ReceiverLayout::Top:
      return NewTypeObjPair(cs->Peek());
    case ReceiverLayout::BelowOperands:
      if (!isDataStack(f, cs)) return NewTypeObjPair(cs->Peek());
      // n is a zero-based depth from the top: with two cells, n = 1 is the lowest valid receiver
      // and n = 2 is refused.
      if (n < 0 || n >= cs->Len()) raisef("pairFromCS: need receiver below %d operand(s)", n);
      return NewTypeObjPair(cs->At(n));
    case ReceiverLayout::StackBottom:
      if (!isDataStack(f, cs)) raise("pairFromCS: stack-bottom layout requires DS context stack");
      // Scans upward from the deepest cell and ignores n, so a method's arguments may be of any
      // number. The first cell that is not a member reference is taken.
      for (int64_t i = 0; i < cs->Len(); ++i) {
        const Value& v = cs->Get(i);
        if (!isMemberRef(v)) return NewTypeObjPair(v);
      }
      raise("pairFromCS: no receiver on context stack");
  }
  raise("pairFromCS: unknown layout");
}

// The context stack parameter is unused, since the pair already holds the receiver; operands still
// come from the data stack.
void TypeInvoke(RunFrame* f, Stack<Value>* /*cs*/, const TypeObjPair& p, int64_t kind) {
  if (!p.Typ) raise("Type.Invoke: nil type");
  Stack<Value>& ds = dsOf(f, "Type.Invoke");
  // The range is checked before the name is popped, so an unknown kind costs the caller no
  // operand.
  if (kind < 0 || kind > DispatchKind::CallClassMethod) raisef("%s.Invoke: unknown kind %d", p.Typ->name, kind);
  if (!isByName(kind)) {
    runKind(f, p, kind, {});
    return;
  }
  // Held in a local because runKind sees only a view of it.
  std::string name = popName(ds);
  runKind(f, p, kind, name);
}

void TypeInvokeNamed(RunFrame* f, Stack<Value>* /*cs*/, const TypeObjPair& p, int64_t kind, std::string_view name) {
  if (!p.Typ) raise("Type.InvokeNamed: nil type");
  dsOf(f, "Type.InvokeNamed");
  // The item kinds take no name and are refused here; TypeInvoke is the way to run them.
  if (!isByName(kind)) raisef("%s.InvokeNamed: unknown kind %d", p.Typ->name, kind);
  runKind(f, p, kind, name);
}

void TypeInvokeByKind(RunFrame* f, const TypeObjPair& p, int64_t code, int64_t index) {
  if (!p.Typ) raise("Type.InvokeByKind: nil type");
  Stack<Value>& ds = dsOf(f, "Type.InvokeByKind");
  // These codes are not DispatchKind values: 2 and 3 mean read and write by ordinal here, whereas
  // DispatchKind gives those numbers to GetByKey and SetByKey.
  if (code != 2 && code != 3) raisef("%s.InvokeByKind: kind %d use by-name dispatch", p.Typ->name, code);
  ItemsMetadata* im = requireItems(p);
  if (code == 2) {
    ds.Push(ItemsMetadata::GetByOrdinal(im, p.Obj, Value::integer(index)));
    return;
  }
  if (ds.Len() == 0) raisef("%s: setByOrdinal: need value on DS", p.Typ->name);
  Value v = ds.Pop();
  ItemsMetadata::SetByOrdinal(im, p.Obj, Value::integer(index), v, f);
}

// ---------------------------------------------------------------- engine entry points

void runFetch(RunFrame* f, Stack<Value>* cs) {
  Stack<Value>& ds = dsOf(f, "runFetch");
  if (!cs) raise("runFetch: nil context stack");
  if (cs->Len() == 0) raise("@: empty context stack");
  // The reference is popped from the context stack, but the fetched value goes to the data stack,
  // even when the two differ.
  Value r = cs->Pop();
  ValueRef* vr = r.isObject() ? r.asObject()->asValueRef() : nullptr;
  if (!vr) raiseTypeMismatch("ValueRef", r);
  // The member's restriction is checked before Fetch so that a refused access never reaches the
  // getter. References that are not property references, or that carry no PM, have no restriction
  // to check.
  if (PropertyRef* pr = asPropertyRef(r); pr && pr->PM) checkMemberRestriction(pr->PM->restrict, f);
  ds.Push(vr->Fetch());
}

void runStore(RunFrame* f, Stack<Value>* cs) {
  Stack<Value>& ds = dsOf(f, "runStore");
  if (!cs) raise("runStore: nil context stack");
  if (ds.Len() == 0) raise("!: empty data stack");
  if (cs->Len() == 0) raise("!: empty context stack");
  // When the context stack is the data stack, the reference lies on top of the value, so it must
  // be popped before the value is.
  Value r = cs->Pop();
  ValueRef* vr = r.isObject() ? r.asObject()->asValueRef() : nullptr;
  if (!vr) raiseTypeMismatch("ValueRef", r);
  if (PropertyRef* pr = asPropertyRef(r); pr && pr->PM) checkMemberRestriction(pr->PM->restrict, f);
  Value v = ds.Pop();
  vr->Store(v, f);
}

// `sub` has its own numbering, separate from DispatchKind: 4 is GetByKey here but HasByKey there.
// The switch further down does the translation.
void runTypeMemberDispatchOpcode(RunFrame* f, Stack<Value>* cs, int64_t sub) {
  Stack<Value>& ds = dsOf(f, "typeMemberDispatch");
  if (!cs) raise("typeMemberDispatch: nil context stack");
  ReceiverLayout layout = ReceiverLayout::BelowOperands;
  int64_t n = 1;
  switch (sub) {
    // n counts the cells above the receiver: a store has a value plus a name, index or key, while
    // a read has just the one.
    case 1: case 3: case 5: case 8: n = 2; break;
    case 6: layout = ReceiverLayout::StackBottom; break;
    default: break;
  }
  // Must come before the second switch, whose pops would shift the depth that n refers to.
  TypeObjPair p = pairFromCS(f, cs, layout, n);
  switch (sub) {
    // The string made by popName lives until the end of the full statement, so the view runKind
    // receives stays valid through the call.
    case 0: runKind(f, p, DispatchKind::GetProperty, popName(ds)); return;
    case 1: runKind(f, p, DispatchKind::SetProperty, popName(ds)); return;
    case 2:
    case 3: {
      Value idx = ds.Pop();
      if (!idx.isInt()) raisef("typeMemberDispatch: index is %T, want Int", idx);
      // Passes sub on unchanged, which works because 2 and 3 carry the same read and write meaning
      // in TypeInvokeByKind.
      TypeInvokeByKind(f, p, sub, idx.asInt());
      return;
    }
    case 4: runKind(f, p, DispatchKind::GetByKey, {}); return;
    case 5: runKind(f, p, DispatchKind::SetByKey, {}); return;
    case 6: runKind(f, p, DispatchKind::CallMethod, popName(ds)); return;
    case 7: runKind(f, p, DispatchKind::GetClassProperty, popName(ds)); return;
    case 8: runKind(f, p, DispatchKind::SetClassProperty, popName(ds)); return;
    case 9: runKind(f, p, DispatchKind::CallClassMethod, popName(ds)); return;
    default:
      ds.Pop();  // the member name goes before the refusal
      raisef("typeMemberDispatch: unknown kind %d", sub);
  }
}

// Unlike typeMemberDispatch, `sub` is a DispatchKind value itself. One outside 0 to 12 still needs
// a receiver at depth 1, and is then refused by TypeInvoke.
void runNativeInvokeOpcode(RunFrame* f, Stack<Value>* cs, int64_t sub) {
  dsOf(f, "nativeInvoke");
  if (!cs) raise("nativeInvoke: nil context stack");
  int64_t n = 1;
  switch (sub) {
    case DispatchKind::SetByOrdinal:
    case DispatchKind::SetByKey:
    // For a property store the two cells are the name on top and the value under it; TypeInvoke
    // pops the name and leaves the value for the setter.
    case DispatchKind::SetProperty:
    case DispatchKind::SetClassProperty: n = 2; break;
    case DispatchKind::SetByMultiIndex: n = 3; break;
    default: break;
  }
  TypeObjPair p = pairFromCS(f, cs, ReceiverLayout::BelowOperands, n);
  TypeInvoke(f, cs, p, sub);
}

// n is the full operand count above the receiver, including the value of a store, and matters only
// when the context stack is the data stack.
void runCollectionOp(RunFrame* f, Stack<Value>* cs, int64_t kind, int64_t n) {
  Stack<Value>& ds = dsOf(f, "runCollectionOp");
  if (!cs) raise("runCollectionOp: nil context stack");
  if (kind < DispatchKind::GetByOrdinal || kind > DispatchKind::SetByMultiIndex)
    raisef("runCollectionOp: unknown kind %d", kind);
  // Indexed by kind, so the range check above must stay ahead of it and the word table must follow
  // the order of kinds 0 to 6.
  const char* word = kItemWords[kind];
  if (isDataStack(f, cs)) {
    // Equality is refused too: with n = 2 there must be a third cell for the receiver.
    if (ds.Len() <= n) raisef("%s: need receiver below %d operand(s)", word, n);
  } else if (cs->Len() == 0) {
    raisef("%s: empty context stack", word);
  }
  // The receiver stays where it lies through a Map's key items (they run no
  // script code), so it is used in place: no copy of the cell, no count.
  if (AnyMap* m = plainMapOf(isDataStack(f, cs) ? ds.At(n) : cs->Peek()))
    if (runMapKeyKind(ds, m, kind)) return;
  // Reached with every operand still in place, either because the receiver is no plain Map or
  // because the shortcut does not handle this kind.
  TypeObjPair p = pairFromCS(f, cs, ReceiverLayout::BelowOperands, n);
  runKind(f, p, kind, {});
}

void runMethodInvoke(RunFrame* f, Stack<Value>* cs) {
  dsOf(f, "runMethodInvoke");
  if (!cs) raise("runMethodInvoke: nil context stack");
  if (cs->Len() == 0) raise("^: empty context stack");
  Value v = cs->Pop();  // keeps the reference alive through the call
  if (MethodRef* mr = asMethodRef(v)) {
    if (!mr->MM || !mr->Parent.Typ) raise("resolveMethodRefParent: nil ref or Parent");
    mr->Invoke(f);
    return;
  }
  // A property reference has nothing to call: it is consumed, nothing is pushed and no error is
  // raised.
  if (asPropertyRef(v)) return;
  raisef("^: TOS is %T, want MethodRef", v);
}

void runAtMulti(RunFrame* f, Stack<Value>* cs) {
  dsOf(f, "runAtMulti");
  if (!cs) raise("runAtMulti: nil context stack");
  // The probe raises when no arity fits, so the depth passed on leads runCollectionOp to the very
  // cell that was matched.
  int64_t arity = probeMultiArity(f, cs, false);
  runCollectionOp(f, cs, DispatchKind::GetByMultiIndex, arity);
}

void runBangMulti(RunFrame* f, Stack<Value>* cs) {
  dsOf(f, "runBangMulti");
  if (!cs) raise("runBangMulti: nil context stack");
  int64_t arity = probeMultiArity(f, cs, true);
  // One more than the arity to count the stored value: two indexes give n = 3.
  runCollectionOp(f, cs, DispatchKind::SetByMultiIndex, arity + 1);
}

// ---------------------------------------------------------------- opcode bodies

namespace {

// Kind and N are fixed for each word, and N must equal the number of operands that kind pops, or
// the wrong cell is taken as the receiver.
template <int64_t Kind, int64_t N>
void opCollection(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runCollectionOp(&a.frame, &cs, Kind, N);
  // Drops the stack selection once the word is done, so it does not carry over to the next one.
  a.cs = nullptr;
}

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

void opFetch(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runFetch(&a.frame, &cs);
  a.cs = nullptr;
}

void opStore(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runStore(&a.frame, &cs);
  a.cs = nullptr;
}

// Needs no context stack here and leaves a.cs as it is, unlike the bodies around it.
void opHandleCompound(Activation& a) { handleCompound(a.frame); }

void opTypeMemberDispatch(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  // The sub-code is read from the frame rather than from an operand, so it must have been set
  // there before this body runs.
  runTypeMemberDispatchOpcode(&a.frame, &cs, a.frame.subCode);
  a.cs = nullptr;
}

void opNativeInvoke(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runNativeInvokeOpcode(&a.frame, &cs, a.frame.subCode);
  a.cs = nullptr;
}

void opMethodInvoke(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runMethodInvoke(&a.frame, &cs);
  a.cs = nullptr;
}

void opAtMulti(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runAtMulti(&a.frame, &cs);
  a.cs = nullptr;
}

void opBangMulti(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  runBangMulti(&a.frame, &cs);
  a.cs = nullptr;
}

void opAtBrace(Activation& a) { opCollection<DispatchKind::GetByKey, 1>(a); }
void opAtIndex(Activation& a) { opCollection<DispatchKind::GetByOrdinal, 1>(a); }
// Stores count two operands, the key or index plus the value; the reads and the key test count
// one.
void opBangBrace(Activation& a) { opCollection<DispatchKind::SetByKey, 2>(a); }
void opBangIndex(Activation& a) { opCollection<DispatchKind::SetByOrdinal, 2>(a); }
void opQueryBrace(Activation& a) { opCollection<DispatchKind::HasByKey, 1>(a); }

}  // namespace wexel
