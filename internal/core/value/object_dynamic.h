// Record objects: named fields holding any values, kept in insertion order.
//
//   DynamicObject        the open record: writing a new name appends a field.
//                        The locals of a colon frame, a task's `pls`, record
//                        type definitions, dialog parameters, row prototypes.
//   StaticObject         fixed shape: names (and their order) come from a
//                        shared DynamicObject prototype; each instance holds
//                        only its own values, one per prototype field at the
//                        time it was made.
//   AtomicDynamicObject  a DynamicObject behind one mutex, for bags of values
//                        that several threads share (pip parameters).
//
// Dynamic and static objects take no lock: one thread uses an object at a
// time. The atomic object takes its mutex once per operation and never holds
// it while running anything that could take it again.
//
// Every read by a missing name raises "SFM.IndexOf: key %q not found"; a
// failed operation changes nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/sfm.h"

namespace wexel {

class PropertyMetadata;

class DynamicObject final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "DynamicObject";
  static inline Type* languageType = nullptr;  // set when "DynamicObject" registers
  static constexpr int64_t kInitialRoom = 4;

  using Fields = SFM<Value>;
  using Item = Fields::Item;

  explicit DynamicObject(int64_t room = kInitialRoom)
      : Object(classIdOf<DynamicObject>(), kCapTyped | kCapIterable), fields_(size_t(room < 0 ? 0 : room)) {}
  explicit DynamicObject(Fields fields)
      : Object(classIdOf<DynamicObject>(), kCapTyped | kCapIterable), fields_(std::move(fields)) {}

  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  int64_t Len() const noexcept { return fields_.Len(); }
  // Raises "SFM.IndexOf: key %q not found".
  const Value& Get(std::string_view name) const { return fields_.Get(name); }
  // Replaces in place, or appends at the end.
  void Set(std::string_view name, Value v) { fields_.Set(name, std::move(v)); }
  bool HasField(std::string_view name) const noexcept { return fields_.HasKey(name); }
  // The live entry; raises "SFM.ItemAt: index %d out of range for len %d".
  Item& ItemAt(int64_t i) { return fields_.ItemAt(i); }
  const Item& ItemAt(int64_t i) const { return fields_.ItemAt(i); }
  // Shallow copy in field order; raises "SFM.Add: empty name" when a field
  // has the empty name (a key store can make one).
  Ref<DynamicObject> Clone() const;
  Ref<StringList> GetPropertyNames() const;
  // Iterates a snapshot of the fields taken now.
  Ref<Iterator> GetIter() override;

  const Fields& fields() const noexcept { return fields_; }
  Fields& fields() noexcept { return fields_; }

 private:
  Fields fields_;
};

// An empty object with room for 4 fields.
Ref<DynamicObject> NewDynamicObject();

// The getter and setter of the property that stands for a DynamicObject's
// field of one name (what the record types' hook hands out). They are named
// types so that the interpreter can tell such a property from any other and
// read or write the field itself. Wrong receivers fail as any property does.
struct DynamicFieldGetter {
  std::string name;
  Value operator()(const Value& obj) const;
};
struct DynamicFieldSetter {
  std::string name;
  void operator()(const Value& obj, const Value& v) const;
};
// Whether pm is such a property with nothing around the field: no
// restriction bits and no value type to coerce a store through.
bool isPlainDynamicField(const PropertyMetadata* pm) noexcept;

class StaticObject final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "StaticObject";
  static inline Type* languageType = nullptr;  // set when "StaticObject" registers

  // Shares the prototype and copies its current values in field order.
  explicit StaticObject(Ref<DynamicObject> prototype);

  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  const Ref<DynamicObject>& GetPrototype() const noexcept { return prototype_; }
  int64_t Len() const noexcept { return int64_t(values_.size()); }
  // By the name's position in the prototype. A name the prototype lacks, or
  // one it gained after this object was made (no slot here), raises
  // "SFM.IndexOf: key %q not found".
  const Value& Get(std::string_view name) const { return values_[slotOf(name)]; }
  void Set(std::string_view name, Value v) { values_[slotOf(name)] = std::move(v); }
  // Answers from the prototype.
  bool HasField(std::string_view name) const noexcept { return prototype_->HasField(name); }
  Ref<StringList> GetPropertyNames() const { return prototype_->GetPropertyNames(); }
  Ref<Iterator> GetIter() override;

  // By position; the caller checks the range. The SQL row iterator writes
  // each row's values this way before handing the object out.
  std::vector<Value>& values() noexcept { return values_; }
  const std::vector<Value>& values() const noexcept { return values_; }

 private:
  size_t slotOf(std::string_view name) const;

  Ref<DynamicObject> prototype_;
  std::vector<Value> values_;
};

// Raises "NewStaticObject: nil prototype" for a null prototype.
Ref<StaticObject> NewStaticObject(const Ref<DynamicObject>& prototype);

class AtomicDynamicObject final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "AtomicDynamicObject";
  static inline Type* languageType = nullptr;  // set when "AtomicDynamicObject" registers

  AtomicDynamicObject()
      : Object(classIdOf<AtomicDynamicObject>(), kCapTyped | kCapIterable), obj_(NewDynamicObject()) {}

  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  // Each runs wholly under the mutex, with the DynamicObject's results and
  // failures; the lock is released on every way out.
  int64_t Len() const;
  Value Get(std::string_view name) const;
  bool HasField(std::string_view name) const;
  void Set(std::string_view name, Value v);
  // The entry's name and value as read under the lock.
  std::pair<std::string, Value> ItemAt(int64_t i) const;
  Ref<DynamicObject> Clone() const;
  Ref<StringList> GetPropertyNames() const;
  Ref<Iterator> GetIter() override;

 private:
  mutable std::mutex mu_;
  const Ref<DynamicObject> obj_;  // made with the object, never replaced
};

Ref<AtomicDynamicObject> NewAtomicDynamicObject();

// Iterators over a snapshot of name/value pairs. A fresh iterator stands
// before the first pair; GetNext past the end leaves the position on the
// last pair, whose KeyValue Current keeps giving.
class FieldSnapshotIterator : public Iterator {
 public:
  using Pairs = std::vector<std::pair<std::string, Value>>;

  bool GetNext() override;
  // A new KeyValue (name as String, value) per call. Before the first
  // successful GetNext raises "SFM.ItemAt: index %d out of range for len %d".
  Value Current() override;
  int64_t Len() const noexcept { return int64_t(items_.size()); }

 protected:
  FieldSnapshotIterator(uint32_t classId, Pairs items) : Iterator(classId, kCapIterator), items_(std::move(items)) {}

 private:
  Pairs items_;
  int64_t index_ = -1;
};

class DynamicObjectIterator final : public FieldSnapshotIterator {
 public:
  static constexpr const char* kHostName = "DynamicObjectIterator";
  explicit DynamicObjectIterator(Pairs items)
      : FieldSnapshotIterator(classIdOf<DynamicObjectIterator>(), std::move(items)) {}
};

class StaticObjectIterator final : public FieldSnapshotIterator {
 public:
  static constexpr const char* kHostName = "StaticObjectIterator";
  explicit StaticObjectIterator(Pairs items)
      : FieldSnapshotIterator(classIdOf<StaticObjectIterator>(), std::move(items)) {}
};

// ---- language side (object_types.cpp)

// Registers ProtoMap and KeyValue when nobody has yet, then DynamicObject,
// StaticObject and AtomicDynamicObject in that order.
void registerObjectTypes();
// The maker of frame locals and task local storage: an empty DynamicObject
// with room for `room` fields (the core's hook CoreHooks::localsMaker).
Value makeLocalsRecord(int64_t room);

}  // namespace wexel
