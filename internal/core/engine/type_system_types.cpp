/*
 * Makes types and their member records visible to scripts as language values. Each type is built
 * the same way: opened with NewRegisteringType, given its members, closed with
 * RegisterCurrentType, then stored in a global or static pointer. Property getters receive the
 * object as a Value and check its class again, while native methods take the receiver from the
 * TypeObjPair and exchange operands and results over the RunFrame's data stack. Lookups that may
 * find nothing leave a flag or a count on top, so a script tests that first. The opcode body near
 * the end turns a sub-code back into a Type and pushes it.
 */
#include "internal/core/engine/type_system_types.h"

#include <string>
#include <string_view>

#include "internal/core/collections/list.h"
#include "internal/core/engine/cast_words.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The value is handed back unchanged, so this is a pure check despite the coerce in its name.
// `who` is the language name put in front of the message, which lets "Type" and "ProtoType" share
// the one function.
Value checkCoerceTypeValue(const char* who, const Value& v) {
  if (v.objectAs<Type>()) return v;
  raisef("%s.checkCoerceType: expected *Type, got %T", who, v);
}

// A live member table of a type as a language value: iterating it walks the
// table itself (entries added later are reached), one KeyValue of member
// name and metadata per entry. The table belongs to an immortal type and is
// never freed, so the plain pointer stays valid.
template <class V>
class MemberTableValue final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "SFM";
  explicit MemberTableValue(const SFM<V>* m) : Object(classIdOf<MemberTableValue>(), kCapIterable), m_(m) {}
  Ref<Iterator> GetIter() override { return SFMGetIter(m_); }
  Iterable* asIterable() noexcept override { return this; }

 private:
  const SFM<V>* m_;
};

// ---------------------------------------------------------------- helpers

Stack<Value>& ds(RunFrame* f) { return f->ds(); }

// The flag goes on last, so the script pops it first and learns whether a value lies beneath it.
void pushFound(RunFrame* f, Value v) {
  ds(f).Push(std::move(v));
  ds(f).Push(Value::boolean(true));
}
// Nothing lies under this false: the found and not-found cases differ in stack depth, and a script
// must not pop a value after false.
void pushNotFound(RunFrame* f) { ds(f).Push(Value::boolean(false)); }

// Pushes obj and true when obj is set, false alone otherwise.
void pushOptional(RunFrame* f, Object* obj) {
  if (obj) pushFound(f, Value::object(obj));
  else pushNotFound(f);
}

// ( -- table n | 0 ): the live table and its entry count, or the Int 0.
template <class V>
void pushMemberTable(RunFrame* f, const SFM<V>* m) {
  // A missing table and an empty one look the same to the script: a single 0 with no table beneath
  // it.
  if (!m || m->Len() == 0) {
    ds(f).Push(Value::integer(0));
    return;
  }
  // The count is a snapshot while the table value is live. If a table of 3 entries gains one after
  // this push, the stack still says 3 but an iteration reaches 4.
  int64_t n = m->Len();
  ds(f).Push(Value::object(makeRef<MemberTableValue<V>>(m)));
  ds(f).Push(Value::integer(n));
}

// The member-name operand: popped from the data stack, a String.
std::string popName(RunFrame* f) {
  // The popped Value is a temporary that ends with this statement, so the text is copied out
  // rather than returned as a view into it.
  return std::string(popString(ds(f)).asString());
}

// Borrows the host record inside obj; the caller gets a plain pointer and no ownership. A value of
// another class raises, with the expected class shown as "*" plus T's kHostName, so the result is
// never null.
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
PropertySetFn docSetter() {
  // The lambda captures nothing; T is fixed at compile time, so one template serves the three
  // record types. The text is copied, so the record does not depend on v afterwards.
  return [](const Value& obj, const Value& v) {
    objectAsRecord<T>(obj)->SetDoc(std::string(checkString(v)));
  };
}
template <class T>
PropertyGetFn docGetter() {
  return [](const Value& obj) { return Value::string(objectAsRecord<T>(obj)->Doc()); };
}

// ---------------------------------------------------------------- members of "Type"

// Own member of that name, for documentation: "__items" names the item
// accessors; otherwise the four own tables in order; ancestors never.
Object* memberForDoc(const Type* t, std::string_view name) {
  // Tested before the tables, so a member that was itself called "__items" could not be reached
  // here. The result is null for a type without item accessors.
  if (name == "__items") return t->itemsMetadata;
  // A generic lambda because the four tables may hold different record classes; the declared
  // return type brings them to the common Object pointer.
  auto own = [name](auto* table) -> Object* {
    if (!table) return nullptr;
    int64_t i = table->find(name);
    return i < 0 ? nullptr : table->ItemAt(i).Value;
  };
  // The first hit wins: a name that is both an instance method and a class property yields the
  // method's record.
  if (Object* o = own(t->propertyMetadata)) return o;
  if (Object* o = own(t->methodMetadata)) return o;
  if (Object* o = own(t->classPropertyMetadata)) return o;
  return own(t->classMethodMetadata);
}

void registerTypeMembers(Type* t) {
  // Registered with a getter alone, so scripts can read the name but not assign it.
  t->registerProperty("name", "String", [](const Value& obj) {
    return Value::string(objectAsRecord<Type>(obj)->Name());
  });

  // This method and the next three differ only in the table they read. A type with 2 entries in
  // the table leaves the table and 2; a type with none leaves just 0.
  t->registerNativeMethod("tryGetPropertyMetadata", [](RunFrame* f, const TypeObjPair& p) {
    pushMemberTable(f, receiverAs<Type>(p)->propertyMetadata);
  });
  t->registerNativeMethod("tryGetMethodMetadata", [](RunFrame* f, const TypeObjPair& p) {
    pushMemberTable(f, receiverAs<Type>(p)->methodMetadata);
  });
  t->registerNativeMethod("tryGetClassPropertyMetadata", [](RunFrame* f, const TypeObjPair& p) {
    pushMemberTable(f, receiverAs<Type>(p)->classPropertyMetadata);
  });
  t->registerNativeMethod("tryGetClassMethodMetadata", [](RunFrame* f, const TypeObjPair& p) {
    pushMemberTable(f, receiverAs<Type>(p)->classMethodMetadata);
  });
  // Item accessors are one record, not a table, so the answer is a record and a flag instead of a
  // table and a count.
  t->registerNativeMethod("tryGetItemsMetadata", [](RunFrame* f, const TypeObjPair& p) {
    pushOptional(f, receiverAs<Type>(p)->itemsMetadata);
  });

  // ( name -- record true | false ). This lookup and the next three go through the type's own Get
  // functions instead of searching the tables directly as memberForDoc does.
  t->registerNativeMethod("getProperty", [](RunFrame* f, const TypeObjPair& p) {
    Type* self = receiverAs<Type>(p);
    pushOptional(f, self->GetPropertyMetadata(popName(f)));
  });
  t->registerNativeMethod("getMethod", [](RunFrame* f, const TypeObjPair& p) {
    Type* self = receiverAs<Type>(p);
    pushOptional(f, self->GetMethodMetadata(popName(f)));
  });
  t->registerNativeMethod("getClassProperty", [](RunFrame* f, const TypeObjPair& p) {
    Type* self = receiverAs<Type>(p);
    pushOptional(f, self->GetClassPropertyMetadata(popName(f)));
  });
  t->registerNativeMethod("getClassMethod", [](RunFrame* f, const TypeObjPair& p) {
    Type* self = receiverAs<Type>(p);
    pushOptional(f, self->GetClassMethodMetadata(popName(f)));
  });

  t->registerNativeMethod("tryGetMixinTypes", [](RunFrame* f, const TypeObjPair& p) {
    const std::vector<Type*>& mixins = receiverAs<Type>(p)->GetMixinTypes();
    // No mixins means false, so a script is never handed an empty list.
    if (mixins.empty()) return pushNotFound(f);
    // A fresh list is filled on each call, so changes a script makes to it do not reach the type's
    // own vector. The elements are the same Type objects.
    Ref<AnyList> l = NewAnyListWithCapacity(int64_t(mixins.size()));
    for (Type* m : mixins) l->Append(typeValue(m));
    pushFound(f, Value::object(l));
  });
  t->registerNativeMethod("getParentType", [](RunFrame* f, const TypeObjPair& p) {
    pushOptional(f, receiverAs<Type>(p)->GetParent());
  });
  // The record pushed is the one the type holds, so assigning its `doc` property changes the
  // type's documentation.
  t->registerNativeMethod("getMemberForDoc", [](RunFrame* f, const TypeObjPair& p) {
    Type* self = receiverAs<Type>(p);
    pushOptional(f, memberForDoc(self, popName(f)));
  });
  t->registerNativeMethod("getClearLastComment", [](RunFrame* f, const TypeObjPair& p) {
    // The comment comes from the parser, not from the type; the receiver is fetched only for its
    // check and the result is dropped.
    receiverAs<Type>(p);
    // A run environment without a parser has read no comment.
    Parser* parser = f->rp->SourceParser;
    // One String is pushed in either case, without a flag; lacking a parser, it is empty.
    ds(f).Push(Value::string(parser ? parser->GetClearLastComment() : std::string()));
  });
}

// ---------------------------------------------------------------- metadata members

void registerPropertyMetadataMembers(Type* t) {
  using PM = PropertyMetadata;
  t->registerProperty("name", "String",
                      [](const Value& obj) { return Value::string(objectAsRecord<PM>(obj)->PropertyName()); });
  t->registerProperty("type", "Type", [](const Value& obj) { return typeValue(objectAsRecord<PM>(obj)->type); });
  t->registerProperty("hasGet", "Bool",
                      [](const Value& obj) { return Value::boolean(objectAsRecord<PM>(obj)->HasGet()); });
  t->registerProperty("hasSet", "Bool",
                      [](const Value& obj) { return Value::boolean(objectAsRecord<PM>(obj)->HasSet()); });
  // The one writable property of this type; the others are registered without a setter.
  t->registerProperty("doc", "String", docGetter<PM>(), docSetter<PM>());
  t->registerNativeMethod("tryGetMixinType", [](RunFrame* f, const TypeObjPair& p) {
    pushOptional(f, receiverAs<PM>(p)->MixinType());
  });
}

void registerMethodMetadataMembers(Type* t) {
  using MM = MethodMetadata;
  t->registerProperty("name", "String",
                      [](const Value& obj) { return Value::string(objectAsRecord<MM>(obj)->Name()); });
  t->registerProperty("isWexelMethod", "Bool",
                      [](const Value& obj) { return Value::boolean(objectAsRecord<MM>(obj)->IsWexelMethod()); });
  t->registerProperty("doc", "String", docGetter<MM>(), docSetter<MM>());
  t->registerNativeMethod("tryGetMixinType", [](RunFrame* f, const TypeObjPair& p) {
    pushOptional(f, receiverAs<MM>(p)->MixinType());
  });
}

void registerItemsMetadataMembers(Type* t) {
  using IM = ItemsMetadata;
  t->registerProperty("itemType", "Type",
                      [](const Value& obj) { return typeValue(objectAsRecord<IM>(obj)->itemType); });
  // `test` is a plain function pointer, which the captureless lambdas below convert to. The getter
  // keeps its own copy, so it does not depend on this local helper once registration is over.
  auto has = [t](const char* name, bool (*test)(const IM*)) {
    t->registerProperty(name, "Bool", [test](const Value& obj) { return Value::boolean(test(objectAsRecord<IM>(obj))); });
  };
  has("hasGetByOrdinal", [](const IM* im) { return bool(im->getByOrdinal); });
  has("hasSetByOrdinal", [](const IM* im) { return bool(im->setByOrdinal); });
  has("hasGetByKey", [](const IM* im) { return bool(im->getByKey); });
  has("hasSetByKey", [](const IM* im) { return bool(im->setByKey); });
  // Tells whether the accessor is set; it does not run it on a key.
  has("hasByKey", [](const IM* im) { return bool(im->hasByKey); });
  has("hasGetByIndices", [](const IM* im) { return bool(im->getByMultiIndex); });
  has("hasSetByIndices", [](const IM* im) { return bool(im->setByMultiIndex); });
  t->registerProperty("multiIndexArity", "Int",
                      [](const Value& obj) { return Value::integer(objectAsRecord<IM>(obj)->multiIndexArity); });
  t->registerProperty("doc", "String", docGetter<IM>(), docSetter<IM>());
}

// ---------------------------------------------------------------- type words

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

// _push-type ( -- type ): the sub-code encodes a position: above 32 bits a
// module id and (low 32 bits minus that id) a type index in the module's
// context; a smaller value is a type index in the executing context.
void opPushType(Activation& a) {
  int64_t enc = a.frame.subCode;
  // The shift is unsigned so that a sign bit stays part of the module id. For module 3 and type
  // index 5 the sub-code is (3 << 32) | 8: mid is 3, the low half is 8, and 8 - 3 gives index 5
  // again.
  uint64_t mid = uint64_t(enc) >> 32;
  DictionaryContext* dc = a.execDC;
  int64_t idx = int64_t(uint64_t(enc) & 0xFFFFFFFFull);
  if (mid != 0) {
    dc = Modules::Get().DCForModule(a.task, int64_t(mid));
    idx -= int64_t(mid);
  }
  // Covers both routes: a module for which no context came back, and a context that has no
  // registrar.
  if (!dc || !dc->tr()) raise("pushType: nil DictionaryContext or TypeRegistrar");
  Type* t = dc->tr()->GetByTypeIdx(idx);
  if (!t) raisef("pushType: unknown VirtTypeIdx %d (module idx %d)", enc, idx);
  a.rp->DataStack.Push(Value::object(t));
}

void installTypeSystemOpHandlers() {
  installCastOpHandlers();
}

// "Type" comes first; PropertyMetadata and ItemsMetadata name it as the type of their own
// properties.
void registerTypeSystemTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* t = NewRegisteringType("Type", nullZero, [](const Value& v) { return checkCoerceTypeValue("Type", v); });
  registerTypeMembers(t);
  reg->RegisterCurrentType(t);
  // Set only after the type is closed, when its members are all attached.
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

void registerProtoType() {
  // The zero-value lambda spells out its return type because its body only raises and would
  // otherwise be deduced as void.
  Type* t = NewRegisteringType(
      "ProtoType", []() -> Value { raise("ProtoType: no zero value"); },
      [](const Value& v) { return checkCoerceTypeValue("ProtoType", v); });
  // A value whose type offers no iteration of its own answers the protocol
  // with false.
  t->registerNativeMethod("_tryGetIter",
                          [](RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::boolean(false)); });
  // Code that follows `parent` must stop when a type is its own parent; a test for null alone
  // would loop here forever.
  t->parent = t;  // the root: every upward walk ends here
  GetTypeRegistrar()->RegisterCurrentType(t);
  gProtoType = t;
}

}  // namespace wexel
