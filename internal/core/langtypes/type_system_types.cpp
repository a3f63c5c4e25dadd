/*
 * Gives scripts their view of types and member records, as native methods and properties on four
 * registered types. A native method finds its receiver in the TypeObjPair, pops operands from the
 * data stack of the run frame and pushes its results there, while a property getter is a plain
 * function from one Value to another. Lookups that can miss share the push helpers, so a script
 * always finds the flag or count on top. The registration function at the end attaches the members
 * to each new type, hands the type to the registrar and then stores its pointer for the C++ side.
 */
#include "internal/core/langtypes/type_system_types.h"

#include <string>
#include <string_view>

#include "internal/core/collections/list.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// A live member table of a type as a language value: iterating it walks the
// table itself (entries added later are reached), one KeyValue of member
// name and metadata per entry. The table belongs to an immortal type and is
// never freed, so the plain pointer stays valid.
template <class V>
class MemberTableValue final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "SFM";
  explicit MemberTableValue(const SFM<V>* m) : Object(classIdOf<MemberTableValue>(), kCapIterable), m_(m) {}
  // The iterator is given the table and not this wrapper, so it does not need the wrapper to stay
  // alive.
  Ref<Iterator> GetIter() override { return SFMGetIter(m_); }
  Iterable* asIterable() noexcept override { return this; }

 private:
  // Borrowed and never null: pushMemberTable, which makes these values, returns early when a type
  // has no table.
  const SFM<V>* m_;
};

// ---------------------------------------------------------------- helpers

Stack<Value>& ds(RunFrame* f) { return f->ds(); }

// The value goes first so that the flag ends on top. A script takes the flag, and only when it is
// true is there a value below to take.
void pushFound(RunFrame* f, Value v) {
  ds(f).Push(std::move(v));
  ds(f).Push(Value::boolean(true));
}
// Pushes one item where pushFound pushes two, so the stack depth after a lookup depends on the
// flag.
void pushNotFound(RunFrame* f) { ds(f).Push(Value::boolean(false)); }

// Pushes obj and true when obj is set, false alone otherwise.
void pushOptional(RunFrame* f, Object* obj) {
  // A null pointer is the lookups' way to say "not found", so callers pass a lookup result
  // straight in without testing it.
  if (obj) pushFound(f, Value::object(obj));
  else pushNotFound(f);
}

// ( -- table n | 0 ): the live table and its entry count, or the Int 0.
template <class V>
void pushMemberTable(RunFrame* f, const SFM<V>* m) {
  // A missing table and an empty one look the same to a script. The count doubles as the found
  // flag: a type with three own methods yields the table with 3 on top, one with none yields a
  // lone 0 and no table under it.
  if (!m || m->Len() == 0) {
    ds(f).Push(Value::integer(0));
    return;
  }
  // The count is fixed here while the table stays live, so a later iteration can meet more than n
  // entries if members were added in between.
  int64_t n = m->Len();
  ds(f).Push(Value::object(makeRef<MemberTableValue<V>>(m)));
  ds(f).Push(Value::integer(n));
}

// The member-name operand: popped from the data stack, a String.
std::string popName(RunFrame* f) {
  // The text is copied because the popped value is a temporary that ends with this statement, and
  // the name must outlive it for the lookup.
  return std::string(popString(ds(f)).asString());
}

// Property accessors receive a bare Value and no TypeObjPair, so they check the receiver here. A
// value of another kind raises a type mismatch, which lets callers use the result without a null
// test.
template <class T>
T* objectAsRecord(const Value& obj) {
  T* r = obj.objectAs<T>();
  if (!r) raiseTypeMismatch("*" + std::string(T::kHostName), obj);
  return r;
}

Value typeValue(Type* t) { return Value::object(t); }

// The doc store of every metadata type: the value arrives already checked by
// the String type of the property.
template <class T>
void docSet(const Value& obj, const Value& v) {
  // Receiver and text are both checked before the waiting docs or the record are touched, so a
  // refused store changes nothing.
  T* record = objectAsRecord<T>(obj);
  std::string text(checkString(v));
  docSetWhileWaiting(record);  // the library's waiting docs must not replace this one later
  record->SetDoc(std::move(text));
}
template <class T>
Value docGet(const Value& obj) {
  // Waiting library docs are attached on demand. This has to run before Doc() is read, or the text
  // could lack a doc that is still waiting.
  attachDeferredDocs();
  return Value::string(objectAsRecord<T>(obj)->Doc());
}

// ---------------------------------------------------------------- members of "Type"

Value typeName(const Value& obj) { return Value::string(objectAsRecord<Type>(obj)->Name()); }

// ( -- table n | 0 ) each: one of the type's own member tables.
void nativeTryGetPropertyMetadata(RunFrame* f, const TypeObjPair& p) {
  pushMemberTable(f, receiverAs<Type>(p)->propertyMetadata);
}
void nativeTryGetMethodMetadata(RunFrame* f, const TypeObjPair& p) {
  pushMemberTable(f, receiverAs<Type>(p)->methodMetadata);
}
void nativeTryGetClassPropertyMetadata(RunFrame* f, const TypeObjPair& p) {
  pushMemberTable(f, receiverAs<Type>(p)->classPropertyMetadata);
}
void nativeTryGetClassMethodMetadata(RunFrame* f, const TypeObjPair& p) {
  pushMemberTable(f, receiverAs<Type>(p)->classMethodMetadata);
}
// ( -- items true | false )
void nativeTryGetItemsMetadata(RunFrame* f, const TypeObjPair& p) {
  // A type has a single items record and not a table of them, hence the flag form here where the
  // four methods above give a count.
  pushOptional(f, receiverAs<Type>(p)->itemsMetadata);
}

// ( name -- record true | false ) each, the type's ancestors included.
void nativeGetProperty(RunFrame* f, const TypeObjPair& p) {
  // A type with a field hook, such as DynamicObject, can answer true for a name nobody registered,
  // because the hook makes a record for any name that is not a method. Those records sit in the
  // hook's own cache, not in the table that tryGetPropertyMetadata hands out.
  Type* self = receiverAs<Type>(p);
  pushOptional(f, self->GetPropertyMetadata(popName(f)));
}
void nativeGetMethod(RunFrame* f, const TypeObjPair& p) {
  Type* self = receiverAs<Type>(p);
  pushOptional(f, self->GetMethodMetadata(popName(f)));
}
void nativeGetClassProperty(RunFrame* f, const TypeObjPair& p) {
  Type* self = receiverAs<Type>(p);
  pushOptional(f, self->GetClassPropertyMetadata(popName(f)));
}
void nativeGetClassMethod(RunFrame* f, const TypeObjPair& p) {
  Type* self = receiverAs<Type>(p);
  pushOptional(f, self->GetClassMethodMetadata(popName(f)));
}

// ( -- list true | false )
void nativeTryGetMixinTypes(RunFrame* f, const TypeObjPair& p) {
  const std::vector<Type*>& mixins = receiverAs<Type>(p)->GetMixinTypes();
  // No mixins is reported as a miss, so a script that gets a list can rely on at least one
  // element.
  if (mixins.empty()) return pushNotFound(f);
  // The list is a fresh copy in mixin order, so a script that changes it leaves the type's own
  // mixins as they were.
  Ref<AnyList> l = NewAnyListWithCapacity(int64_t(mixins.size()));
  for (Type* m : mixins) l->Append(typeValue(m));
  pushFound(f, Value::object(l));
}

// ( -- parent true | false )
void nativeGetParentType(RunFrame* f, const TypeObjPair& p) { pushOptional(f, receiverAs<Type>(p)->GetParent()); }

// ( name -- member true | false )
void nativeGetMemberForDoc(RunFrame* f, const TypeObjPair& p) {
  Type* self = receiverAs<Type>(p);
  pushOptional(f, memberForDoc(self, popName(f)));
}

// ( -- comment )
void nativeGetClearLastComment(RunFrame* f, const TypeObjPair& p) {
  // Called for the receiver check alone; the comment text belongs to the parser of the run and not
  // to this type.
  receiverAs<Type>(p);
  // A run environment without a parser has read no comment.
  Parser* parser = f->rp->SourceParser;
  // A string is pushed in both cases, empty without a parser, so the stack effect does not vary.
  ds(f).Push(Value::string(parser ? parser->GetClearLastComment() : std::string()));
}

// The strings are the names scripts call. Changing one breaks scripts, while the C++ function
// names are free to change.
constexpr NativeMember kTypeMethods[] = {
    {"tryGetPropertyMetadata", nativeTryGetPropertyMetadata},
    {"tryGetMethodMetadata", nativeTryGetMethodMetadata},
    {"tryGetClassPropertyMetadata", nativeTryGetClassPropertyMetadata},
    {"tryGetClassMethodMetadata", nativeTryGetClassMethodMetadata},
    {"tryGetItemsMetadata", nativeTryGetItemsMetadata},
    {"getProperty", nativeGetProperty},
    {"getMethod", nativeGetMethod},
    {"getClassProperty", nativeGetClassProperty},
    {"getClassMethod", nativeGetClassMethod},
    {"tryGetMixinTypes", nativeTryGetMixinTypes},
    {"getParentType", nativeGetParentType},
    {"getMemberForDoc", nativeGetMemberForDoc},
    {"getClearLastComment", nativeGetClearLastComment},
};

void registerTypeMembers(Type* t) {
  // Passed without a setter, like the other descriptive properties below; in this group of types
  // doc is the one property that comes with a store function.
  t->registerProperty("name", "String", typeName);
  t->registerNativeMethods(kTypeMethods);
}

// ---------------------------------------------------------------- metadata members

// ( -- mixin true | false ): the mixin that added the member, if one did.
template <class T>
void nativeTryGetMixinType(RunFrame* f, const TypeObjPair& p) {
  pushOptional(f, receiverAs<T>(p)->MixinType());
}

using PM = PropertyMetadata;
using MM = MethodMetadata;
using IM = ItemsMetadata;

Value propertyName(const Value& obj) { return Value::string(objectAsRecord<PM>(obj)->PropertyName()); }
Value propertyType(const Value& obj) { return typeValue(objectAsRecord<PM>(obj)->type); }
Value propertyHasGet(const Value& obj) { return Value::boolean(objectAsRecord<PM>(obj)->HasGet()); }
Value propertyHasSet(const Value& obj) { return Value::boolean(objectAsRecord<PM>(obj)->HasSet()); }

constexpr NativeMember kPropertyMetadataMethods[] = {
    {"tryGetMixinType", nativeTryGetMixinType<PM>},
};

void registerPropertyMetadataMembers(Type* t) {
  t->registerProperty("name", "String", propertyName);
  t->registerProperty("type", "Type", propertyType);
  t->registerProperty("hasGet", "Bool", propertyHasGet);
  t->registerProperty("hasSet", "Bool", propertyHasSet);
  t->registerProperty("doc", "String", docGet<PM>, docSet<PM>);
  t->registerNativeMethods(kPropertyMetadataMethods);
}

Value methodName(const Value& obj) { return Value::string(objectAsRecord<MM>(obj)->Name()); }
Value methodIsWexelMethod(const Value& obj) { return Value::boolean(objectAsRecord<MM>(obj)->IsWexelMethod()); }

constexpr NativeMember kMethodMetadataMethods[] = {
    {"tryGetMixinType", nativeTryGetMixinType<MM>},
};

void registerMethodMetadataMembers(Type* t) {
  t->registerProperty("name", "String", methodName);
  t->registerProperty("isWexelMethod", "Bool", methodIsWexelMethod);
  t->registerProperty("doc", "String", docGet<MM>, docSet<MM>);
  t->registerNativeMethods(kMethodMetadataMethods);
}

Value itemsItemType(const Value& obj) { return typeValue(objectAsRecord<IM>(obj)->itemType); }
Value itemsMultiIndexArity(const Value& obj) { return Value::integer(objectAsRecord<IM>(obj)->multiIndexArity); }

// Whether the record has the accessor Field: one Bool property per accessor.
template <auto Field>
Value itemsHas(const Value& obj) {
  // The member pointer is a template argument, so each accessor gets its own plain function with
  // nothing captured. AtomicDynamicObject, for example, registers nullptr for both ordinal
  // accessors and functions for the keyed ones, so hasGetByOrdinal gives false and hasGetByKey
  // true.
  return Value::boolean(bool(objectAsRecord<IM>(obj)->*Field));
}

void registerItemsMetadataMembers(Type* t) {
  t->registerProperty("itemType", "Type", itemsItemType);
  t->registerProperty("hasGetByOrdinal", "Bool", itemsHas<&IM::getByOrdinal>);
  t->registerProperty("hasSetByOrdinal", "Bool", itemsHas<&IM::setByOrdinal>);
  t->registerProperty("hasGetByKey", "Bool", itemsHas<&IM::getByKey>);
  t->registerProperty("hasSetByKey", "Bool", itemsHas<&IM::setByKey>);
  // Tells whether the type offers a key test at all, not whether some key is present. The accessor
  // itself is called hasByKey, so the property name gains no second "has".
  t->registerProperty("hasByKey", "Bool", itemsHas<&IM::hasByKey>);
  // Scripts see "Indices" where the C++ fields say "MultiIndex"; the two names mean the same
  // accessor.
  t->registerProperty("hasGetByIndices", "Bool", itemsHas<&IM::getByMultiIndex>);
  t->registerProperty("hasSetByIndices", "Bool", itemsHas<&IM::setByMultiIndex>);
  t->registerProperty("multiIndexArity", "Int", itemsMultiIndexArity);
  t->registerProperty("doc", "String", docGet<IM>, docSet<IM>);
}

// ---------------------------------------------------------------- type words

}  // namespace

void registerTypeSystemTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  // Type values go through their own check function with the expected name bound in, while the
  // three record types below use the generic pointer check.
  Type* t = NewRegisteringType("Type", nullZero, [](const Value& v) { return checkCoerceTypeValue("Type", v); });
  registerTypeMembers(t);
  // Members are attached before this call in all four blocks, so the registrar receives a type
  // that already has them. "Type" comes first, and the property and items records below name it as
  // the type of one of their properties.
  reg->RegisterCurrentType(t);
  // Held in a global, where the record classes keep theirs in a static member.
  gTypeLanguageType = t;

  Type* pm = NewRegisteringType("PropertyMetadata", nullZero,
                                MakePointerTypeCheckCoerce<PropertyMetadata>("PropertyMetadata"));
  registerPropertyMetadataMembers(pm);
  reg->RegisterCurrentType(pm);
  PropertyMetadata::languageType = pm;

  Type* im = NewRegisteringType("ItemsMetadata", nullZero, MakePointerTypeCheckCoerce<ItemsMetadata>("ItemsMetadata"));
  registerItemsMetadataMembers(im);
  reg->RegisterCurrentType(im);
  ItemsMetadata::languageType = im;

  Type* mm =
      NewRegisteringType("MethodMetadata", nullZero, MakePointerTypeCheckCoerce<MethodMetadata>("MethodMetadata"));
  registerMethodMetadataMembers(mm);
  reg->RegisterCurrentType(mm);
  MethodMetadata::languageType = mm;
}

}  // namespace wexel
