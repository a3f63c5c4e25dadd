// The language types of maps and sets: KeyValue, Map, StringMap and the
// abstract ProtoMap; then the abstract ProtoSet, Set and StringSet. Each
// type's members accept only receivers of its own host class, so a
// StringMap member never runs on a Map and the other way round.
#include <string>

#include "internal/core/collections/map.h"
#include "internal/core/collections/set.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

template <class T>
T* recv(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

Type* abstractType(const char* name) {
  // Never instantiated: no check-coerce; zero value Int 0.
  return wexel::makeImmortal<Type>(name, ZeroFn([] { return Value::integer(0); }), CheckCoerceFn());
}

void registerKeyValueType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("KeyValue", nullZero, MakePointerTypeCheckCoerce<KeyValue>("KeyValue"));
  t->registerProperty("key", "Any", [](const Value& v) { return recv<KeyValue>(v)->Key; });
  t->registerProperty("value", "Any", [](const Value& v) { return recv<KeyValue>(v)->Val; });
  reg->RegisterCurrentType(t);
  KeyValue::languageType = t;
}

// clear and len, for either map kind.
template <class K>
void registerCommonMapMembers(Type* t) {
  t->registerNativeMethod("clear", [](RunFrame*, const TypeObjPair& p) { recv<Map<K>>(p.Obj)->Clear(); });
  t->registerProperty("len", "Int", [](const Value& v) { return Value::integer(recv<Map<K>>(v)->Len()); });
}

// The keyed members. checkKey runs on the key before the map sees it, so a
// refused key changes nothing.
template <class K, class NewFn>
void registerKeyedMapMembers(Type* t, void (*checkKey)(const Value&), NewFn make) {
  t->registerItemsData(
      "Any", nullptr, nullptr,
      [checkKey](const Value& obj, const Value& key) {
        Map<K>* m = recv<Map<K>>(obj);
        checkKey(key);
        return m->Get(key);
      },
      [checkKey](const Value& obj, const Value& key, const Value& v) {
        Map<K>* m = recv<Map<K>>(obj);
        checkKey(key);
        m->Put(key, v);
      },
      [checkKey](const Value& obj, const Value& key) {
        Map<K>* m = recv<Map<K>>(obj);
        checkKey(key);
        return m->Has(key);
      });
  t->registerNativeMethod("hasKey", [checkKey](RunFrame* f, const TypeObjPair& p) {
    Map<K>* m = recv<Map<K>>(p.Obj);
    Value key = f->ds().Pop();
    checkKey(key);
    f->ds().Push(Value::boolean(m->Has(key)));
  });
  t->registerNativeMethod("deleteKey", [checkKey](RunFrame* f, const TypeObjPair& p) {
    Map<K>* m = recv<Map<K>>(p.Obj);
    Value key = f->ds().Pop();
    checkKey(key);
    m->Delete(key);
  });
  t->registerNativeClassMethod("new", [make](RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(make())); });
}

void anyKey(const Value&) {}
void stringKey(const Value& key) { checkString(key); }

template <class T>
void registerSetMembers(Type* t, const char* itemTypeName) {
  t->registerItemsData(itemTypeName, nullptr, nullptr, nullptr, nullptr,
                       [](const Value& obj, const Value& v) { return recv<Set<T>>(obj)->HasFromAny(v); });
  t->registerNativeMethod("put", [](RunFrame* f, const TypeObjPair& p) {
    Set<T>* s = recv<Set<T>>(p.Obj);
    Value v = f->ds().Pop();
    s->Put(v);
  });
  t->registerNativeMethod("has", [](RunFrame* f, const TypeObjPair& p) {
    Set<T>* s = recv<Set<T>>(p.Obj);
    Value v = f->ds().Pop();
    f->ds().Push(Value::boolean(s->HasFromAny(v)));
  });
  t->registerProperty("len", "Int", [](const Value& v) { return Value::integer(recv<Set<T>>(v)->Len()); });
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    if constexpr (std::is_same_v<T, Value>) {
      f->ds().Push(Value::object(NewAnySet()));
    } else {
      f->ds().Push(Value::object(NewStringSet()));
    }
  });
}

}  // namespace

void registerMapTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerKeyValueType(reg);

  Type* m = NewRegisteringType("Map", nullZero, MakePointerTypeCheckCoerce<AnyMap>("Map"));
  registerKeyedMapMembers<Value>(m, anyKey, [] { return NewAnyMap(); });
  registerCommonMapMembers<Value>(m);
  reg->RegisterCurrentType(m);
  // Named after the registration closed: the reference rides with the next
  // registration and is bound when the built-ins resolve.
  m->AddClassResolution("ProtoMap");

  Type* sm = NewRegisteringType("StringMap", nullZero, MakePointerTypeCheckCoerce<StringMap>("StringMap"));
  sm->parent = m;
  registerKeyedMapMembers<std::string>(sm, stringKey, [] { return NewStringMap(); });
  registerCommonMapMembers<std::string>(sm);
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
