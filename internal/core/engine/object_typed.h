// Typed objects and record types.
//
// A script defines a record type from a definition record (a DynamicObject
// naming the type, its typed fields, optional constants and an optional base
// type). The new type lives in the registrar and dictionary of the context
// the task works in; its instances are `TypedObject`s: one fixed array of
// field values, one slot per own property of the type, where every store by
// property or item passes the field type's check-coerce.
//
// Ancestry of a record type: the record type, "TypedObject",
// "ProtoTypedObject", "ProtoMap". Record types are local types, so colon
// words can be attached to them as methods (`Point#sum`).
//
// Instances take no lock: one thread uses an instance at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class DynamicObject;
class DictionaryContext;
struct RunFrame;

class TypedObject final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "TypedObject";
  static inline Type* languageType = nullptr;       // "TypedObject", set when it registers
  static inline Type* protoLanguageType = nullptr;  // "ProtoTypedObject"

  TypedObject(Type* typ, std::vector<Value> fields)
      : Object(classIdOf<TypedObject>(), kCapTyped | kCapIterable), typ_(typ), fields_(std::move(fields)) {}

  // The record type, fixed for the instance's life.
  Type* WexelType() const override { return typ_; }
  // The same, without the virtual call (the class is final).
  Type* recordType() const noexcept { return typ_; }
  Iterable* asIterable() noexcept override { return this; }

  int64_t Len() const noexcept { return int64_t(fields_.size()); }
  // Direct access by position, no check-coerce; an index outside the field
  // array raises the index fault.
  const Value& GetFieldByOrdinal(int64_t i) const;
  void SetFieldByOrdinal(int64_t i, Value v);
  // Through the property of that name on the instance's type (getter, or
  // setter with its check-coerce). Raise "TypedObject @{}: unknown name %q"
  // and "TypedObject !{}: unknown name %q". May run host code.
  Value GetFieldByName(std::string_view name) const;
  void SetFieldByName(std::string_view name, const Value& v);
  // The own property names of the type in order ("base" included).
  Ref<StringList> GetPropertyNames() const;
  // A live walk: one KeyValue (name, current value) per field.
  Ref<Iterator> GetIter() override;

  std::vector<Value>& fields() noexcept { return fields_; }
  const std::vector<Value>& fields() const noexcept { return fields_; }

 private:
  Type* typ_;
  std::vector<Value> fields_;
};

class TypedObjectIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "TypedObjectIterator";
  explicit TypedObjectIterator(Ref<TypedObject> obj) : Iterator(classIdOf<TypedObjectIterator>(), kCapIterator), obj_(std::move(obj)) {}

  bool GetNext() override;
  // A new KeyValue; raises the index fault before the first GetNext.
  Value Current() override;

 private:
  Ref<TypedObject> obj_;
  int64_t index_ = -1;
};

class PropertyMetadata;

// Whether pm is the property of a record field; if so, its position and the
// field type whose check-coerce the field's setter applies.
bool recordFieldOf(const PropertyMetadata* pm, int64_t& index, const Type*& fieldType) noexcept;

// A fresh definition: "name" "", "fields" and "constants" empty objects.
Ref<DynamicObject> NewTypeDef();

// Makes, registers and names a record type (its type word goes into the
// context's dictionary). Every refusal is raised; a refused definition
// leaves no type registered, no word added and no pending by-name reference.
Type* CreateTypeFromDef(DictionaryContext* dc, DynamicObject* def);
// The two steps of CreateTypeFromDef that add the field properties and the
// constants (class properties). Raise their refusals.
void CreateProperties(Type* t, DynamicObject* fields);
void CreateConstants(Type* t, DynamicObject* constants);

// An instance with every field at its type's zero value (raises that type's
// zero-value failure).
Ref<TypedObject> MakeNewTypedObject(Type* t);
// Gives the instance its base object when its type has a base type: the base
// type's `_newWithDelegate` runs to completion with the instance as
// delegate, and its result is stored in field "base". May run script code.
void FinishNewTypedObject(RunFrame* frame, TypedObject* obj);

// Registers "ProtoTypedObject" (parent "ProtoMap", bound later) and
// "TypedObject" on the global registrar, in this order.
void registerTypedObjectTypes();

}  // namespace wexel
