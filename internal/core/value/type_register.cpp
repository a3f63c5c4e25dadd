// The registration interface of Type: member additions with their collision
// rules, item accessors, parents (direct and by name), mixins, and the
// by-name references that travel with the registrar's registration in
// progress.
#include "internal/core/value/member_epoch.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/value_hooks.h"

namespace wexel {

namespace {

// Runs before the caller's checks, so the hook also sees additions that are then refused. With no
// hook installed it does nothing.
void beforeMemberChange(const Type* t) {
  if (BeforeMemberChangeFn fn = valueHooks().beforeMemberChange) fn(t);
}

// Takes the type's own field by reference, so the table made here is stored in the type.
template <class V>
SFM<V>* ensureTable(SFM<V>*& table) {
  if (!table) table = new SFM<V>(4);  // lives as long as its (immortal) type
  return table;
}

// The record goes to the registration in progress of the type's registrar and keeps the address of
// slot, which is written when the registrar resolves. The slot must therefore stay at its address
// until then. Raises for an empty typeName or a type without a name.
void addReference(Type* t, int64_t kind, std::string_view typeName, Type** slot,
                  const PropertyMetadata* property = nullptr) {
  TypeResolutionRecord r;
  r.Kind = kind;
  r.ContainingType = t;
  r.TypeName = std::string(typeName);
  r.TypeSlot = slot;
  r.Property = property;
  t->effectiveRegistrar()->AddResolution(std::move(r));
}

// A type is found in walks upward from its ancestors when it is among them.
// The walk is bounded so that a chain broken by hand cannot hang it.
bool chainReaches(const Type* from, const Type* target) noexcept {
  int steps = 0;
  for (const Type* p = from; p; p = p->parent) {
    if (p == target) return true;
    // gProtoType is its own parent, so the walk has to stop there. Running into the step limit
    // answers false, the same as not found.
    if (p == gProtoType || ++steps > 100000) break;
    if (p->parent == p) break;
  }
  return false;
}

// A member record under construction: freed when the addition is refused,
// immortal once the type holds it.
template <class T, class... A>
std::unique_ptr<T> newRecord(A&&... a) {
  auto p = std::make_unique<T>(std::forward<A>(a)...);
  p->makeImmortal();
  return p;
}

// Hands a fresh record to `add` (one of the Add* operations, which put it in
// `table`). A refused addition frees the record, unless the refusal came
// after the record entered its table (a by-name reference refused for a
// type without a name): the table then holds it, so it must stay alive.
template <class T, class V, class AddFn>
T* addRecord(std::unique_ptr<T> rec, SFM<V>* const& table, std::string_view name, AddFn add) {
  // table refers to the type's field, not to a copy of it, because add may be what creates the
  // table. A pointer copied before the call would still be null in the handler.
  try {
    add(rec.get());
  } catch (...) {
    if (table) {
      int64_t i = table->find(name);
      // Finding the name is not enough: after a duplicate name the entry may belong to an earlier
      // record. Only when the entry is this very record is ownership given up; otherwise the
      // unique_ptr frees it during unwinding.
      if (i >= 0 && table->items()[size_t(i)].Value == rec.get()) (void)rec.release();
    }
    throw;
  }
  return rec.release();
}

}  // namespace

// A type without a registrar of its own leaves its references with the global one.
TypeRegistrar* Type::effectiveRegistrar() const { return registrar ? registrar : GetTypeRegistrar(); }

// The returned type is in no catalog yet. The caller adds members and then passes it to
// RegisterCurrentType, which also refuses an empty name; this function checks the two callbacks
// only.
Type* NewRegisteringType(std::string_view name, ZeroFn zero, CheckCoerceFn checkCoerce) {
  if (!zero) raise("NewRegisteringType: nil getZero");
  if (!checkCoerce) raise("NewRegisteringType: nil checkCoerce");
  return makeImmortal<Type>(std::string(name), std::move(zero), std::move(checkCoerce));
}

// ---------------------------------------------------------------- additions

void Type::AddProperty(std::string_view n, PropertyMetadata* pm, std::string_view typeName) {
  beforeMemberChange(this);
  if (typeName.empty()) raise("Type.AddProperty: empty type name");
  // All checks come before ensureTable and before pm is changed, so a refusal here leaves the type
  // and the record as they were.
  refusePlainCodeSetter(this, pm, typeName);
  if (methodMetadata && methodMetadata->HasKey(n)) raisef("%s: property %q collides with method", name, n);
  ensureTable(propertyMetadata);
  if (mixinRegistering) pm->mixinType = mixinRegistering;
  propertyMetadata->Add(n, pm);
  bumpMemberEpoch();
  // Comes last because it can still raise, for a type without a name. By then the table holds pm,
  // which is the case addRecord looks for. pm->type is filled in when the registrar resolves
  // typeName.
  addReference(this, kResolveProperty, typeName, &pm->type, pm);
}

// For a value type that is already known: it is bound at once, so no by-name reference is queued
// and nothing waits for resolution.
void Type::AddResolvedProperty(std::string_view n, PropertyMetadata* pm, Type* fieldType) {
  beforeMemberChange(this);
  if (!fieldType) raise("Type.AddResolvedProperty: nil field type");
  if (fieldType->name.empty()) raise("Type.AddResolvedProperty: empty field type name");
  if (methodMetadata && methodMetadata->HasKey(n)) raisef("%s: property %q collides with method", name, n);
  ensureTable(propertyMetadata);
  pm->type = fieldType;
  if (mixinRegistering) pm->mixinType = mixinRegistering;
  propertyMetadata->Add(n, pm);
  bumpMemberEpoch();
}

// A method carries no value type to bind, so unlike AddProperty this leaves no by-name reference
// behind.
void Type::AddMethod(std::string_view n, MethodMetadata* mm) {
  beforeMemberChange(this);
  if (propertyMetadata && propertyMetadata->HasKey(n)) raisef("%s: method %q collides with property", name, n);
  ensureTable(methodMetadata);
  if (mixinRegistering) mm->mixinType = mixinRegistering;
  methodMetadata->Add(n, mm);
  bumpMemberEpoch();
}

// Class members are checked against class members only. A class property may share its name with
// an instance method, as the two live in separate tables.
void Type::AddClassProperty(std::string_view n, PropertyMetadata* pm, std::string_view typeName) {
  beforeMemberChange(this);
  if (typeName.empty()) raise("Type.AddClassProperty: empty type name");
  refusePlainCodeSetter(this, pm, typeName);
  if (classMethodMetadata && classMethodMetadata->HasKey(n))
    raisef("%s: class property %q collides with class method", name, n);
  ensureTable(classPropertyMetadata);
  if (mixinRegistering) pm->mixinType = mixinRegistering;
  classPropertyMetadata->Add(n, pm);
  bumpMemberEpoch();
  addReference(this, kResolveProperty, typeName, &pm->type, pm);
}

void Type::AddClassMethod(std::string_view n, MethodMetadata* mm) {
  beforeMemberChange(this);
  if (classPropertyMetadata && classPropertyMetadata->HasKey(n))
    raisef("%s: class method %q collides with class property", name, n);
  ensureTable(classMethodMetadata);
  if (mixinRegistering) mm->mixinType = mixinRegistering;
  classMethodMetadata->Add(n, mm);
  bumpMemberEpoch();
  InvalidateClassTypeCache();
}

void Type::SetItemsMetadata(ItemsMetadata* im) {
  beforeMemberChange(this);
  // Item accessors can be set once per type; a second call raises and keeps the first record.
  if (itemsMetadata) raisef("%s: itemsMetadata already set", name);
  itemsMetadata = im;
  bumpMemberEpoch();
}

void Type::AddClassResolution(Type* t, std::string_view parentName) {
  if (!t) raise("Type.AddClassResolution: nil type");
  if (parentName.empty()) raise("Type.AddClassResolution: empty proto type name");
  // The slot is &t->parent, which the registrar recognises when resolving: it then calls SetParent
  // instead of writing the slot, so the cycle check applies to named parents too.
  addReference(t, kResolveClass, parentName, &t->parent);
}

void Type::SetParent(Type* t, Type* p) {
  if (!t) raise("Type.SetParent: nil type");
  if (!p) raisef("%s.SetParent: nil parent", t->name);
  if (p == t) raisef("%s.SetParent: self-parent", t->name);
  // Walks up from the new parent looking for t. If A already has parent B, SetParent(B, A) walks
  // A, then B, finds the target and raises before anything is written.
  if (chainReaches(p, t)) raisef("%s.SetParent: cycle via %s", t->name, p->name);
  t->parent = p;
  bumpMemberEpoch();
}

// ---------------------------------------------------------------- register forms

PropertyMetadata* Type::registerProperty(std::string_view n, std::string_view typeName, PropertyGetFn get,
                                         PropertySetFn set, uint32_t r) {
  // propertyMetadata is passed as the field itself, so addRecord sees a table that AddProperty
  // creates during the call.
  return addRecord(newRecord<PropertyMetadata>(std::string(n), std::move(get), std::move(set), r), propertyMetadata,
                   n, [&](PropertyMetadata* pm) { AddProperty(n, pm, typeName); });
}

PropertyMetadata* Type::registerClassProperty(std::string_view n, std::string_view typeName, PropertyGetFn get,
                                              PropertySetFn set, uint32_t r) {
  return addRecord(newRecord<PropertyMetadata>(std::string(n), std::move(get), std::move(set), r),
                   classPropertyMetadata, n, [&](PropertyMetadata* pm) { AddClassProperty(n, pm, typeName); });
}

MethodMetadata* Type::registerNativeMethod(std::string_view n, NativeMethodFn fn, uint32_t r) {
  return addRecord(newRecord<MethodMetadata>(std::string(n), fn, r), methodMetadata, n,
                   [&](MethodMetadata* mm) { AddMethod(n, mm); });
}

MethodMetadata* Type::registerNativeClassMethod(std::string_view n, NativeMethodFn fn, uint32_t r) {
  return addRecord(newRecord<MethodMetadata>(std::string(n), fn, r),
                   classMethodMetadata, n, [&](MethodMetadata* mm) { AddClassMethod(n, mm); });
}

// The table grows once for all the rows (a type's table is made with room
// for four, and the built-in types register some 1,300 members at start).
void Type::registerNativeMethods(std::span<const NativeMember> rows) {
  if (rows.empty()) return;
  ensureTable(methodMetadata)->reserveMore(rows.size());
  // Rows are added one at a time. If one is refused, the rows before it stay registered and the
  // rest are not tried.
  for (const NativeMember& m : rows) registerNativeMethod(m.name, m.fn, m.restrict);
}

void Type::registerNativeClassMethods(std::span<const NativeMember> rows) {
  if (rows.empty()) return;
  ensureTable(classMethodMetadata)->reserveMore(rows.size());
  for (const NativeMember& m : rows) registerNativeClassMethod(m.name, m.fn, m.restrict);
}

ItemsMetadata* Type::registerItemsData(std::string_view itemTypeName, GetByOrdinalFn getByOrdinal,
                                       SetByOrdinalFn setByOrdinal, GetByKeyFn getByKey, SetByKeyFn setByKey,
                                       HasByKeyFn hasByKey, GetByMultiIndexFn getByMultiIndex,
                                       SetByMultiIndexFn setByMultiIndex, int64_t multiIndexArity) {
  // Checked before the record is made. An arity of 0 is accepted as long as both multi-index
  // callbacks are empty.
  if ((getByMultiIndex || setByMultiIndex) && multiIndexArity <= 0)
    raisef("%s: registerItemsData: multi-index requires multiIndexArity >= 1", name);
  auto rec = newRecord<ItemsMetadata>();
  ItemsMetadata* im = rec.get();
  im->getByOrdinal = std::move(getByOrdinal);
  im->setByOrdinal = std::move(setByOrdinal);
  im->getByKey = std::move(getByKey);
  im->setByKey = std::move(setByKey);
  im->hasByKey = std::move(hasByKey);
  im->getByMultiIndex = std::move(getByMultiIndex);
  im->setByMultiIndex = std::move(setByMultiIndex);
  im->multiIndexArity = multiIndexArity;
  SetItemsMetadata(im);
  // The order matters. If SetItemsMetadata raises, rec still owns the record and frees it. Once it
  // succeeds the type points to the record, so ownership must be dropped before addReference,
  // which can raise and would otherwise leave the type with a dangling pointer.
  rec.release();
  addReference(this, kResolveItems, itemTypeName, &im->itemType);
  return im;
}

// ---------------------------------------------------------------- mixins

void ApplyMixin(Type* t, Type* mixin, const TypeRegisterFn& reg) {
  if (!t) raise("ApplyMixin: nil type");
  if (!mixin) raisef("%s.ApplyMixin: nil mixin type", t->name);
  if (!reg) raisef("%s.ApplyMixin: nil register", t->name);
  // Nesting is refused because Clear resets the field to null and does not restore an outer mixin;
  // members the outer register added afterwards would lose their mixinType.
  if (t->mixinRegistering) raisef("%s.ApplyMixin: nested ApplyMixin (already registering %s)", t->name,
            t->mixinRegistering->name);
  // Clears the marker on every way out, including when reg raises, so later additions are not
  // attributed to this mixin.
  struct Clear {
    Type* t;
    ~Clear() { t->mixinRegistering = nullptr; }
  } clear{t};
  t->mixinRegistering = mixin;
  reg(t);
  // Reached only when reg returns normally. If it raises, the mixin is not listed, but members it
  // had already added stay on the type.
  t->mixins.push_back(mixin);
  bumpMemberEpoch();
}

}  // namespace wexel
