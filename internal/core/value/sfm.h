// SFM: a small, insertion-ordered table from names to values. Lookups scan
// linearly up to 64 entries; from the 65th entry a hash index is kept.
// Entries are never removed and never move, so a position names the same
// entry for the table's whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/value/fmt.h"
#include "internal/core/value/key_value.h"

namespace wexel {

template <class V>
class SFM {
 public:
  struct Item {
    std::string Name;
    V Value;
  };
  static constexpr size_t kLinearMax = 64;

  SFM() = default;
  explicit SFM(size_t capacity) { items_.reserve(capacity); }
  SFM(const SFM& o) : items_(o.items_) {
    if (o.namesMap_) namesMap_ = std::make_unique<Index>(*o.namesMap_);
  }
  SFM& operator=(const SFM& o) {
    if (this != &o) {
      items_ = o.items_;
      namesMap_ = o.namesMap_ ? std::make_unique<Index>(*o.namesMap_) : nullptr;
    }
    return *this;
  }
  SFM(SFM&&) noexcept = default;
  SFM& operator=(SFM&&) noexcept = default;

  int64_t Len() const noexcept { return int64_t(items_.size()); }
  // Room for `more` entries beyond the present ones.
  void reserveMore(size_t more) { items_.reserve(items_.size() + more); }
  bool indexed() const noexcept { return namesMap_ != nullptr; }

  void Add(std::string_view name, V value) {
    if (name.empty()) raise("SFM.Add: empty name");
    if (find(name) >= 0) raisef("SFM.Add: duplicate name %q", name);
    append(name, std::move(value));
  }
  void Set(std::string_view name, V value) {
    int64_t i = find(name);
    if (i >= 0) items_[size_t(i)].Value = std::move(value);
    else append(name, std::move(value));
  }
  int64_t IndexOf(std::string_view name) const {
    int64_t i = find(name);
    if (i < 0) raisef("SFM.IndexOf: key %q not found", name);
    return i;
  }
  const V& Get(std::string_view name) const { return items_[size_t(IndexOf(name))].Value; }
  bool HasKey(std::string_view name) const noexcept { return find(name) >= 0; }
  // -1 when absent; no failure.
  int64_t find(std::string_view name) const noexcept {
    if (namesMap_) {
      auto it = namesMap_->find(std::string(name));
      return it == namesMap_->end() ? -1 : it->second;
    }
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].Name == name) return int64_t(i);
    return -1;
  }
  Item& ItemAt(int64_t i) {
    if (i < 0 || i >= Len()) raisef("SFM.ItemAt: index %d out of range for len %d", i, Len());
    return items_[size_t(i)];
  }
  const Item& ItemAt(int64_t i) const { return const_cast<SFM*>(this)->ItemAt(i); }
  const std::vector<Item>& items() const noexcept { return items_; }
  // The live value at position i, unchecked: for a caller that knows i is
  // below Len() (a position, once there, stays the same entry's).
  V& valueAt(int64_t i) noexcept { return items_[size_t(i)].Value; }

 private:
  using Index = std::unordered_map<std::string, int64_t>;
  void append(std::string_view name, V value) {
    items_.push_back(Item{std::string(name), std::move(value)});
    if (items_.size() <= kLinearMax) return;
    if (namesMap_) {
      namesMap_->emplace(items_.back().Name, int64_t(items_.size() - 1));
      return;
    }
    auto m = std::make_unique<Index>(items_.size() * 2);
    for (size_t i = 0; i < items_.size(); ++i) m->emplace(items_[i].Name, int64_t(i));
    namesMap_ = std::move(m);
  }

  std::vector<Item> items_;
  std::unique_ptr<Index> namesMap_;
};

// Converts a table's element to a language value for iteration.
inline Value sfmElementValue(const Value& v) { return v; }
template <class T>
Value sfmElementValue(T* p) {
  return Value::object(static_cast<Object*>(p));
}

// Walks a table (null table: absent) yielding a fresh KeyValue per entry.
// The length is read anew at each step, so entries added during a walk are
// reached.
template <class V>
class SFMIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "SFMIterator";
  explicit SFMIterator(const SFM<V>* m) : Iterator(classIdOf<SFMIterator>(), kCapIterator), m_(m) {}
  bool GetNext() override {
    if (!m_ || index_ >= m_->Len() - 1) return false;
    ++index_;
    return true;
  }
  Value Current() override {
    const auto& it = m_ ? m_->ItemAt(index_) : emptyItemAt();
    return Value::object(makeRef<KeyValue>(Value::string(it.Name), sfmElementValue(it.Value)));
  }

 private:
  const typename SFM<V>::Item& emptyItemAt() const {
    raisef("SFM.ItemAt: index %d out of range for len %d", index_, int64_t(0));
  }
  const SFM<V>* m_;
  int64_t index_ = -1;
};

template <class V>
Ref<Iterator> SFMGetIter(const SFM<V>* m) {
  if (!m) return NullIter::shared();
  return Ref<Iterator>(new SFMIterator<V>(m));
}

}  // namespace wexel
