// StringKeyValueList: ordered pairs of strings in which a key may occur more
// than once (HTTP headers, query, form and route parameters). Every List
// operation applies; the keyed operations find the first pair whose key is
// byte-for-byte equal.
#pragma once

#include <string>
#include <string_view>

#include "internal/core/collections/list.h"

namespace wexel {

// One element: a plain pair of strings.
struct StringKeyValue {
  std::string Key;
  std::string Val;
  bool operator==(const StringKeyValue&) const = default;
};
template <>
struct ListElemTraits<StringKeyValue> {
  static constexpr const char* kHostName = "StringKeyValueList";
  static constexpr bool kOrdered = false;
};

// The language-side form of one pair: an immutable value box (equal when
// both strings are equal) that carries no language type.
class StringKeyValueBox final : public Object {
 public:
  static constexpr const char* kHostName = "StringKeyValue";
  static constexpr bool kValueBox = true;

  StringKeyValueBox(std::string key, std::string val)
      : Object(classIdOf<StringKeyValueBox>(), kCapValueBox), Key(std::move(key)), Val(std::move(val)) {}
  bool boxEquals(const Object& other) const noexcept override;
  size_t boxHash() const noexcept override;

  const std::string Key;
  const std::string Val;
};

// A String's text; anything else raises "StringKeyValueList: expected String, got %T".
std::string coerceStringForSKV(const Value& v);

class StringKeyValueList final : public List<StringKeyValue> {
 public:
  static constexpr const char* kHostName = "StringKeyValueList";

  StringKeyValueList();  // empty, typed as the registered "StringKeyValueList"

  using List<StringKeyValue>::Put;
  // Appends the pair, also when the key is already there.
  void Add(std::string key, std::string val);
  // Both must be Strings (key checked first); then Add.
  void AddFromAny(const Value& key, const Value& val);
  // Replaces the value of the first pair with that key, else appends.
  void Put(const Value& key, const Value& val);
  // The value of the first pair with that key; a missing key raises
  // "StringKeyValueList.Get: key %q not found".
  std::string Get(const Value& key) const;
  bool Has(const Value& key) const;
  // Host lookup without conversion: the first value under key, or null.
  const std::string* Find(std::string_view key) const noexcept;
};

// "StringKeyValueList.NewStringKeyValueListWithCapacity: capacity must be >= 0"
Ref<StringKeyValueList> NewStringKeyValueListWithCapacity(int64_t n);
// n pairs of two empty strings ("...WithLen: length must be >= 0").
Ref<StringKeyValueList> NewStringKeyValueListWithLen(int64_t n);

extern template class List<StringKeyValue>;

}  // namespace wexel
