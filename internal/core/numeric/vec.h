// Float vectors (`VecNf`), their iterator, the vec:: words and the operand
// checks that the matrix words and least-squares models share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"

namespace wexel {

class VecNf final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "VecNf";
  static inline Type* languageType = nullptr;  // set when "VecNf" registers

  // Unchecked: use NewVecNf.
  explicit VecNf(int64_t n) : Object(classIdOf<VecNf>(), kCapTyped | kCapIterable), data(size_t(n)) {}
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }
  Ref<Iterator> GetIter() override;

  std::vector<double> data;  // fixed length, at least 1

  int64_t Len() const noexcept { return int64_t(data.size()); }
  // Raise "VecNf: index %d out of range [0,%d)".
  double At(int64_t i) const { return data[checked(i)]; }
  void Put(int64_t i, double x) { data[checked(i)] = x; }

 private:
  size_t checked(int64_t i) const;
};

class VecNfIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "VecNfIter";
  static inline Type* languageType = nullptr;  // set when "VecNfIter" registers

  explicit VecNfIter(Ref<VecNf> v)
      : Iterator(classIdOf<VecNfIter>(), kCapIterator | kCapTyped), vec(std::move(v)) {}
  Type* WexelType() const override { return languageType; }
  bool GetNext() override {
    if (i + 1 >= vec->Len()) return false;
    ++i;
    return true;
  }
  Value Current() override;

  Ref<VecNf> vec;
  int64_t i = -1;
};

// n zeros. Raises "VecNf.new: length must be > 0, got %d", and "VecNf.new:
// cannot allocate %d elements" for a length no memory could hold.
Ref<VecNf> NewVecNf(int64_t n);

// Pops a VecNf; raises "<word>: want *VecNf, got %T" (the operand stays).
Ref<VecNf> popVecNf(Stack<Value>& ds, std::string_view word);
// Pops a Float (an Int or a Uint is refused); raises "<word>: want Float,
// got %T".
double popFloat(Stack<Value>& ds, std::string_view word);
// Raises "<word>: length mismatch %d vs %d" unless the lengths agree.
void requireSameVecLen(std::string_view word, const VecNf& a, const VecNf& b);

// The vec:: handlers (sub_ops.def rows).
void runVecNorm(Stack<Value>& ds, Task*);
void runVecCopy(Stack<Value>& ds, Task*);
void runVecAdd(Stack<Value>& ds, Task*);
void runVecSub(Stack<Value>& ds, Task*);
void runVecDot(Stack<Value>& ds, Task*);
void runVecScale(Stack<Value>& ds);

}  // namespace wexel
