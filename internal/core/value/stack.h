// Stack: a named stack with a fixed maximum depth. Every failure names the
// stack. Storage never shrinks: Pop and Clear reset slots so the stack keeps
// no reference to what it no longer holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/value/fmt.h"

namespace wexel {

template <class T>
class Stack {
 public:
  Stack(std::string name, int64_t maxSize, size_t reserve)
      : name_(std::move(name)), maxSize_(maxSize) {
    items_.reserve(reserve);
  }

  const std::string& name() const noexcept { return name_; }
  int64_t maxSize() const noexcept { return maxSize_; }
  int64_t Len() const noexcept { return nextIndex_; }

  // One test on the fast path: the storage never outgrows the limit, so a
  // free slot in it means there is room.
  void Push(const T& v) {
    if (size_t(nextIndex_) < items_.size()) [[likely]] {
      items_[size_t(nextIndex_++)] = v;
      return;
    }
    growPush(T(v));
  }
  void Push(T&& v) {
    if (size_t(nextIndex_) < items_.size()) [[likely]] {
      items_[size_t(nextIndex_++)] = std::move(v);
      return;
    }
    growPush(std::move(v));
  }
  T Pop() {
    if (nextIndex_ <= 0) [[unlikely]] underflow();
    --nextIndex_;
    T v = std::move(items_[size_t(nextIndex_)]);
    items_[size_t(nextIndex_)] = T();
    return v;
  }
  // Pop without returning the element.
  void Drop() {
    if (nextIndex_ <= 0) [[unlikely]] underflow();
    --nextIndex_;
    items_[size_t(nextIndex_)] = T();
  }
  const T& Peek() const {
    if (nextIndex_ <= 0) [[unlikely]] underflow();
    return items_[size_t(nextIndex_ - 1)];
  }
  const T& Get(int64_t i) const {
    if (i < 0 || i >= nextIndex_) raisef("Stack index out of range: %s", name_);
    return items_[size_t(i)];
  }
  // The slot at depth d (0 = top); the caller may replace the element.
  T& AddrAt(int64_t d) {
    if (uint64_t(d) >= uint64_t(nextIndex_)) [[unlikely]] underflow();
    return items_[size_t(nextIndex_ - 1 - d)];
  }
  const T& At(int64_t d) const { return const_cast<Stack*>(this)->AddrAt(d); }
  T RemoveAt(int64_t d) {
    if (d == 0) return Pop();
    if (d < 0 || d >= nextIndex_) raisef("Stack underflow: %s", name_);
    size_t pos = size_t(nextIndex_ - 1 - d);
    T v = std::move(items_[pos]);
    items_.erase(items_.begin() + std::ptrdiff_t(pos));
    if (preallocated_) items_.resize(size_t(maxSize_));
    // Storage shortened by one; the slot that was last is gone. Keep the
    // invariant that slots at and above the depth hold the empty element.
    --nextIndex_;
    return v;
  }
  std::vector<T> SnapshotItems() const {
    return std::vector<T>(items_.begin(), items_.begin() + std::ptrdiff_t(nextIndex_));
  }
  void RestoreItems(const std::vector<T>& list) {
    if (int64_t(list.size()) > maxSize_) raisef("Stack restore overflow: %s", name_);
    if (items_.capacity() >= list.size()) {
      items_.assign(list.begin(), list.end());
    } else {
      std::vector<T> fresh;
      fresh.reserve(list.size());
      fresh.assign(list.begin(), list.end());
      items_.swap(fresh);
    }
    nextIndex_ = int64_t(list.size());
    if (preallocated_) items_.resize(size_t(maxSize_));
  }
  void Clear() noexcept {
    for (int64_t i = 0; i < nextIndex_; ++i) items_[size_t(i)] = T();
    nextIndex_ = 0;
  }

  // Gives the storage its full length now, so pushes never grow it (the
  // run environment's value stacks: the interpreter pushes without a
  // capacity test).
  void Preallocate() {
    preallocated_ = true;
    if (items_.size() < size_t(maxSize_)) items_.resize(size_t(maxSize_));
  }
  // The depth itself, for the interpreter's inline pushes and pops on a
  // preallocated stack; slots at and above it must be left empty.
  int64_t& depthRef() noexcept { return nextIndex_; }
  // Direct access for the interpreter's hot paths: the live elements are
  // data()[0 .. Len()-1].
  T* data() noexcept { return items_.data(); }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] void underflow() const { raisef("Stack underflow: %s", name_); }
  [[gnu::noinline]] void growPush(T&& v) {
    if (nextIndex_ >= maxSize_) raisef("Stack overflow: %s", name_);
    items_.push_back(std::move(v));
    ++nextIndex_;
  }

  std::string name_;
  std::vector<T> items_;
  int64_t nextIndex_ = 0;
  int64_t maxSize_;
  bool preallocated_ = false;
};

// A stack that reserves room for 32 elements.
template <class T>
Stack<T> NewStack(std::string name, int64_t maxSize) {
  return Stack<T>(std::move(name), maxSize, 32);
}
// A stack that reserves nothing until first used.
template <class T>
Stack<T> NewAuxStack(std::string name, int64_t maxSize) {
  return Stack<T>(std::move(name), maxSize, 0);
}

}  // namespace wexel
