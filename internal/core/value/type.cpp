/*
 * Resolves members through a type's chain of parents and runs them under the task's restriction
 * bits. A lookup takes the nearest match, starting at the type itself and normally ending at
 * ProtoType. The metadata records then check, coerce and call the accessor or method; the invoke
 * forms take stored values from the frame's data stack and push fetched ones there. Each type also
 * has a class type, built on first use and cached atomically, whose instance members are the
 * type's class members.
 */
#include "internal/core/value/type.h"

#include <mutex>

#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/value_hooks.h"

namespace wexel {

// While this is null, a type without a parent simply ends the chain, since effectiveParent returns
// the null as it is.
Type* gProtoType = nullptr;
Type* gTypeLanguageType = nullptr;

namespace {


// Class types replaced in a cache (or built by a losing thread) stay alive:
// a reader may still hold one. They are kept here so they remain reachable.
std::mutex gRetiredMu;
std::vector<Type*>* gRetiredClassTypes = new std::vector<Type*>();
void retireClassType(Type* c) {
  if (!c) return;
  std::lock_guard<std::mutex> lk(gRetiredMu);
  gRetiredClassTypes->push_back(c);
}

// The effective parent: none for a type whose parent field holds ProtoType
// (ProtoType itself included), ProtoType for a type without parent.
inline Type* effectiveParent(const Type* t) noexcept {
  // The test for ProtoType itself ends the walk. Without it, ProtoType with an empty parent field
  // would be its own parent and every failed lookup would loop forever.
  if (t->parent == nullptr) return t == gProtoType ? nullptr : gProtoType;
  if (t->parent == gProtoType) return nullptr;
  return t->parent;
}

// A missing table, a missing name and an entry that holds null all give null, so the callers'
// walks go on to the parent in each case.
template <class V>
V lookupOwn(const SFM<V>* table, std::string_view name) noexcept {
  if (!table) return nullptr;
  int64_t i = table->find(name);
  return i < 0 ? nullptr : table->items()[size_t(i)].Value;
}

}  // namespace

// Zero bits pass even without a frame; other bits need a frame with a task. If no mask hook is
// installed, the mask is all ones and every restricted member is refused. For example, bits 0b0110
// against mask 0b0100 share a bit and raise, while mask 0b1001 lets them through.
void checkMemberRestriction(uint32_t bits, const RunFrame* frame) {
  if (bits == 0) return;
  if (!frame || !frame->task) raise("operation not allowed");
  TaskRestrictMaskFn fn = valueHooks().taskRestrictMask;
  uint32_t mask = fn ? fn(frame->task) : ~uint32_t(0);
  if ((bits & mask) != 0) raise("operation not allowed");
}

// The setter-side check: host code (no frame) stores freely; a script's
// store meets the bits as a member call does.
void checkStoreRestriction(uint32_t bits, const RunFrame* setter) {
  if (bits != 0 && setter) checkMemberRestriction(bits, setter);
}

// ---------------------------------------------------------------- Type

Type::Type(std::string n, ZeroFn zero, CheckCoerceFn cc)
    : Object(classIdOf<Type>(), kCapTyped | kCapNaturalStringer),
      name(std::move(n)),
      getZero(std::move(zero)),
      checkCoerceType(std::move(cc)) {}

Value Type::Zero() const {
  if (!getZero) raisef("%s: no zero value", name);
  return getZero();
}

// Without a coercion function, the type accepts any value unchanged.
Value Type::CheckCoerceType(const Value& v) const {
  if (!checkCoerceType) return v;
  return checkCoerceType(v);
}

// Turns class members into instance members of a new type, so ordinary lookup on the class type
// finds them. Its chain continues with gTypeLanguageType; class members of this type's parents are
// not on it, and the GetClass lookups walk those instead.
Type* Type::CreateClassType() const {
  Type* c = wexel::makeImmortal<Type>("Class", ZeroFn(nullZero), CheckCoerceFn([](const Value& v) { return v; }));
  // The class type shares the class tables, so class members added to an
  // existing table are seen through it at once.
  c->propertyMetadata = classPropertyMetadata;
  // The pointers are copied, so a table that is null now stays null in this class type. After a
  // class table is attached or replaced, the cache must be invalidated for the change to show.
  c->methodMetadata = classMethodMetadata;
  c->parent = gTypeLanguageType;
  return c;
}

Type* Type::WexelType() const {
  Type* c = classType_.load(std::memory_order_acquire);
  if (c) return c;
  Type* fresh = CreateClassType();
  Type* expected = nullptr;
  // When several threads build at once, one exchange succeeds and its result becomes the shared
  // identity. On failure, expected receives the winner's pointer, and the unused fresh one is
  // retired.
  if (classType_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh;
  retireClassType(fresh);
  return expected;  // another thread won; its class type is equivalent
}

void Type::InvalidateClassTypeCache() noexcept {
  // The exchange hands the old pointer to a single caller, so it is retired once. Holders of the
  // old class type keep using it, and the next WexelType call builds a new one.
  Type* old = classType_.exchange(nullptr, std::memory_order_acq_rel);
  if (!old) return;
  try {
    retireClassType(old);
  } catch (...) {
    // Out of memory while recording it: the record simply stays unlisted.
  }
}

Type* Type::GetParent() const noexcept { return effectiveParent(this); }

// At each level the override is asked before the table, and it receives the type of that level,
// not the one the search began at. A null answer falls through to the table, then to the parent.
PropertyMetadata* Type::GetPropertyMetadata(std::string_view n) const {
  for (const Type* t = this; t; t = effectiveParent(t)) {
    if (t->propertyMetadataOverride) {
      if (PropertyMetadata* pm = t->propertyMetadataOverride(t, n)) return pm;
    }
    if (PropertyMetadata* pm = lookupOwn(t->propertyMetadata, n)) return pm;
  }
  return nullptr;
}

MethodMetadata* Type::GetMethodMetadata(std::string_view n) const {
  for (const Type* t = this; t; t = effectiveParent(t))
    if (MethodMetadata* mm = lookupOwn(t->methodMetadata, n)) return mm;
  return nullptr;
}

// Class members are inherited along the same parent chain as instance members, so a subtype's
// entry hides its parent's entry of the same name.
PropertyMetadata* Type::GetClassPropertyMetadata(std::string_view n) const {
  for (const Type* t = this; t; t = effectiveParent(t))
    if (PropertyMetadata* pm = lookupOwn(t->classPropertyMetadata, n)) return pm;
  return nullptr;
}

MethodMetadata* Type::GetClassMethodMetadata(std::string_view n) const {
  for (const Type* t = this; t; t = effectiveParent(t))
    if (MethodMetadata* mm = lookupOwn(t->classMethodMetadata, n)) return mm;
  return nullptr;
}

// The nearest record is taken whole. If it lacks an accessor, the parent's record is not consulted
// and the operation raises.
ItemsMetadata* Type::GetItemsMetadata() const {
  for (const Type* t = this; t; t = effectiveParent(t))
    if (t->itemsMetadata) return t->itemsMetadata;
  return nullptr;
}

// Raising form of the lookup. The message names the type that was asked, even though its parents
// were searched too.
PropertyMetadata* Type::PropertyByName(const Type* t, std::string_view n) {
  if (!t) raise("Type.PropertyByName: nil type");
  PropertyMetadata* pm = t->GetPropertyMetadata(n);
  if (!pm) raisef("%s: unknown property %q", t->name, n);
  return pm;
}

MethodMetadata* Type::MethodByName(const Type* t, std::string_view n) {
  if (!t) raise("Type.MethodByName: nil type");
  MethodMetadata* mm = t->GetMethodMetadata(n);
  if (!mm) raisef("%s: unknown method %q", t->name, n);
  return mm;
}

MethodMetadata* Type::ClassMethodByName(const Type* t, std::string_view n) {
  if (!t) raise("Type.ClassMethodByName: nil type");
  MethodMetadata* mm = t->GetClassMethodMetadata(n);
  if (!mm) raisef("%s: unknown class method %q", t->name, n);
  return mm;
}

// Lists this type's own table in insertion order; inherited properties and those supplied by an
// override are left out.
std::vector<std::string> Type::GetPropertyNames() const {
  std::vector<std::string> out;
  if (!propertyMetadata) return out;
  out.reserve(size_t(propertyMetadata->Len()));
  for (const auto& it : propertyMetadata->items()) out.push_back(it.Name);
  return out;
}

// The four tables are tested as one name space. Inherited names do not count, so a subtype may
// reuse a parent's name.
bool Type::ownMemberNameTaken(std::string_view n) const noexcept {
  return (propertyMetadata && propertyMetadata->HasKey(n)) || (methodMetadata && methodMetadata->HasKey(n)) ||
         (classPropertyMetadata && classPropertyMetadata->HasKey(n)) ||
         (classMethodMetadata && classMethodMetadata->HasKey(n));
}

// ---------------------------------------------------------------- PropertyMetadata

Value PropertyMetadata::GetValue(const Value& obj) const { return GetValue(this, obj); }
void PropertyMetadata::SetValue(const Value& obj, const Value& v, const RunFrame* setter) const {
  SetValue(this, obj, v, setter);
}
void PropertyMetadata::invokeGet(RunFrame* f, const TypeObjPair& p) const { invokeGet(this, f, p); }
void PropertyMetadata::invokeSet(RunFrame* f, const TypeObjPair& p) const { invokeSet(this, f, p); }

// Static so that a failed lookup's null can be passed in and reported. The restrict bits are not
// tested here, as there is no frame; invokeGet does that.
Value PropertyMetadata::GetValue(const PropertyMetadata* pm, const Value& obj) {
  if (!pm) raise("PropertyMetadata.GetValue: nil metadata");
  if (!pm->get) raisef("PropertyMetadata.GetValue: no get for %q", pm->name);
  return pm->get(obj);
}

// The setRestrict test comes before coercion, so a refused store runs no coercion code. A property
// with neither set nor keep is read-only. When set is absent, keep receives the coerced value
// together with the setter frame, which set never gets.
void PropertyMetadata::SetValue(const PropertyMetadata* pm, const Value& obj, const Value& v, const RunFrame* setter) {
  if (!pm) raise("PropertyMetadata.SetValue: nil metadata");
  checkStoreRestriction(pm->setRestrict, setter);
  if (!pm->set) {
    if (!pm->keep) raisef("PropertyMetadata.SetValue: read-only %q", pm->name);
    pm->keep(obj, pm->type ? pm->type->CheckCoerceType(v) : v, setter);
    return;
  }
  if (pm->type) {
    Value c = pm->type->CheckCoerceType(v);
    pm->set(obj, c);
    return;
  }
  pm->set(obj, v);
}

// The getter runs before the frame is checked, so an unrestricted property with a null frame is
// still read and then raises for want of a stack to push to.
void PropertyMetadata::invokeGet(const PropertyMetadata* pm, RunFrame* f, const TypeObjPair& p) {
  checkMemberRestriction(pm ? pm->restrict : 0, f);
  Value v = GetValue(pm, p.Obj);
  if (!f || !f->rp) raise("pushFetchResult: nil RunFrame");
  f->ds().Push(std::move(v));
}

void PropertyMetadata::invokeSet(const PropertyMetadata* pm, RunFrame* f, const TypeObjPair& p) {
  if (!f || !f->rp) raise("PropertyMetadata.invokeSet: nil frame");
  checkMemberRestriction(pm ? pm->restrict : 0, f);
  // The frame, the restrict bits and the depth are checked before the pop, so those failures leave
  // the stack as it was. SetValue tests setRestrict afterwards, when the value has already been
  // consumed.
  if (f->ds().Len() == 0) raise("PropertyMetadata.invokeSet: empty DS");
  Value v = f->ds().Pop();
  SetValue(pm, p.Obj, v, f);
}

// ---------------------------------------------------------------- MethodMetadata

void MethodMetadata::poison(std::string message) {
  // Written once, before the flag that publishes it.
  if (forgotten_.load(std::memory_order_acquire)) return;
  // Later calls return above, so the first message stands.
  poisonMessage_ = std::move(message);
  forgotten_.store(true, std::memory_order_release);
}

void MethodMetadata::invokeCall(RunFrame* f, const TypeObjPair& p) const { invokeCall(this, f, p); }

// A missing implementation is reported first, then a restriction, then a forgotten method.
void MethodMetadata::invokeCall(const MethodMetadata* mm, RunFrame* f, const TypeObjPair& p) {
  if (!mm) raise("MethodMetadata.invokeCall: nil metadata");
  if (!mm->native && !mm->isWexelMethod) raisef("MethodMetadata.invokeCall: nil call for %q", mm->name);
  checkMemberRestriction(mm->restrict, f);
  if (mm->Forgotten()) raise(mm->poisonMessage_);
  // Reached without a frame only by a method with no restrict bits, since the check above raises
  // for the others. The call then does nothing.
  if (!f || !f->rp) return;
  if (mm->native) {
    mm->native(f, p);
    return;
  }
  // Methods that are not native run through a hook, so this layer needs no direct link to the
  // interpreter.
  WexelMethodRunFn run = valueHooks().wexelMethodRun;
  if (!run) raisef("MethodMetadata.invokeCall: nil call for %q", mm->name);
  run(*mm, f, p);
}

// Marks the type's own language-defined methods, so a reference still held to one raises when
// called. Native methods and inherited ones are left alone.
void poisonForgottenWexelMethods(Type* t) {
  if (!t) return;
  auto walk = [t](MethodTable* table, const char* sep) {
    if (!table) return;
    for (const auto& it : table->items()) {
      MethodMetadata* mm = it.Value;
      if (!mm || !mm->isWexelMethod) continue;
      const std::string& n = mm->name.empty() ? it.Name : mm->name;
      // For a type Point this gives "MethodRef: type Point#move forgotten" for an instance method
      // move, and "Point##make" for a class method make.
      mm->poison(format("MethodRef: type %s%s%s forgotten", t->name, sep, n));
    }
  };
  walk(t->methodMetadata, "#");
  walk(t->classMethodMetadata, "##");
}

// ---------------------------------------------------------------- ItemsMetadata

namespace {
Value coerceItem(const ItemsMetadata* im, const Value& v) {
  return im->itemType ? im->itemType->CheckCoerceType(v) : v;
}
}  // namespace

Value ItemsMetadata::GetByOrdinal(const ItemsMetadata* im, const Value& obj, const Value& index) {
  if (!im) raise("ItemsMetadata.GetByOrdinal: nil metadata");
  if (!im->getByOrdinal) raise("ItemsMetadata.GetByOrdinal: no getByOrdinal");
  return im->getByOrdinal(obj, index);
}

// The restriction and the missing accessor are both settled before the value is coerced. The index
// is passed on as given; only the stored value meets itemType.
void ItemsMetadata::SetByOrdinal(const ItemsMetadata* im, const Value& obj, const Value& index, const Value& v,
                                 const RunFrame* setter) {
  if (!im) raise("ItemsMetadata.SetByOrdinal: nil metadata");
  checkStoreRestriction(im->setRestrict, setter);
  if (!im->setByOrdinal) raise("ItemsMetadata.SetByOrdinal: no setByOrdinal");
  im->setByOrdinal(obj, index, coerceItem(im, v));
}

Value ItemsMetadata::GetByKey(const ItemsMetadata* im, const Value& obj, const Value& key) {
  if (!im) raise("ItemsMetadata.GetByKey: nil metadata");
  if (!im->getByKey) raise("ItemsMetadata.GetByKey: no getByKey");
  return im->getByKey(obj, key);
}

void ItemsMetadata::SetByKey(const ItemsMetadata* im, const Value& obj, const Value& key, const Value& v,
                             const RunFrame* setter) {
  if (!im) raise("ItemsMetadata.SetByKey: nil metadata");
  checkStoreRestriction(im->setRestrict, setter);
  if (!im->setByKey) raise("ItemsMetadata.SetByKey: no setByKey");
  im->setByKey(obj, key, coerceItem(im, v));
}

// A record without hasByKey raises instead of answering false, so an unsupported query is not
// mistaken for an absent key.
bool ItemsMetadata::HasByKey(const ItemsMetadata* im, const Value& obj, const Value& key) {
  if (!im) raise("ItemsMetadata.HasByKey: nil metadata");
  if (!im->hasByKey) raise("ItemsMetadata.HasByKey: no hasByKey");
  return im->hasByKey(obj, key);
}

Value ItemsMetadata::GetByMultiIndex(const ItemsMetadata* im, const Value& obj, const std::vector<Value>& idx) {
  if (!im) raise("ItemsMetadata.GetByMultiIndex: nil metadata");
  if (!im->getByMultiIndex) raise("ItemsMetadata.GetByMultiIndex: no getByMultiIndex");
  // The accessor can rely on the index count. With an arity of 2 and three indexes this raises
  // "got 3 indexes, want 2".
  if (int64_t(idx.size()) != im->multiIndexArity)
    raisef("ItemsMetadata.GetByMultiIndex: got %d indexes, want %d", int64_t(idx.size()), im->multiIndexArity);
  return im->getByMultiIndex(obj, idx);
}

// The value comes before the indexes here, unlike in SetByOrdinal and SetByKey, and the accessor
// takes them in the same order.
void ItemsMetadata::SetByMultiIndex(const ItemsMetadata* im, const Value& obj, const Value& v,
                                    const std::vector<Value>& idx, const RunFrame* setter) {
  if (!im) raise("ItemsMetadata.SetByMultiIndex: nil metadata");
  checkStoreRestriction(im->setRestrict, setter);
  if (!im->setByMultiIndex) raise("ItemsMetadata.SetByMultiIndex: no setByMultiIndex");
  if (int64_t(idx.size()) != im->multiIndexArity)
    raisef("ItemsMetadata.SetByMultiIndex: got %d indexes, want %d", int64_t(idx.size()), im->multiIndexArity);
  im->setByMultiIndex(obj, coerceItem(im, v), idx);
}

}  // namespace wexel
