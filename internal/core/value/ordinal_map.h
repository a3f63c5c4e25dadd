// OrdinalMap: an append-only table reached by name and by insertion ordinal.
// Only its owner cuts it back (TruncateTo), as the type catalog's rollback does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/value/fmt.h"

namespace wexel {

template <class T>
class OrdinalMap {
 public:
  void Add(std::string_view name, T item) {
    if (name.empty()) raise("OrdinalMap: Attempt to add item with empty name");
    std::string key(name);
    if (byName_.count(key)) raisef("OrdinalMap: item already exists for name: %s", name);
    byOrdinal_.push_back(item);
    byName_.emplace(std::move(key), std::move(item));
  }
  const T& GetByOrdinal(int64_t i) const {
    if (i < 0 || i >= Len()) raisef("OrdinalMap.GetByOrdinal: out of range %d", i);
    return byOrdinal_[size_t(i)];
  }
  // The item and true, or the empty item and false.
  std::pair<T, bool> GetByName(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    if (it == byName_.end()) return {T(), false};
    return {it->second, true};
  }
  int64_t Len() const noexcept { return int64_t(byOrdinal_.size()); }

  // Cuts back to n items, removing each dropped item's name as `nameOf`
  // gives it (the item's own name), from the last down to n.
  template <class NameOf>
  void TruncateTo(int64_t n, NameOf nameOf) {
    if (n < 0) n = 0;
    for (int64_t i = Len() - 1; i >= n; --i) byName_.erase(std::string(nameOf(byOrdinal_[size_t(i)])));
    if (n < Len()) byOrdinal_.resize(size_t(n));
  }

 private:
  std::vector<T> byOrdinal_;
  std::unordered_map<std::string, T> byName_;
};

}  // namespace wexel
