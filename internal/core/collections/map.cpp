// Maps: conversions, lookups that fail, and the two instantiations.
#include "internal/core/collections/map.h"

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {
Type* gMapType = nullptr;
Type* gStringMapType = nullptr;
}  // namespace

void raiseUndefinedIteratorState() {
  raise("Current() called on undefined iterator state. Call GetNext() successfully first.");
}

template <class K>
Value Map<K>::Get(const Value& key) {
  if (V* v = items.find(CoerceKeyFromAnyFn(key))) return CoerceValueGetAnyFn(*v);
  raisef("Map.Get: key %v not found", key);
}

template class Map<Value>;
template class Map<std::string>;

Type* mapLanguageType() noexcept { return gMapType; }
Type* stringMapLanguageType() noexcept { return gStringMapType; }
void setMapLanguageTypes(Type* anyMap, Type* stringMap) noexcept {
  gMapType = anyMap;
  gStringMapType = stringMap;
}

Ref<AnyMap> NewAnyMap() {
  return makeRef<AnyMap>(gMapType, MakeDefaultValueCoerceSetFn(), MakeDefaultValueCoerceGetFn(),
                         MakeDefaultValueCoerceSetFn());
}

Ref<StringMap> NewStringMap() {
  return makeRef<StringMap>(gStringMapType, MakeStringListCoerceSetFn(), MakeDefaultValueCoerceGetFn(),
                            MakeDefaultValueCoerceSetFn());
}

}  // namespace wexel
