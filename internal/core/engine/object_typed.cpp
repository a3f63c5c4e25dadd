/*
 * Builds record types at run time from definition objects, and creates, reads and writes their
 * instances. CreateTypeFromDef turns a definition into a registered Type with one property per
 * field and a dictionary word. MakeNewTypedObject then makes an instance with one value per
 * property, and FinishNewTypedObject adds the base object if the type has a base. A field's
 * position in the definition is also its slot in the object and its place in the type's property
 * table; accessors and iterator depend on that match. registerTypedObjectTypes has to run before
 * any record type is created, since it sets the parent type they are given.
 */
#include "internal/core/engine/object_typed.h"

#include <memory>
#include <string>

#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/task.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

TypedObject* typedReceiver(const Value& obj) { return receiverAs<TypedObject>(TypeObjPair{obj, nullptr}); }

// Raises for anything but a Type, so callers use the result without a null test.
Type* typeOperand(const Value& v) {
  Type* t = v.objectAs<Type>();
  if (!t) raiseTypeMismatch("*Type", v);
  return t;
}

// Only an Int is taken as an index; a Uint is refused even if its value would fit.
int64_t ordinalOperand(const Value& index) {
  if (!index.isInt()) raiseTypeMismatch("Int", index);
  return index.asInt();
}

std::string_view keyOperand(const Value& key) {
  if (!key.isString()) raiseTypeMismatch("String", key);
  return key.asString();
}

// ---------------------------------------------------------------- field properties

// The getter and setter of the field at a fixed position. The setter applies
// the field type's check-coerce itself, so a host store through the record
// (SetFieldByName) is checked as strictly as one through member dispatch.
struct FieldGetter {
  size_t index;
  Value operator()(const Value& obj) const { return typedReceiver(obj)->GetFieldByOrdinal(int64_t(index)); }
};

struct FieldSetter {
  size_t index;
  // Must not be null, as the setter calls through it untested. CreateProperties refuses fields
  // without a type, and a base type is checked before its field is added.
  Type* fieldType;
  void operator()(const Value& obj, const Value& v) const {
    TypedObject* o = typedReceiver(obj);
    // The check runs before the store, so a refused value leaves the old field in place.
    o->SetFieldByOrdinal(int64_t(index), fieldType->CheckCoerceType(v));
  }
};

void addFieldProperty(Type* t, std::string_view name, size_t index, Type* fieldType) {
  // The unique_ptr holds the metadata until the type has taken the raw pointer; if
  // AddResolvedProperty raises, it is still freed. That is why release comes last.
  auto pm = std::make_unique<PropertyMetadata>(std::string(name), FieldGetter{index},
                                               FieldSetter{index, fieldType}, 0u);
  pm->makeImmortal();
  t->AddResolvedProperty(name, pm.get(), fieldType);
  (void)pm.release();
}

}  // namespace

// Tells whether a property is a plain record field by looking at the callables inside it: target
// gives a pointer only if the stored callable has exactly that type. A property with any other
// getter or setter yields false, and then `index` and `fieldType` are left unwritten.
bool recordFieldOf(const PropertyMetadata* pm, int64_t& index, const Type*& fieldType) noexcept {
  if (!pm) return false;
  const FieldGetter* g = pm->get.target<FieldGetter>();
  const FieldSetter* s = pm->set.target<FieldSetter>();
  if (!g || !s || g->index != s->index) return false;
  index = int64_t(g->index);
  fieldType = s->fieldType;
  return true;
}

namespace {

// ---------------------------------------------------------------- item accessors

[[noreturn]] void raiseOrdinal(const char* word, int64_t i, int64_t n) {
  raisef("TypedObject %s: ordinal %d out of range [0,%d)", word, i, n);
}

// The caller must have checked that `i` is in range; only a missing property table is handled
// here.
PropertyMetadata* ownPropertyAt(const Type* t, int64_t i) {
  return t->propertyMetadata ? t->propertyMetadata->ItemAt(i).Value : nullptr;
}

// Installs access by position and by name. The positional accessors work on the object's slots
// directly, while the named ones look the property up in the captured type `t` and go through its
// getter or setter.
void registerRecordItems(Type* t) {
  t->registerItemsData(
      "Any",
      [](const Value& obj, const Value& index) -> Value {
        TypedObject* o = typedReceiver(obj);
        int64_t i = ordinalOperand(index);
        if (i < 0 || i >= o->Len()) raiseOrdinal("@()", i, o->Len());
        return o->fields()[size_t(i)];
      },
      [](const Value& obj, const Value& index, const Value& v) {
        TypedObject* o = typedReceiver(obj);
        int64_t i = ordinalOperand(index);
        if (i < 0 || i >= o->Len()) raiseOrdinal("!()", i, o->Len());
        // This path bypasses FieldSetter, so it has to apply the field type's check itself. A slot
        // without a property or type takes the value unchecked.
        PropertyMetadata* pm = ownPropertyAt(o->WexelType(), i);
        o->fields()[size_t(i)] = pm && pm->type ? pm->type->CheckCoerceType(v) : v;
      },
      [t](const Value& obj, const Value& key) -> Value {
        std::string_view name = keyOperand(key);
        PropertyMetadata* pm = t->GetPropertyMetadata(name);
        if (!pm || !pm->HasGet()) raisef("TypedObject @{}: unknown name %q", name);
        // Called for its receiver check only; the result is not used.
        typedReceiver(obj);
        return pm->get(obj);
      },
      [t](const Value& obj, const Value& key, const Value& v) {
        std::string_view name = keyOperand(key);
        PropertyMetadata* pm = t->GetPropertyMetadata(name);
        if (!pm || !pm->HasSet()) raisef("TypedObject !{}: unknown name %q", name);
        pm->set(obj, v);
      },
      [t](const Value&, const Value& key) { return t->GetPropertyMetadata(keyOperand(key)) != nullptr; });
}

// ---------------------------------------------------------------- language members

// new ( -- obj ), a class method inherited by every record type.
void classNew(RunFrame* f, const TypeObjPair& p) {
  // For a class method the receiver is the type itself, not an instance.
  Type* t = typeOperand(p.Obj);
  Ref<TypedObject> obj = MakeNewTypedObject(t);
  // The local Ref keeps the object alive while the base is being made. The object is pushed only
  // afterwards, because this step uses the same stack.
  FinishNewTypedObject(f, obj.get());
  f->ds().Push(Value::object(obj));
}

// newTypeDef ( -- def )
void classNewTypeDef(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewTypeDef())); }

// makeType ( def -- ): the type is reached through its type word.
void classMakeType(RunFrame* f, const TypeObjPair&) {
  // The definition is popped even when it turns out to have the wrong type. Without a task the
  // dictionary context is null, which CreateTypeFromDef refuses.
  Value v = f->ds().Pop();
  DynamicObject* def = v.objectAs<DynamicObject>();
  if (!def) raiseTypeMismatch("*DynamicObject", v);
  // A type refused while source is read says where, as a definition does.
  locateRefusalsOf(f->rp ? f->rp->SourceParser : nullptr,
                   [&] { CreateTypeFromDef(f->task ? f->task->dc : nullptr, def); });
}

}  // namespace

// ---------------------------------------------------------------- TypedObject

const Value& TypedObject::GetFieldByOrdinal(int64_t i) const {
  if (i < 0 || i >= Len()) raiseIndexOutOfRange(i, Len());
  return fields_[size_t(i)];
}

// Checks the position but not the type of the value; callers that need the field type enforced go
// through SetFieldByName or the item accessors.
void TypedObject::SetFieldByOrdinal(int64_t i, Value v) {
  if (i < 0 || i >= Len()) raiseIndexOutOfRange(i, Len());
  fields_[size_t(i)] = std::move(v);
}

Value TypedObject::GetFieldByName(std::string_view name) const {
  // An object without a type reports every name as unknown.
  PropertyMetadata* pm = typ_ ? typ_->GetPropertyMetadata(name) : nullptr;
  if (!pm || !pm->HasGet()) raisef("TypedObject @{}: unknown name %q", name);
  // The const_cast is there because the getter takes a Value around a non-const object;
  // FieldGetter itself only reads.
  return pm->get(Value::object(const_cast<TypedObject*>(this)));
}

void TypedObject::SetFieldByName(std::string_view name, const Value& v) {
  PropertyMetadata* pm = typ_ ? typ_->GetPropertyMetadata(name) : nullptr;
  if (!pm || !pm->HasSet()) raisef("TypedObject !{}: unknown name %q", name);
  pm->set(Value::object(this), v);
}

Ref<StringList> TypedObject::GetPropertyNames() const {
  std::vector<std::string> names;
  if (typ_) names = typ_->GetPropertyNames();
  return NewStringListFromSlice(std::move(names));
}

// The iterator gets its own Ref, so the object stays alive as long as the iterator does.
Ref<Iterator> TypedObject::GetIter() { return makeRef<TypedObjectIterator>(Ref<TypedObject>(this)); }

// Moves first, then Current reads. At the end index_ stays on the last field (2 for an object of
// three), so further calls keep returning false.
bool TypedObjectIterator::GetNext() {
  if (index_ >= obj_->Len() - 1) return false;
  ++index_;
  return true;
}

Value TypedObjectIterator::Current() {
  const Value& v = obj_->GetFieldByOrdinal(index_);
  const Type* t = obj_->WexelType();
  // The value comes from the object but the name from the type's table, so the index must be valid
  // in both.
  if (!t || !t->propertyMetadata || index_ >= t->propertyMetadata->Len()) raiseIndexOutOfRange(index_, 0);
  return Value::object(makeRef<KeyValue>(Value::string(t->propertyMetadata->ItemAt(index_).Name), v));
}

// ---------------------------------------------------------------- record types

Ref<DynamicObject> NewTypeDef() {
  // CreateTypeFromDef insists on the "name" and "fields" entries being present; "constants" may be
  // missing.
  Ref<DynamicObject> def = NewDynamicObject();
  def->Set("name", Value::string(""));
  def->Set("fields", Value::object(NewDynamicObject()));
  def->Set("constants", Value::object(NewDynamicObject()));
  return def;
}

void CreateProperties(Type* t, DynamicObject* fields) {
  if (!t || !fields) return;
  for (int64_t i = 0; i < fields->Len(); ++i) {
    const DynamicObject::Item& it = fields->ItemAt(i);
    if (it.Value.isNull()) raisef("CreateProperties(%s): field %q has nil type", t->name, it.Name);
    Type* ft = it.Value.objectAs<Type>();
    if (!ft) raisef("CreateProperties(%s): field %q value is %T, want *Type", t->name, it.Name, it.Value);
    // The loop position becomes the slot: with fields x and y, x gets slot 0 and y slot 1.
    addFieldProperty(t, it.Name, size_t(i), ft);
  }
}

void CreateConstants(Type* t, DynamicObject* constants) {
  if (!t || !constants) return;
  for (int64_t i = 0; i < constants->Len(); ++i) {
    const DynamicObject::Item& it = constants->ItemAt(i);
    // Constants are added after the fields and the base, so those names are already there to clash
    // with.
    if (t->ownMemberNameTaken(it.Name))
      raisef("CreateConstants(%s): %q clashes with an existing member", t->name, it.Name);
    Value v = it.Value;  // the value as it is now; an object stays shared
    t->registerClassProperty(it.Name, "Any", [v](const Value&) { return v; });
  }
}

// Works in three stages: check the definition, build the type, then register it and add its word.
// Each of the last two has its own undo, because a type that is not yet registered is retired
// directly while a registered one needs a registry rollback.
Type* CreateTypeFromDef(DictionaryContext* dc, DynamicObject* def) {
  if (!dc || !dc->tr() || !dc->dict())
    raise("CreateTypeFromDef: nil dictionary context, TypeRegistrar, or dictionary");
  if (!def) raiseTypeMismatch("*DynamicObject", Value::null());
  if (!def->HasField("name")) raise("CreateTypeFromDef: name is required");
  const Value& nameValue = def->Get("name");
  if (!nameValue.isString() || nameValue.asString().empty()) raise("CreateTypeFromDef: empty type name");
  const std::string name(nameValue.asString());
  TypeRegistrar* reg = dc->tr();
  if (reg->Get(name)) raisef("CreateTypeFromDef: type name %q already used", name);
  if (!def->HasField("fields")) raise("CreateTypeFromDef: fields is required");
  DynamicObject* fields = def->Get("fields").objectAs<DynamicObject>();
  if (!fields) raisef("CreateTypeFromDef: fields is %T, want *DynamicObject", def->Get("fields"));
  // The type word is made last; a name the dictionary would refuse is
  // refused here, before anything is registered.
  dc->panicIfLockedOrSealed("add word");
  if (dc->dict()->HasName(name)) raisef("Dictionary item already exists for name: %s", name);

  Type* t = NewRegisteringType(name, nullZero, MakePointerTypeCheckCoerce<TypedObject>(name));
  t->registrar = reg;
  // By-name references (constants, item type) join the registration in
  // progress; a refusal below takes them back so they cannot ride with a
  // later registration.
  const int64_t pending = reg->currentRegistration().Len();
  try {
    Type* base = nullptr;
    if (def->HasField("baseType")) {
      const Value& bv = def->Get("baseType");
      base = bv.objectAs<Type>();
      if (!base) raisef("CreateTypeFromDef(%s): baseType is %T, want catalog *Type", name, bv);
      // FinishNewTypedObject needs this method for each new object; testing for it here makes the
      // failure appear at definition time.
      if (!base->GetClassMethodMetadata("_newWithDelegate"))
        raisef("CreateTypeFromDef(%s): %q is not a Base type (missing _newWithDelegate)", name, base->name);
      // The name is taken by the field that is added for the base below.
      if (fields->HasField("base"))
        raisef("CreateTypeFromDef(%s): fields must not declare %q (reserved for baseType)", name, "base");
    }
    CreateProperties(t, fields);
    if (base) {
      // The base goes after the declared fields, so with two fields it gets slot 2. Adding it
      // earlier would shift the property table against the slots.
      addFieldProperty(t, "base", size_t(fields->Len()), base);
      t->baseType = base;
    }
    if (def->HasField("constants")) {
      const Value& cv = def->Get("constants");
      DynamicObject* constants = cv.objectAs<DynamicObject>();
      if (!constants) raisef("CreateTypeFromDef: constants is %T, want *DynamicObject", cv);
      CreateConstants(t, constants);
    }
    registerRecordItems(t);
    Type::SetParent(t, TypedObject::languageType);
  } catch (...) {
    reg->TruncateCurrentRegistration(pending);
    // The type has not reached the registry at this point, so there is nothing to roll back there.
    retireType(t);
    throw;
  }

  // From here on the type is in the registry, so a failure in resolving or in adding the word is
  // undone with RollbackTo.
  reg->RegisterCurrentType(t);
  try {
    reg->ResolveRegistrations();
    // Comes last, so the word is only added for a type whose references have been resolved.
    addTypeDictionaryWord(dc, t);
  } catch (...) {
    reg->RollbackTo(t->typeIdx);
    throw;
  }
  return t;
}

Ref<TypedObject> MakeNewTypedObject(Type* t) {
  if (!t) raise("MakeNewTypedObject: nil type");
  std::vector<Value> fields;
  if (t->propertyMetadata) {
    fields.reserve(size_t(t->propertyMetadata->Len()));
    // Walks the property table in order, which gives each value the slot its accessors expect. The
    // base slot also starts with its type's zero, until FinishNewTypedObject replaces it.
    for (const auto& it : t->propertyMetadata->items())
      fields.push_back(it.Value && it.Value->type ? it.Value->type->Zero() : Value::null());
  }
  return makeRef<TypedObject>(t, std::move(fields));
}

// Completes an object whose type has a base; for others it returns before the frame is looked at,
// so a null frame is accepted there.
void FinishNewTypedObject(RunFrame* frame, TypedObject* obj) {
  if (!obj || !obj->WexelType()) return;
  Type* t = obj->WexelType();
  Type* base = t->baseType;
  if (!base) return;
  if (!frame || !frame->rp) raise("FinishNewTypedObject: nil RunFrame for based TypedObject");
  MethodMetadata* mm = base->GetClassMethodMetadata("_newWithDelegate");
  if (!mm) raisef("FinishNewTypedObject(%s): base type %q has no _newWithDelegate", t->name, base->name);
  // The new object is the argument of _newWithDelegate, which must leave the base object on top of
  // the stack for the pop below.
  frame->ds().Push(Value::object(obj));
  TypeObjPair pair = NewTypeObjPair(Value::object(base));
  if (mm->IsWexelMethod()) {
    // Inside a run a language-defined method would only be scheduled to run
    // after this native member returns; the base object is needed now, so
    // the body runs to completion in a nested run.
    RunFrame nested = *frame;
    // Cleared in the copy only; the caller's frame keeps its own value.
    nested.forceOp = nullptr;
    mm->invokeCall(&nested, pair);
  } else {
    mm->invokeCall(frame, pair);
  }
  Value b = frame->ds().Pop();
  // Stored by name so that it passes through the field setter and is checked against the base
  // type.
  obj->SetFieldByName("base", b);
}

// ---------------------------------------------------------------- registration

void registerTypedObjectTypes() {
  // ProtoTypedObject is registered first because it is the parent of TypedObject, which in turn is
  // the parent of the record types. That chain is how `new`, registered on the first, reaches them
  // all.
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* proto = NewRegisteringType(
      "ProtoTypedObject", []() -> Value { raise("ProtoTypedObject: no zero value"); },
      [](const Value& v) { return checkCoerceTypeValue("ProtoTypedObject", v); });
  proto->registerNativeClassMethod("new", classNew);
  reg->RegisterCurrentType(proto);
  TypedObject::protoLanguageType = proto;
  // Rides with the next registration and is bound when the built-ins resolve.
  proto->AddClassResolution("ProtoMap");

  Type* t = NewRegisteringType("TypedObject", nullZero, MakePointerTypeCheckCoerce<TypedObject>("TypedObject"));
  Type::SetParent(t, proto);
  t->registerNativeClassMethod("newTypeDef", classNewTypeDef);
  t->registerNativeClassMethod("makeType", classMakeType);
  reg->RegisterCurrentType(t);
  // CreateTypeFromDef reads this as the parent of each record type.
  TypedObject::languageType = t;
}

}  // namespace wexel
