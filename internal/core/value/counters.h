// Counters shared between threads. AtomicInt is the change counter of every
// bounded line buffer; every operation on it is one sequentially consistent
// atomic access, and arithmetic wraps around in two's complement.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "internal/core/value/interfaces.h"

namespace wexel {

class AtomicInt final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "AtomicInt";
  static inline Type* languageType = nullptr;  // set when "AtomicInt" registers

  AtomicInt() noexcept : Object(classIdOf<AtomicInt>(), kCapTyped | kCapNaturalStringer) {}

  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  int64_t Value() const noexcept { return v_.load(); }
  void Set(int64_t n) noexcept { v_.store(n); }
  // Each returns the value its own read-modify-write produced.
  int64_t Add(int64_t n) noexcept { return wrapAdd(v_.fetch_add(n), n); }
  int64_t Sub(int64_t n) noexcept { return wrapAdd(v_.fetch_sub(n), int64_t(0 - uint64_t(n))); }
  int64_t Inc() noexcept { return Add(1); }
  int64_t Dec() noexcept { return Sub(1); }

  std::string NaturalString() const override { return std::to_string(Value()); }

 private:
  static int64_t wrapAdd(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) + uint64_t(b)); }
  std::atomic<int64_t> v_{0};
};

Ref<AtomicInt> NewAtomicInt();

}  // namespace wexel
