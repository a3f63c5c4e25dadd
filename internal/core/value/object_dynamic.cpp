/*
 * Implements three kinds of record and the snapshot iterators that walk them. A StaticObject finds
 * a name's position in its shared prototype and uses it as an index into its own values, so the
 * prototype's field order must stay put while instances exist. The atomic record forwards to an
 * inner DynamicObject under its mutex. Iteration copies the name/value pairs first, then hands
 * them to an iterator that yields KeyValue objects.
 */
#include "internal/core/value/object_dynamic.h"

#include "internal/core/value/error.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/type.h"

namespace wexel {

namespace {

// Copies names and values in field order, so the iterator walks its own data and later writes to
// the record cannot disturb it.
FieldSnapshotIterator::Pairs snapshotOf(const DynamicObject::Fields& f) {
  FieldSnapshotIterator::Pairs out;
  out.reserve(f.items().size());
  for (const auto& it : f.items()) out.emplace_back(it.Name, it.Value);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- DynamicObject

Ref<DynamicObject> DynamicObject::Clone() const {
  Fields copy(size_t(fields_.Len()));
  for (const Item& it : fields_.items()) copy.Add(it.Name, it.Value);
  return makeRef<DynamicObject>(std::move(copy));
}

Ref<StringList> DynamicObject::GetPropertyNames() const {
  Ref<StringList> names = NewStringListWithCapacity(fields_.Len());
  auto& v = names->items();
  for (const Item& it : fields_.items()) v.push_back(it.Name);
  return names;
}

Ref<Iterator> DynamicObject::GetIter() { return makeRef<DynamicObjectIterator>(snapshotOf(fields_)); }

Ref<DynamicObject> NewDynamicObject() { return makeRef<DynamicObject>(DynamicObject::kInitialRoom); }

Value DynamicFieldGetter::operator()(const Value& obj) const {
  return receiverAs<DynamicObject>(TypeObjPair{obj, nullptr})->Get(name);
}

// Set appends when the receiver lacks the name, so a store through this property can create the
// field.
void DynamicFieldSetter::operator()(const Value& obj, const Value& v) const {
  receiverAs<DynamicObject>(TypeObjPair{obj, nullptr})->Set(name, v);
}

// The target tests match the two functors by exact type, so a property with another getter or
// setter, or with none, answers false, as a null pm does.
bool isPlainDynamicField(const PropertyMetadata* pm) noexcept {
  return pm && pm->restrict == 0 && pm->setRestrict == 0 && !pm->type && pm->get.target<DynamicFieldGetter>() &&
         pm->set.target<DynamicFieldSetter>();
}

// ---------------------------------------------------------------- StaticObject

StaticObject::StaticObject(Ref<DynamicObject> prototype)
    : Object(classIdOf<StaticObject>(), kCapTyped | kCapIterable), prototype_(std::move(prototype)) {
  // Reads through the member because the parameter has already been moved from.
  const auto& items = prototype_->fields().items();
  values_.reserve(items.size());
  for (const auto& it : items) values_.push_back(it.Value);
}

size_t StaticObject::slotOf(std::string_view name) const {
  int64_t i = prototype_->fields().IndexOf(name);
  // A name the prototype gained after this object was made has no slot.
  if (i >= Len()) raisef("SFM.IndexOf: key %q not found", name);
  // The cast relies on IndexOf raising for an unknown name instead of returning a negative index.
  return size_t(i);
}

Ref<Iterator> StaticObject::GetIter() {
  FieldSnapshotIterator::Pairs pairs;
  pairs.reserve(values_.size());
  const auto& items = prototype_->fields().items();
  // Pairs names and values by position. If the prototype had 2 fields when this object was made
  // and has 3 now, the loop stops at 2.
  for (size_t i = 0; i < values_.size() && i < items.size(); ++i) pairs.emplace_back(items[i].Name, values_[i]);
  return makeRef<StaticObjectIterator>(std::move(pairs));
}

Ref<StaticObject> NewStaticObject(const Ref<DynamicObject>& prototype) {
  // The constructor dereferences the prototype at once, so null has to be turned away before it.
  if (!prototype) raise("NewStaticObject: nil prototype");
  return makeRef<StaticObject>(prototype);
}

// ---------------------------------------------------------------- AtomicDynamicObject

int64_t AtomicDynamicObject::Len() const {
  std::lock_guard lk(mu_);
  return obj_->Len();
}

Value AtomicDynamicObject::Get(std::string_view name) const {
  std::lock_guard lk(mu_);
  // The result is copied out before the lock goes; a reference would let the caller read a slot
  // while another thread's Set replaces it.
  return obj_->Get(name);
}

bool AtomicDynamicObject::HasField(std::string_view name) const {
  std::lock_guard lk(mu_);
  return obj_->HasField(name);
}

void AtomicDynamicObject::Set(std::string_view name, Value v) {
  // The value previously held is released after the lock, so a destructor
  // it triggers never runs under it.
  Value old;
  {
    std::lock_guard lk(mu_);
    DynamicObject::Fields& f = obj_->fields();
    int64_t i = f.find(name);
    if (i >= 0) {
      old = std::exchange(f.ItemAt(i).Value, std::move(v));
    } else {
      f.Set(name, std::move(v));
    }
  }
}

std::pair<std::string, Value> AtomicDynamicObject::ItemAt(int64_t i) const {
  std::lock_guard lk(mu_);
  // This refers to the record's own storage, so the pair is built from it while the lock is still
  // held.
  const DynamicObject::Item& it = obj_->ItemAt(i);
  return {it.Name, it.Value};
}

Ref<DynamicObject> AtomicDynamicObject::Clone() const {
  std::lock_guard lk(mu_);
  return obj_->Clone();
}

Ref<StringList> AtomicDynamicObject::GetPropertyNames() const {
  std::lock_guard lk(mu_);
  return obj_->GetPropertyNames();
}

Ref<Iterator> AtomicDynamicObject::GetIter() {
  FieldSnapshotIterator::Pairs pairs;
  {
    std::lock_guard lk(mu_);
    pairs = snapshotOf(obj_->fields());
  }
  return makeRef<DynamicObjectIterator>(std::move(pairs));
}

Ref<AtomicDynamicObject> NewAtomicDynamicObject() { return makeRef<AtomicDynamicObject>(); }

// ---------------------------------------------------------------- iterators

bool FieldSnapshotIterator::GetNext() {
  // The position starts at -1. With no pairs, -1 >= -1 stops at once; with 2 pairs it goes to 0,
  // then 1, and stays at 1 on further calls.
  if (index_ >= Len() - 1) return false;
  ++index_;
  return true;
}

Value FieldSnapshotIterator::Current() {
  if (index_ < 0 || index_ >= Len()) raisef("SFM.ItemAt: index %d out of range for len %d", index_, Len());
  const auto& [name, value] = items_[size_t(index_)];
  return Value::object(makeRef<KeyValue>(Value::string(name), value));
}

}  // namespace wexel
