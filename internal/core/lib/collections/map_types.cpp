// The language types of maps and sets: KeyValue, Map, StringMap and the
// abstract ProtoMap; then the abstract ProtoSet, Set and StringSet. Each
// type's members accept only receivers of its own host class, so a
// StringMap member never runs on a Map and the other way round.
#include <string>

#include "internal/core/collections/map.h"
#include "internal/core/lib/collections/set.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The receiver as host class T: a look at the cell, without the count a
// pair's copy of it would take; a mismatch faults as receiverAs does.
template <class T>
T* recv(const Value& v) {
  if (T* o = v.template objectAs<T>()) [[likely]]
    return o;
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

Type* abstractType(const char* name) {
  // Never instantiated: no check-coerce; zero value Int 0.
  return wexel::makeImmortal<Type>(name, ZeroFn([] { return Value::integer(0); }), CheckCoerceFn());
}

Value keyValueKey(const Value& v) { return recv<KeyValue>(v)->Key; }
Value keyValueValue(const Value& v) { return recv<KeyValue>(v)->Val; }

void registerKeyValueType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("KeyValue", nullZero, MakePointerTypeCheckCoerce<KeyValue>("KeyValue"));
  t->registerProperty("key", "Any", keyValueKey);
  t->registerProperty("value", "Any", keyValueValue);
  reg->RegisterCurrentType(t);
  KeyValue::languageType = t;
}

// ---------------------------------------------------------------- maps
//
// A map kind is its key type K: Value for Map, std::string for StringMap.
// checkKey<K> runs on a key before the map sees it, so a refused key
// changes nothing.

template <class K>
void checkKey(const Value& key) {
  if constexpr (std::is_same_v<K, std::string>) checkString(key);
}

template <class K>
Value mapGet(const Value& obj, const Value& key) {
  Map<K>* m = recv<Map<K>>(obj);
  checkKey<K>(key);
  return m->Get(key);
}

template <class K>
void mapPut(const Value& obj, const Value& key, const Value& v) {
  Map<K>* m = recv<Map<K>>(obj);
  checkKey<K>(key);
  m->Put(key, v);
}

template <class K>
bool mapHas(const Value& obj, const Value& key) {
  Map<K>* m = recv<Map<K>>(obj);
  checkKey<K>(key);
  return m->Has(key);
}

template <class K>
void nativeMapHasKey(RunFrame* f, const TypeObjPair& p) {  // ( key -- bool )
  Map<K>* m = recv<Map<K>>(p.Obj);
  Value key = f->ds().Pop();
  checkKey<K>(key);
  f->ds().Push(Value::boolean(m->Has(key)));
}

template <class K>
void nativeMapDeleteKey(RunFrame* f, const TypeObjPair& p) {  // ( key -- )
  Map<K>* m = recv<Map<K>>(p.Obj);
  Value key = f->ds().Pop();
  checkKey<K>(key);
  m->Delete(key);
}

template <class K>
void nativeMapNew(RunFrame* f, const TypeObjPair&) {  // ( -- map )
  if constexpr (std::is_same_v<K, std::string>) {
    f->ds().Push(Value::object(NewStringMap()));
  } else {
    f->ds().Push(Value::object(NewAnyMap()));
  }
}

template <class K>
void nativeMapClear(RunFrame*, const TypeObjPair& p) {
  recv<Map<K>>(p.Obj)->Clear();
}

template <class K>
Value mapLen(const Value& v) {
  return Value::integer(recv<Map<K>>(v)->Len());
}

template <class K>
constexpr NativeMember kKeyedMapMethods[] = {{"hasKey", nativeMapHasKey<K>}, {"deleteKey", nativeMapDeleteKey<K>}};
template <class K>
constexpr NativeMember kMapClassMethods[] = {{"new", nativeMapNew<K>}};
template <class K>
constexpr NativeMember kCommonMapMethods[] = {{"clear", nativeMapClear<K>}};

// The keyed members, then clear and len.
template <class K>
void registerMapMembers(Type* t) {
  t->registerItemsData("Any", nullptr, nullptr, mapGet<K>, mapPut<K>, mapHas<K>);
  t->registerNativeMethods(kKeyedMapMethods<K>);
  t->registerNativeClassMethods(kMapClassMethods<K>);
  t->registerNativeMethods(kCommonMapMethods<K>);
  t->registerProperty("len", "Int", mapLen<K>);
}

// ---------------------------------------------------------------- sets

template <class T>
bool setHas(const Value& obj, const Value& v) {
  return recv<Set<T>>(obj)->HasFromAny(v);
}

template <class T>
void nativeSetPut(RunFrame* f, const TypeObjPair& p) {  // ( v -- )
  Set<T>* s = recv<Set<T>>(p.Obj);
  Value v = f->ds().Pop();
  s->Put(v);
}

template <class T>
void nativeSetHas(RunFrame* f, const TypeObjPair& p) {  // ( v -- bool )
  Set<T>* s = recv<Set<T>>(p.Obj);
  Value v = f->ds().Pop();
  f->ds().Push(Value::boolean(s->HasFromAny(v)));
}

template <class T>
Value setLen(const Value& v) {
  return Value::integer(recv<Set<T>>(v)->Len());
}

template <class T>
void nativeSetNew(RunFrame* f, const TypeObjPair&) {  // ( -- set )
  if constexpr (std::is_same_v<T, Value>) {
    f->ds().Push(Value::object(NewAnySet()));
  } else {
    f->ds().Push(Value::object(NewStringSet()));
  }
}

template <class T>
constexpr NativeMember kSetMethods[] = {{"put", nativeSetPut<T>}, {"has", nativeSetHas<T>}};
template <class T>
constexpr NativeMember kSetClassMethods[] = {{"new", nativeSetNew<T>}};

template <class T>
void registerSetMembers(Type* t, const char* itemTypeName) {
  t->registerItemsData(itemTypeName, nullptr, nullptr, nullptr, nullptr, setHas<T>);
  t->registerNativeMethods(kSetMethods<T>);
  t->registerProperty("len", "Int", setLen<T>);
  t->registerNativeClassMethods(kSetClassMethods<T>);
}

}  // namespace

void registerMapTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerKeyValueType(reg);

  Type* m = NewRegisteringType("Map", nullZero, MakePointerTypeCheckCoerce<AnyMap>("Map"));
  registerMapMembers<Value>(m);
  reg->RegisterCurrentType(m);
  // Named after the registration closed: the reference rides with the next
  // registration and is bound when the built-ins resolve.
  m->AddClassResolution("ProtoMap");

  Type* sm = NewRegisteringType("StringMap", nullZero, MakePointerTypeCheckCoerce<StringMap>("StringMap"));
  sm->parent = m;
  registerMapMembers<std::string>(sm);
  reg->RegisterCurrentType(sm);
  setMapLanguageTypes(m, sm);

  reg->RegisterCurrentType(abstractType("ProtoMap"));
}

void registerSetTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* proto = abstractType("ProtoSet");
  reg->RegisterCurrentType(proto);

  Type* s = NewRegisteringType("Set", nullZero, MakePointerTypeCheckCoerce<AnySet>("Set"));
  s->parent = proto;
  registerSetMembers<Value>(s, "Any");
  reg->RegisterCurrentType(s);

  Type* ss = NewRegisteringType("StringSet", nullZero, MakePointerTypeCheckCoerce<StringSet>("StringSet"));
  ss->parent = proto;
  registerSetMembers<std::string>(ss, "String");
  reg->RegisterCurrentType(ss);
  setSetLanguageTypes(s, ss);
}

}  // namespace wexel
