// The list family's language types: ProtoList, List with its class members
// and the shared empty list, the typed lists, the atomic lists and the
// string key/value list. Every member works through ListOps, so one set of
// member functions serves every element type; each type's members accept
// only receivers of that type's own host class.
#include <string>

#include "internal/core/collections/atomic_list.h"
#include "internal/core/collections/byte_list.h"
#include "internal/core/lib/collections/collection_types.h"
#include "internal/core/collections/string_key_value_list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The receiver of a member of list type C: exactly that host class, else a
// type mismatch naming it ("*List", "*StringList", ...).
template <class C>
ListOps* listOf(const Value& v) {
  if (v.isObject() && v.asObject()->classId() == classIdOf<C>()) return static_cast<ListOps*>(v.asObject());
  raiseTypeMismatch(std::string("*") + C::kHostName, v);
}

template <class C>
ListOps* listOf(const TypeObjPair& p) {
  return listOf<C>(p.Obj);
}

Type* closeRegistration(Type* t, ListTypeId id) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  setListType(id, t);
  return t;
}

Type* newListType(ListTypeId id, uint32_t classId) {
  const char* name = listTypeName(id);
  return NewRegisteringType(name, nullZero, MakePointerTypeCheckCoerce(name, classId));
}

// ---------------------------------------------------------------- the common members
//
// Values leaving a list are converted by the list's own get conversion
// before they are pushed; operands are popped before the list changes.

template <class C>
Value listItemAt(const Value& obj, const Value& i) {
  return listOf<C>(obj)->AtAsAny(checkInt(i));
}

template <class C>
void listPutItemAt(const Value& obj, const Value& i, const Value& v) {
  listOf<C>(obj)->PutFromAny(checkInt(i), v);
}

template <class C>
void nativeAppend(RunFrame* f, const TypeObjPair& p) {  // ( v -- )
  ListOps* l = listOf<C>(p);
  Value v = f->ds().Pop();
  l->AppendFromAny(v);
}

template <class C>
void nativeInsertAt(RunFrame* f, const TypeObjPair& p) {  // ( v index -- )
  ListOps* l = listOf<C>(p);
  int64_t i = popIntIndexOf(f->ds(), "List");
  Value v = f->ds().Pop();
  l->InsertAtFromAny(i, v);
}

template <class C>
void nativeHasItem(RunFrame* f, const TypeObjPair& p) {  // ( v -- bool )
  ListOps* l = listOf<C>(p);
  Value v = f->ds().Pop();
  f->ds().Push(Value::boolean(l->HasItemFromAny(v)));
}

template <class C>
void nativeDeleteItem(RunFrame* f, const TypeObjPair& p) {  // ( v -- bool )
  ListOps* l = listOf<C>(p);
  Value v = f->ds().Pop();
  f->ds().Push(Value::boolean(l->DeleteItemFromAny(v)));
}

template <class C>
void nativeDeleteAt(RunFrame* f, const TypeObjPair& p) {  // ( index -- )
  ListOps* l = listOf<C>(p);
  l->DeleteAt(popIntIndexOf(f->ds(), "List"));
}

template <class C>
void nativeClear(RunFrame*, const TypeObjPair& p) {
  listOf<C>(p)->Clear();
}

template <class C>
void nativeEnqueue(RunFrame* f, const TypeObjPair& p) {  // ( v -- )
  ListOps* l = listOf<C>(p);
  Value v = f->ds().Pop();
  l->EnqueueFromAny(v);
}

template <class C>
void nativeDequeue(RunFrame* f, const TypeObjPair& p) {  // ( -- v )
  ListOps* l = listOf<C>(p);
  f->ds().Push(l->DequeueAsAny());
}

template <class C>
void nativePeek(RunFrame* f, const TypeObjPair& p) {  // ( -- v )
  ListOps* l = listOf<C>(p);
  f->ds().Push(l->PeekAsAny());
}

template <class C>
void nativeDepth(RunFrame* f, const TypeObjPair& p) {  // ( -- n )
  ListOps* l = listOf<C>(p);
  f->ds().Push(Value::integer(l->Len()));
}

template <class C>
Value listLen(const Value& obj) {
  return Value::integer(listOf<C>(obj)->Len());
}

template <class C>
void nativeShuffle(RunFrame*, const TypeObjPair& p) {
  listOf<C>(p)->Shuffle();
}

template <class C>
void nativeSortOrdered(RunFrame*, const TypeObjPair& p) {
  listOf<C>(p)->SortOrdered();
}

// push and pop are append and dequeue under their stack names.
template <class C>
constexpr NativeMember kListMethods[] = {
    {"append", nativeAppend<C>},   {"insertAt", nativeInsertAt<C>}, {"hasItem", nativeHasItem<C>},
    {"deleteItem", nativeDeleteItem<C>}, {"deleteAt", nativeDeleteAt<C>}, {"clear", nativeClear<C>},
    {"enqueue", nativeEnqueue<C>}, {"dequeue", nativeDequeue<C>},   {"push", nativeAppend<C>},
    {"pop", nativeDequeue<C>},     {"peek", nativePeek<C>},         {"depth", nativeDepth<C>},
};

// Registered after the len property, so they follow the common set.
template <class C>
constexpr NativeMember kListShuffle[] = {{"shuffle", nativeShuffle<C>}};

// For the lists whose items have an order.
template <class C>
constexpr NativeMember kOrderedListSort[] = {{"sort", nativeSortOrdered<C>}};

// The common member set, in its fixed order, then shuffle.
template <class C>
void registerListMembers(Type* t, std::string_view itemTypeName) {
  t->registerItemsData(itemTypeName, listItemAt<C>, listPutItemAt<C>, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  t->registerNativeMethods(kListMethods<C>);
  t->registerProperty("len", "Int", listLen<C>);
  t->registerNativeMethods(kListShuffle<C>);
}

// ---------------------------------------------------------------- constructors

template <auto newWithCapacity>
void nativeNew(RunFrame* f, const TypeObjPair&) {  // ( -- list )
  f->ds().Push(Value::object(newWithCapacity(0)));
}

template <auto newWithCapacity>
void nativeNewWithCapacity(RunFrame* f, const TypeObjPair&) {  // ( n -- list )
  f->ds().Push(Value::object(newWithCapacity(popCount(f->ds()))));
}

template <auto newWithLen>
void nativeNewWithLen(RunFrame* f, const TypeObjPair&) {  // ( n -- list )
  f->ds().Push(Value::object(newWithLen(popCount(f->ds()))));
}

template <auto newWithCapacity, auto newWithLen>
constexpr NativeMember kListConstructors[] = {
    {"new", nativeNew<newWithCapacity>},
    {"newWithCapacity", nativeNewWithCapacity<newWithCapacity>},
    {"newWithLen", nativeNewWithLen<newWithLen>},
};

// ---------------------------------------------------------------- the types

Type* gProtoList = nullptr;
Type* gListType = nullptr;

void createRegisterListProto() {
  // Never instantiated: no check-coerce, no constructor, and one method
  // record without an operation, so `sort` on a list without an order
  // fails with "MethodMetadata.invokeCall: nil call for "sort"".
  Type* t = wexel::makeImmortal<Type>("ProtoList", ZeroFn([] { return Value::integer(0); }), CheckCoerceFn());
  t->AddMethod("sort", wexel::makeImmortal<MethodMetadata>("sort", nullptr, 0));
  gProtoList = closeRegistration(t, ListTypeId::ProtoList);
}

Value emptyAnyList(const Value&) { return Value::object(GetEmptyAnyList()); }

void createRegisterListType() {
  Type* t = newListType(ListTypeId::List, classIdOf<AnyList>());
  registerListMembers<AnyList>(t, "Any");
  t->registerClassProperty("empty", "List", emptyAnyList);
  t->registerNativeClassMethods(kListConstructors<NewAnyListWithCapacity, NewAnyListWithLen>);
  gListType = closeRegistration(t, ListTypeId::List);
  // Named after the registration closed, so the reference rides with the
  // next registration on the registrar and is bound when the built-ins
  // resolve.
  t->AddClassResolution("ProtoList");
}

void createRegisterStringListType() {
  Type* t = newListType(ListTypeId::StringList, classIdOf<StringList>());
  t->parent = gProtoList;
  registerListMembers<StringList>(t, "String");
  t->registerNativeMethods(kOrderedListSort<StringList>);
  t->registerNativeClassMethods(kListConstructors<NewStringListWithCapacity, NewStringListWithLen>);
  closeRegistration(t, ListTypeId::StringList);
}

void createRegisterAtomicAnyListType() {
  Type* t = newListType(ListTypeId::AtomicList, classIdOf<AtomicAnyList>());
  t->parent = gListType;
  registerListMembers<AtomicAnyList>(t, "Any");
  t->registerNativeClassMethods(kListConstructors<NewAtomicAnyListWithCapacity, NewAtomicAnyListWithLen>);
  closeRegistration(t, ListTypeId::AtomicList);
}

void createRegisterAtomicStringListType() {
  Type* t = newListType(ListTypeId::AtomicStringList, classIdOf<AtomicStringList>());
  t->parent = GetTypeRegistrar()->Get("StringList");
  registerListMembers<AtomicStringList>(t, "String");
  t->registerNativeMethods(kOrderedListSort<AtomicStringList>);
  t->registerNativeClassMethods(kListConstructors<NewAtomicStringListWithCapacity, NewAtomicStringListWithLen>);
  closeRegistration(t, ListTypeId::AtomicStringList);
}

void nativeByteListAsString(RunFrame* f, const TypeObjPair& p) {  // ( -- s )
  ByteList* b = receiverAs<ByteList>(p);
  f->ds().Push(Value::string(b->AsString()));
}

constexpr NativeMember kByteListMethods[] = {{"asString", nativeByteListAsString}};

template <class C, auto newWithCapacity, auto newWithLen>
void registerNumericListType(ListTypeId id, std::string_view itemTypeName) {
  Type* t = newListType(id, classIdOf<C>());
  t->parent = gProtoList;
  registerListMembers<C>(t, itemTypeName);
  t->registerNativeMethods(kOrderedListSort<C>);
  t->registerNativeClassMethods(kListConstructors<newWithCapacity, newWithLen>);
  if constexpr (std::is_same_v<C, ByteList>) t->registerNativeMethods(kByteListMethods);
  closeRegistration(t, id);
}

template <class C, auto newWithCapacity, auto newWithLen>
void registerIntegralListType(ListTypeId id) {
  registerNumericListType<C, newWithCapacity, newWithLen>(id, "Int");
}
template <class C, auto newWithCapacity, auto newWithLen>
void registerRealListType(ListTypeId id) {
  registerNumericListType<C, newWithCapacity, newWithLen>(id, "Float");
}

StringKeyValueList* keyValueListOf(const Value& v) { return receiverAs<StringKeyValueList>(TypeObjPair{v, nullptr}); }

Value keyValueListGet(const Value& obj, const Value& key) { return Value::string(keyValueListOf(obj)->Get(key)); }
void keyValueListPut(const Value& obj, const Value& key, const Value& v) { keyValueListOf(obj)->Put(key, v); }
bool keyValueListHas(const Value& obj, const Value& key) { return keyValueListOf(obj)->Has(key); }

void nativeKeyValueListAdd(RunFrame* f, const TypeObjPair& p) {  // ( value name -- )
  StringKeyValueList* l = keyValueListOf(p.Obj);
  auto& ds = f->ds();
  // Checked before anything is popped, so a failed add leaves the stack.
  if (ds.Len() < 2) raise("StringKeyValueList.add: need value and name on DS");
  Value name = ds.Pop();
  Value value = ds.Pop();
  l->AddFromAny(name, value);
}

constexpr NativeMember kKeyValueListMethods[] = {{"add", nativeKeyValueListAdd}};

void createRegisterStringKeyValueListType() {
  Type* t = newListType(ListTypeId::StringKeyValueList, classIdOf<StringKeyValueList>());
  t->parent = gProtoList;
  t->registerItemsData("String", nullptr, nullptr, keyValueListGet, keyValueListPut, keyValueListHas, nullptr,
                       nullptr, 0);
  t->registerNativeMethods(kKeyValueListMethods);
  t->registerNativeClassMethods(
      kListConstructors<NewStringKeyValueListWithCapacity, NewStringKeyValueListWithLen>);
  closeRegistration(t, ListTypeId::StringKeyValueList);
}

}  // namespace

void registerListTypes() {
  createRegisterListProto();
  createRegisterListType();
  createRegisterStringListType();
  createRegisterAtomicAnyListType();
  createRegisterAtomicStringListType();
  registerIntegralListType<Int8List, NewInt8ListWithCapacity, NewInt8ListWithLen>(ListTypeId::Int8List);
  registerIntegralListType<Int16List, NewInt16ListWithCapacity, NewInt16ListWithLen>(ListTypeId::Int16List);
  registerIntegralListType<Int32List, NewInt32ListWithCapacity, NewInt32ListWithLen>(ListTypeId::Int32List);
  registerIntegralListType<IntList, NewIntListWithCapacity, NewIntListWithLen>(ListTypeId::IntList);
  registerIntegralListType<ByteList, NewByteListWithCapacity, NewByteListWithLen>(ListTypeId::ByteList);
  registerIntegralListType<Uint16List, NewUint16ListWithCapacity, NewUint16ListWithLen>(ListTypeId::Uint16List);
  registerIntegralListType<Uint32List, NewUint32ListWithCapacity, NewUint32ListWithLen>(ListTypeId::Uint32List);
  registerIntegralListType<UintList, NewUintListWithCapacity, NewUintListWithLen>(ListTypeId::UintList);
  registerRealListType<Float32List, NewFloat32ListWithCapacity, NewFloat32ListWithLen>(ListTypeId::Float32List);
  registerRealListType<FloatList, NewFloatListWithCapacity, NewFloatListWithLen>(ListTypeId::FloatList);
  createRegisterStringKeyValueListType();
}

}  // namespace wexel
