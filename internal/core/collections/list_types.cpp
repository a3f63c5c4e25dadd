// The list family's language types: ProtoList, List with its class members
// and the shared empty list, the typed lists, the atomic lists and the
// string key/value list. Every member works through ListOps, so one set of
// member functions serves every element type; each type's members accept
// only receivers of that type's own host class.
#include <string>

#include "internal/core/collections/atomic_list.h"
#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/collection_types.h"
#include "internal/core/collections/string_key_value_list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The receiver of a member of one list type: exactly that host class, else
// a type mismatch naming it.
struct ListReceiver {
  // Compared for equality in the call below, so a host class that extends a list under its own
  // class id is refused by the members of the list it extends.
  uint32_t classId;
  std::string expected;  // "*List", "*StringList", ...

  // Returns a borrowed pointer into the value's object. The cast to ListOps has no check of its
  // own: it relies on classId having come from a class derived from ListOps, which is why
  // receivers are made through receiverOf.
  ListOps* operator()(const Value& v) const {
    if (v.isObject() && v.asObject()->classId() == classId) return static_cast<ListOps*>(v.asObject());
    raiseTypeMismatch(expected, v);
  }
};

// Takes the id and the expected name from the same class C, so the check and its error text cannot
// disagree.
template <class C>
ListReceiver receiverOf() {
  return ListReceiver{classIdOf<C>(), std::string("*") + C::kHostName};
}

using MakeListFn = Value (*)(int64_t n);

// Ends what newListType began and stores t under id, where listType finds it. Pass the id given to
// newListType, or the type is filed under another type's slot.
Type* closeRegistration(Type* t, ListTypeId id) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  setListType(id, t);
  return t;
}

Type* newListType(ListTypeId id, uint32_t classId) {
  const char* name = listTypeName(id);
  return NewRegisteringType(name, nullZero, MakePointerTypeCheckCoerce(name, classId));
}

// The lambda captures recv by copy, because the reference ends with the registering function while
// the member lives on in the type.
void registerListShuffle(Type* t, const ListReceiver& recv) {
  t->registerNativeMethod("shuffle", [recv](RunFrame*, const TypeObjPair& p) { recv(p.Obj)->Shuffle(); });
}

// Kept out of the common member set so that types with unordered elements can leave it out:
// SortOrdered raises on a List<Value>.
void registerOrderedListSort(Type* t, const ListReceiver& recv) {
  t->registerNativeMethod("sort", [recv](RunFrame*, const TypeObjPair& p) { recv(p.Obj)->SortOrdered(); });
}

// The common member set, in its fixed order, then shuffle. Values leaving
// a list are converted by the list's own get conversion before they are
// pushed; operands are popped before the list changes.
void registerListMembers(Type* t, std::string_view itemTypeName, const ListReceiver& recv) {
  // Fills the two slots addressed by integer position. The receiver is checked before checkInt
  // looks at the index, so a wrong receiver is what gets reported when both are wrong.
  t->registerItemsData(
      itemTypeName, [recv](const Value& obj, const Value& i) { return recv(obj)->AtAsAny(checkInt(i)); },
      [recv](const Value& obj, const Value& i, const Value& v) { recv(obj)->PutFromAny(checkInt(i), v); }, nullptr,
      nullptr, nullptr, nullptr, nullptr, 0);

  // The receiver is checked before the pop, so a type mismatch leaves the operand on the stack.
  // The other members that pop keep the same order.
  auto append = [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    Value v = f->ds().Pop();
    l->AppendFromAny(v);
  };
  // Takes from the back. In List<T>, append 1, 2, 3 and then dequeue gives 3 (a stack), while
  // enqueue 1, 2, 3 builds [3, 2, 1] and dequeue gives 1 (a queue).
  auto dequeue = [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    f->ds().Push(l->DequeueAsAny());
  };
  t->registerNativeMethod("append", append);
  t->registerNativeMethod("insertAt", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    // The index lies on top with the value beneath it, so a caller pushes the value first. In
    // List<T> an index equal to the length is accepted and appends: with three elements 3 works
    // and 4 raises.
    int64_t i = popIntIndexOf(f->ds(), "List");
    Value v = f->ds().Pop();
    l->InsertAtFromAny(i, v);
  });
  t->registerNativeMethod("hasItem", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    // In List<T> the operand is not converted to the element type. Elements are converted to
    // language values and compared with it, so a value the list could not store raises no
    // conversion failure here.
    Value v = f->ds().Pop();
    f->ds().Push(Value::boolean(l->HasItemFromAny(v)));
  });
  t->registerNativeMethod("deleteItem", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    Value v = f->ds().Pop();
    // List<T> removes only the first match: deleting 1 from [1, 2, 1] leaves [2, 1] and pushes
    // true. Without a match the list is unchanged and false is pushed.
    f->ds().Push(Value::boolean(l->DeleteItemFromAny(v)));
  });
  t->registerNativeMethod("deleteAt", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    // Unlike insertAt, the length itself is out of range for List<T>: three elements accept 0 to
    // 2. A negative index turns into a huge unsigned number there and fails the same test.
    l->DeleteAt(popIntIndexOf(f->ds(), "List"));
  });
  t->registerNativeMethod("clear", [recv](RunFrame*, const TypeObjPair& p) { recv(p.Obj)->Clear(); });
  t->registerNativeMethod("enqueue", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    Value v = f->ds().Pop();
    // In List<T> this inserts at position 0 and shifts the existing elements, so its cost grows
    // with the length, whereas append works at the back.
    l->EnqueueFromAny(v);
  });
  t->registerNativeMethod("dequeue", dequeue);
  // push and pop reuse the append and dequeue lambdas, so a change to either lambda changes both
  // names.
  t->registerNativeMethod("push", append);
  t->registerNativeMethod("pop", dequeue);
  t->registerNativeMethod("peek", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    // Reads the same end that pop takes from, without removing the element. An empty List<T>
    // raises.
    f->ds().Push(l->PeekAsAny());
  });
  t->registerNativeMethod("depth", [recv](RunFrame* f, const TypeObjPair& p) {
    ListOps* l = recv(p.Obj);
    f->ds().Push(Value::integer(l->Len()));
  });
  t->registerProperty("len", "Int", [recv](const Value& obj) { return Value::integer(recv(obj)->Len()); });
  registerListShuffle(t, recv);
}

// new, newWithCapacity, newWithLen.
void registerListConstructors(Type* t, MakeListFn withCapacity, MakeListFn withLen) {
  // An empty list is simply capacity 0, so a type supplies two factories for three constructors.
  t->registerNativeClassMethod("new",
                               [withCapacity](RunFrame* f, const TypeObjPair&) { f->ds().Push(withCapacity(0)); });
  t->registerNativeClassMethod("newWithCapacity", [withCapacity](RunFrame* f, const TypeObjPair&) {
    // The count is popped before the factory runs, and the result is pushed only if the factory
    // returns. For List, a negative count raises and nothing is pushed.
    f->ds().Push(withCapacity(popCount(f->ds())));
  });
  t->registerNativeClassMethod("newWithLen",
                               [withLen](RunFrame* f, const TypeObjPair&) { f->ds().Push(withLen(popCount(f->ds()))); });
}

// Null until CreateRegisterListProto runs. The string, numeric and key/value types copy this
// pointer into their parent field, so they must be created after it.
Type* gProtoList = nullptr;
Type* gListType = nullptr;

void CreateRegisterListProto() {
  // Never instantiated: no check-coerce, no constructor, and one method
  // record without an operation, so `sort` on a list without an order
  // fails with "MethodMetadata.invokeCall: nil call for "sort"".
  Type* t = wexel::makeImmortal<Type>("ProtoList", ZeroFn([] { return Value::integer(0); }), CheckCoerceFn());
  // The types that call registerOrderedListSort get a working sort of their own; List, AtomicList
  // and StringKeyValueList do not.
  t->AddMethod("sort", wexel::makeImmortal<MethodMetadata>("sort", NativeMethodFn(), 0));
  gProtoList = closeRegistration(t, ListTypeId::ProtoList);
}

void CreateRegisterListType() {
  Type* t = newListType(ListTypeId::List, classIdOf<AnyList>());
  registerListMembers(t, "Any", receiverOf<AnyList>());
  // Hands out the same shared object on each read, and adding to it raises. Scripts that want an
  // empty list to fill need new instead.
  t->registerClassProperty("empty", "List", [](const Value&) { return Value::object(GetEmptyAnyList()); });
  // These lambdas must stay without captures, since MakeListFn is a plain function pointer.
  registerListConstructors(
      t, [](int64_t n) { return Value::object(NewAnyListWithCapacity(n)); },
      [](int64_t n) { return Value::object(NewAnyListWithLen(n)); });
  gListType = closeRegistration(t, ListTypeId::List);
  // Named after the registration closed, so the reference rides with the
  // next registration on the registrar and is bound when the built-ins
  // resolve.
  t->AddClassResolution("ProtoList");
}

void CreateRegisterStringListType() {
  Type* t = newListType(ListTypeId::StringList, classIdOf<StringList>());
  t->parent = gProtoList;
  auto recv = receiverOf<StringList>();
  registerListMembers(t, "String", recv);
  registerOrderedListSort(t, recv);
  registerListConstructors(
      t, [](int64_t n) { return Value::object(NewStringListWithCapacity(n)); },
      [](int64_t n) { return Value::object(NewStringListWithLen(n)); });
  closeRegistration(t, ListTypeId::StringList);
}

void CreateRegisterAtomicAnyListType() {
  Type* t = newListType(ListTypeId::AtomicList, classIdOf<AtomicAnyList>());
  t->parent = gListType;
  // Having List as parent is not enough: the List members accept exactly AnyList's class id and
  // would refuse an atomic list, so the whole set is registered again with this class's receiver.
  registerListMembers(t, "Any", receiverOf<AtomicAnyList>());
  registerListConstructors(
      t, [](int64_t n) { return Value::object(NewAtomicAnyListWithCapacity(n)); },
      [](int64_t n) { return Value::object(NewAtomicAnyListWithLen(n)); });
  closeRegistration(t, ListTypeId::AtomicList);
}

void CreateRegisterAtomicStringListType() {
  Type* t = newListType(ListTypeId::AtomicStringList, classIdOf<AtomicStringList>());
  // Looked up by name rather than kept in a global, so the StringList registration has to be
  // closed before this runs.
  t->parent = GetTypeRegistrar()->Get("StringList");
  auto recv = receiverOf<AtomicStringList>();
  registerListMembers(t, "String", recv);
  registerOrderedListSort(t, recv);
  registerListConstructors(
      t, [](int64_t n) { return Value::object(NewAtomicStringListWithCapacity(n)); },
      [](int64_t n) { return Value::object(NewAtomicStringListWithLen(n)); });
  closeRegistration(t, ListTypeId::AtomicStringList);
}

// itemTypeName is the language type of the items, not their storage width: Int8List and UintList
// both say "Int". Fitting a value into the element type is left to the list's own set conversion.
template <class C>
void registerNumericListType(ListTypeId id, std::string_view itemTypeName, MakeListFn withCapacity,
                             MakeListFn withLen) {
  Type* t = newListType(id, classIdOf<C>());
  t->parent = gProtoList;
  auto recv = receiverOf<C>();
  registerListMembers(t, itemTypeName, recv);
  registerOrderedListSort(t, recv);
  registerListConstructors(t, withCapacity, withLen);
  // Only ByteList gets asString, which takes no operand and pushes the bytes as a string.
  if constexpr (std::is_same_v<C, ByteList>) {
    t->registerNativeMethod("asString", [](RunFrame* f, const TypeObjPair& p) {
      ByteList* b = receiverAs<ByteList>(p);
      f->ds().Push(Value::string(b->AsString()));
    });
  }
  closeRegistration(t, id);
}

template <class C>
void registerIntegralListType(ListTypeId id, MakeListFn withCapacity, MakeListFn withLen) {
  registerNumericListType<C>(id, "Int", withCapacity, withLen);
}
template <class C>
void registerRealListType(ListTypeId id, MakeListFn withCapacity, MakeListFn withLen) {
  registerNumericListType<C>(id, "Float", withCapacity, withLen);
}

void CreateRegisterStringKeyValueListType() {
  Type* t = newListType(ListTypeId::StringKeyValueList, classIdOf<StringKeyValueList>());
  t->parent = gProtoList;
  // Returns the concrete class because Get, Put, Has and AddFromAny are not part of ListOps, so a
  // ListReceiver would not do here.
  auto skv = [](const Value& v) -> StringKeyValueList* {
    if (auto* l = v.objectAs<StringKeyValueList>()) return l;
    raiseTypeMismatch("*StringKeyValueList", v);
  };
  // The reverse of the ordinary lists: the two position slots stay null and the get, put and has
  // slots for keys are filled. The common member set is not registered on this type.
  t->registerItemsData(
      "String", nullptr, nullptr,
      [skv](const Value& obj, const Value& key) { return Value::string(skv(obj)->Get(key)); },
      [skv](const Value& obj, const Value& key, const Value& v) { skv(obj)->Put(key, v); },
      [skv](const Value& obj, const Value& key) { return skv(obj)->Has(key); }, nullptr, nullptr, 0);
  t->registerNativeMethod("add", [skv](RunFrame* f, const TypeObjPair& p) {
    StringKeyValueList* l = skv(p.Obj);
    auto& ds = f->ds();
    // Checked before anything is popped, so a failed add leaves the stack.
    if (ds.Len() < 2) raise("StringKeyValueList.add: need value and name on DS");
    // The name is on top, so a caller pushes the value and then the name. The length check above
    // covers both pops.
    Value name = ds.Pop();
    Value value = ds.Pop();
    l->AddFromAny(name, value);
  });
  registerListConstructors(
      t, [](int64_t n) { return Value::object(NewStringKeyValueListWithCapacity(n)); },
      [](int64_t n) { return Value::object(NewStringKeyValueListWithLen(n)); });
  closeRegistration(t, ListTypeId::StringKeyValueList);
}

// Expands to two arguments separated by a comma, the capacity factory and then the length factory.
// WEXEL_CTORS(Int8) names NewInt8ListWithCapacity and NewInt8ListWithLen, filling the last two
// parameters of the register functions.
#define WEXEL_CTORS(NAME) \
  [](int64_t n) { return Value::object(New##NAME##ListWithCapacity(n)); }, \
      [](int64_t n) { return Value::object(New##NAME##ListWithLen(n)); }

}  // namespace

// The order matters because parents are read while a type is being created: ProtoList comes before
// the types that point to it, List before AtomicList, and StringList before AtomicStringList.
void registerListTypes() {
  CreateRegisterListProto();
  CreateRegisterListType();
  CreateRegisterStringListType();
  CreateRegisterAtomicAnyListType();
  CreateRegisterAtomicStringListType();
  registerIntegralListType<Int8List>(ListTypeId::Int8List, WEXEL_CTORS(Int8));
  registerIntegralListType<Int16List>(ListTypeId::Int16List, WEXEL_CTORS(Int16));
  registerIntegralListType<Int32List>(ListTypeId::Int32List, WEXEL_CTORS(Int32));
  registerIntegralListType<IntList>(ListTypeId::IntList, WEXEL_CTORS(Int));
  registerIntegralListType<ByteList>(ListTypeId::ByteList, WEXEL_CTORS(Byte));
  registerIntegralListType<Uint16List>(ListTypeId::Uint16List, WEXEL_CTORS(Uint16));
  registerIntegralListType<Uint32List>(ListTypeId::Uint32List, WEXEL_CTORS(Uint32));
  registerIntegralListType<UintList>(ListTypeId::UintList, WEXEL_CTORS(Uint));
  registerRealListType<Float32List>(ListTypeId::Float32List, WEXEL_CTORS(Float32));
  registerRealListType<FloatList>(ListTypeId::FloatList, WEXEL_CTORS(Float));
  CreateRegisterStringKeyValueListType();
}

#undef WEXEL_CTORS

}  // namespace wexel
