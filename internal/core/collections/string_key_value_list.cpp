/*
 * Keeps string pairs in insertion order and finds them by linear scan, so the first of several
 * equal keys wins. Whole pairs cross to the language as StringKeyValueBox objects through skvGet
 * and skvSet, while the keyed methods turn their Value arguments into strings first and then work
 * on the plain pairs.
 */
#include "internal/core/collections/string_key_value_list.h"

#include <functional>

#include "internal/core/collections/list_impl.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

template class List<StringKeyValue>;

// The cast is unchecked, so other must already be known to be a StringKeyValueBox.
bool StringKeyValueBox::boxEquals(const Object& other) const noexcept {
  const auto& o = static_cast<const StringKeyValueBox&>(other);
  return Key == o.Key && Val == o.Val;
}

// Must stay in step with boxEquals: equal pairs need equal hashes. The factor 31 makes the order
// count; with a bare xor, ("a","b") and ("b","a") would collide and every pair with Key == Val
// would hash to 0.
size_t StringKeyValueBox::boxHash() const noexcept {
  std::hash<std::string_view> h;
  return h(Key) * 31 ^ h(Val);
}

namespace {
// The box gets its own copies, so a later Put on the list does not alter a pair already handed
// out.
Value skvGet(const StringKeyValue& e) { return Value::object(makeRef<StringKeyValueBox>(e.Key, e.Val)); }
StringKeyValue skvSet(const Value& v) {
  if (auto* b = v.objectAs<StringKeyValueBox>()) return StringKeyValue{b->Key, b->Val};
  raiseLabelledMismatch("StringKeyValueList.setCoerceFromAnyFn: expected StringKeyValue, got %T", v);
}
}  // namespace

std::string coerceStringForSKV(const Value& v) {
  if (!v.isString()) raiseLabelledMismatch("StringKeyValueList: expected String, got %T", v);
  return std::string(v.asString());
}

StringKeyValueList::StringKeyValueList()
    : List<StringKeyValue>(classIdOf<StringKeyValueList>(), listType(ListTypeId::StringKeyValueList),
                           &skvGet, &skvSet) {}

void StringKeyValueList::Add(std::string key, std::string val) {
  Append(StringKeyValue{std::move(key), std::move(val)});
}

void StringKeyValueList::AddFromAny(const Value& key, const Value& val) {
  std::string k = coerceStringForSKV(key);
  std::string v = coerceStringForSKV(val);
  Add(std::move(k), std::move(v));
}

// Both arguments are converted before the scan, so a bad one raises with the list unchanged. With
// a=1, b=2, a=3, putting a=9 gives a=9, b=2, a=3.
void StringKeyValueList::Put(const Value& key, const Value& val) {
  std::string k = coerceStringForSKV(key);
  std::string v = coerceStringForSKV(val);
  for (auto& e : items()) {
    if (e.Key == k) {
      e.Val = std::move(v);
      return;
    }
  }
  Add(std::move(k), std::move(v));
}

// The pointer aims into the list's own storage: use it before the list is changed or released.
const std::string* StringKeyValueList::Find(std::string_view key) const noexcept {
  for (const auto& e : items()) {
    if (e.Key == key) return &e.Val;
  }
  return nullptr;
}

std::string StringKeyValueList::Get(const Value& key) const {
  std::string k = coerceStringForSKV(key);
  if (const std::string* v = Find(k)) return *v;
  raisef("StringKeyValueList.Get: key %q not found", k);
}

bool StringKeyValueList::Has(const Value& key) const { return Find(coerceStringForSKV(key)) != nullptr; }

namespace {
Ref<StringKeyValueList> makeSkv(int64_t n, bool withLen) {
  auto l = makeRef<StringKeyValueList>();
  sizeNewListItems(l->items(), n, withLen,
                   withLen ? "StringKeyValueList.NewStringKeyValueListWithLen"
                           : "StringKeyValueList.NewStringKeyValueListWithCapacity");
  return l;
}
}  // namespace

Ref<StringKeyValueList> NewStringKeyValueListWithCapacity(int64_t n) { return makeSkv(n, false); }
Ref<StringKeyValueList> NewStringKeyValueListWithLen(int64_t n) { return makeSkv(n, true); }

}  // namespace wexel
