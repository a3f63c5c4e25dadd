// Language types of the record objects (DynamicObject, StaticObject,
// AtomicDynamicObject), the fall-back registrations of ProtoMap and
// KeyValue, and the maker of frame locals and task local storage.
//
// Fields reach scripts as properties through each type's override hook: any
// name that is not an instance method of the type (or an ancestor) is a
// field. The hook hands out one property record per name and type, made on
// first use and kept for the process's life (records are immortal by
// convention: references and `getProperty` results hold them raw).
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// ---------------------------------------------------------------- operand checks

int64_t ordinalOperand(const Value& index) { return checkInt(index); }

std::string_view keyOperand(const Value& key) { return checkString(key); }

template <class T>
T* recv(const Value& obj) {
  return receiverAs<T>(TypeObjPair{obj, nullptr});
}

// ---------------------------------------------------------------- field properties

// One immortal property record per field name, shared by every object of
// one kind. Lookups run on every property access and may come from several
// threads (atomic objects), hence the reader/writer lock.
class FieldPropertyCache {
 public:
  FieldPropertyCache(PropertyMetadata* (*make)(std::string_view)) : make_(make) {}

  PropertyMetadata* get(std::string_view name) {
    {
      std::shared_lock lk(mu_);
      auto it = byName_.find(name);
      if (it != byName_.end()) return it->second;
    }
    std::unique_lock lk(mu_);
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    PropertyMetadata* pm = make_(name);
    byName_.emplace(std::string(name), pm);
    return pm;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  PropertyMetadata* (*make_)(std::string_view);
  std::shared_mutex mu_;
  std::unordered_map<std::string, PropertyMetadata*, Hash, std::equal_to<>> byName_;
};

template <class T>
PropertyMetadata* makeFieldProperty(std::string_view name) {
  std::string n(name);
  // No property type: a store is not coerced.
  return wexel::makeImmortal<PropertyMetadata>(
      n, [n](const Value& obj) -> Value { return recv<T>(obj)->Get(n); },
      [n](const Value& obj, const Value& v) { recv<T>(obj)->Set(n, v); }, 0u);
}

// The open record's fields have accessors the interpreter recognises (it
// reads a call's locals through them).
template <>
PropertyMetadata* makeFieldProperty<DynamicObject>(std::string_view name) {
  std::string n(name);
  return wexel::makeImmortal<PropertyMetadata>(n, DynamicFieldGetter{n}, DynamicFieldSetter{n}, 0u);
}

// The hook: a method name stays a method; every other name is a field.
PropertyMetadataOverrideFn fieldHook(FieldPropertyCache* cache) {
  return [cache](const Type* t, std::string_view name) -> PropertyMetadata* {
    if (t->GetMethodMetadata(name)) return nullptr;
    return cache->get(name);
  };
}

FieldPropertyCache* dynamicFields() {
  static auto* c = new FieldPropertyCache(makeFieldProperty<DynamicObject>);
  return c;
}
FieldPropertyCache* staticFields() {
  static auto* c = new FieldPropertyCache(makeFieldProperty<StaticObject>);
  return c;
}
FieldPropertyCache* atomicFields() {
  static auto* c = new FieldPropertyCache(makeFieldProperty<AtomicDynamicObject>);
  return c;
}

// ---------------------------------------------------------------- registrations

void registerProtoMapIfAbsent(TypeRegistrar* reg) {
  if (reg->GetLocal("ProtoMap")) return;
  // Abstract: never instantiated, so no check-coerce; zero value Int 0.
  Type* t = wexel::makeImmortal<Type>("ProtoMap", ZeroFn([] { return Value::integer(0); }), CheckCoerceFn());
  reg->RegisterCurrentType(t);
}

// ---- KeyValue

Value keyValueKey(const Value& v) { return recv<KeyValue>(v)->Key; }
Value keyValueValue(const Value& v) { return recv<KeyValue>(v)->Val; }

void registerKeyValueIfAbsent(TypeRegistrar* reg) {
  if (reg->GetLocal("KeyValue")) return;
  Type* t = NewRegisteringType("KeyValue", nullZero, MakePointerTypeCheckCoerce<KeyValue>("KeyValue"));
  t->registerProperty("key", "Any", keyValueKey);
  t->registerProperty("value", "Any", keyValueValue);
  reg->RegisterCurrentType(t);
  KeyValue::languageType = t;
}

// ---- DynamicObject

void nativeDynamicNew(RunFrame* f, const TypeObjPair&) {  // ( -- obj )
  f->ds().Push(Value::object(NewDynamicObject()));
}

void nativeDynamicClone(RunFrame* f, const TypeObjPair& p) {  // ( -- copy )
  f->ds().Push(Value::object(receiverAs<DynamicObject>(p)->Clone()));
}

void nativeDynamicNewStatic(RunFrame* f, const TypeObjPair& p) {  // ( -- static )
  DynamicObject* o = receiverAs<DynamicObject>(p);
  f->ds().Push(Value::object(NewStaticObject(Ref<DynamicObject>(o))));
}

constexpr NativeMember kDynamicObjectClassMethods[] = {
    {"new", nativeDynamicNew},
};

constexpr NativeMember kDynamicObjectMethods[] = {
    {"clone", nativeDynamicClone},
    {"newStatic", nativeDynamicNewStatic},
};

Value dynamicGetByOrdinal(const Value& obj, const Value& index) {
  return recv<DynamicObject>(obj)->ItemAt(ordinalOperand(index)).Value;
}

void dynamicSetByOrdinal(const Value& obj, const Value& index, const Value& v) {
  recv<DynamicObject>(obj)->ItemAt(ordinalOperand(index)).Value = v;  // never appends
}

// The by-key accessors of the record kinds: the same three for each.
template <class T>
Value fieldGetByKey(const Value& obj, const Value& key) {
  return recv<T>(obj)->Get(keyOperand(key));
}

template <class T>
void fieldSetByKey(const Value& obj, const Value& key, const Value& v) {
  recv<T>(obj)->Set(keyOperand(key), v);
}

template <class T>
bool fieldHasByKey(const Value& obj, const Value& key) {
  return recv<T>(obj)->HasField(keyOperand(key));
}

void registerDynamicObjectType(TypeRegistrar* reg) {
  // Refusals name the type "DynamicType".
  Type* t = NewRegisteringType("DynamicObject", nullZero, MakePointerTypeCheckCoerce<DynamicObject>("DynamicType"));
  t->registerNativeClassMethods(kDynamicObjectClassMethods);
  t->registerNativeMethods(kDynamicObjectMethods);
  t->registerItemsData("Any", dynamicGetByOrdinal, dynamicSetByOrdinal, fieldGetByKey<DynamicObject>,
                       fieldSetByKey<DynamicObject>, fieldHasByKey<DynamicObject>);
  t->propertyMetadataOverride = fieldHook(dynamicFields());
  t->propertyHookStable = true;
  reg->RegisterCurrentType(t);
  DynamicObject::languageType = t;
  // Rides with the next registration and is bound when the built-ins resolve.
  t->AddClassResolution("ProtoMap");
}

// ---- StaticObject

void raiseStaticOrdinal(const char* word, int64_t i, int64_t len) {
  raisef("StaticObject %s: ordinal %d out of range [0,%d)", word, i, len);
}

Value staticGetByOrdinal(const Value& obj, const Value& index) {
  StaticObject* o = recv<StaticObject>(obj);
  int64_t i = ordinalOperand(index);
  if (i < 0 || i >= o->Len()) raiseStaticOrdinal("@()", i, o->Len());
  return o->values()[size_t(i)];
}

void staticSetByOrdinal(const Value& obj, const Value& index, const Value& v) {
  StaticObject* o = recv<StaticObject>(obj);
  int64_t i = ordinalOperand(index);
  if (i < 0 || i >= o->Len()) raiseStaticOrdinal("!()", i, o->Len());
  o->values()[size_t(i)] = v;
}

void registerStaticObjectType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("StaticObject", nullZero, MakePointerTypeCheckCoerce<StaticObject>("StaticObject"));
  t->registerItemsData("Any", staticGetByOrdinal, staticSetByOrdinal, fieldGetByKey<StaticObject>,
                       fieldSetByKey<StaticObject>, fieldHasByKey<StaticObject>);
  t->propertyMetadataOverride = fieldHook(staticFields());
  t->propertyHookStable = true;
  reg->RegisterCurrentType(t);
  StaticObject::languageType = t;
  t->AddClassResolution("ProtoMap");
}

// ---- AtomicDynamicObject

void nativeAtomicNew(RunFrame* f, const TypeObjPair&) {  // ( -- obj )
  f->ds().Push(Value::object(NewAtomicDynamicObject()));
}

constexpr NativeMember kAtomicDynamicObjectClassMethods[] = {
    {"new", nativeAtomicNew},
};

void registerAtomicDynamicObjectType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("AtomicDynamicObject", nullZero,
                               MakePointerTypeCheckCoerce<AtomicDynamicObject>("AtomicDynamicObject"));
  t->parent = DynamicObject::languageType;
  t->registerNativeClassMethods(kAtomicDynamicObjectClassMethods);
  // By key only: the ordinal item words find no accessor here.
  t->registerItemsData("Any", nullptr, nullptr, fieldGetByKey<AtomicDynamicObject>,
                       fieldSetByKey<AtomicDynamicObject>, fieldHasByKey<AtomicDynamicObject>);
  t->propertyMetadataOverride = fieldHook(atomicFields());
  t->propertyHookStable = true;
  reg->RegisterCurrentType(t);
  AtomicDynamicObject::languageType = t;
}

}  // namespace

void registerObjectTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerProtoMapIfAbsent(reg);
  registerKeyValueIfAbsent(reg);
  registerDynamicObjectType(reg);
  registerStaticObjectType(reg);
  registerAtomicDynamicObjectType(reg);
}

Value makeLocalsRecord(int64_t room) { return Value::object(makeRef<DynamicObject>(room)); }

}  // namespace wexel
