// Ranges: the iterable number sequences of counted loops.
//   Range    inclusive Ints with step 1; valid when beg <= end, or empty
//            when beg == end + 1 (wrapping: least..greatest Int is empty).
//   RangeBy  inclusive Ints, Uints or Floats with a non-zero step of the
//            same kind.
// Ranges never change once made; each GetIter makes an independent
// iterator.
//
// Every stepped walk ends. Beyond the rules on validity, a RangeBy walk
// also stops when the next step would wrap past the 64-bit limits (Int,
// Uint), when a Float step no longer changes the running value, and when a
// Float operand is NaN (nothing to compare against).
#pragma once

#include <cstdint>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"

namespace wexel {

class RunProvider;

class Range final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "Range";
  static inline Type* languageType = nullptr;  // set when "Range" registers

  // Unchecked: host callers that know beg <= end (or an empty range).
  Range(int64_t b, int64_t e) : Object(classIdOf<Range>(), kCapTyped | kCapIterable), beg(b), end(e) {}
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }
  Ref<Iterator> GetIter() override;

  const int64_t beg;
  const int64_t end;
};

class RangeIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "RangeIterator";
  RangeIterator(int64_t beg, int64_t end)
      : Iterator(classIdOf<RangeIterator>(), kCapIterator), end_(end), curr_(int64_t(uint64_t(beg) - 1)) {}
  bool GetNext() override {
    if (curr_ == end_) return false;
    curr_ = int64_t(uint64_t(curr_) + 1);
    return true;
  }
  Value Current() override { return Value::integer(curr_); }
  int64_t CurrentInt() const noexcept { return curr_; }

 private:
  int64_t end_;
  int64_t curr_;
};

class RangeBy final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "RangeBy";
  static inline Type* languageType = nullptr;  // set when "RangeBy" registers

  // Unchecked: callers validate with assertRangeByValid first.
  RangeBy(Value b, Value e, Value s)
      : Object(classIdOf<RangeBy>(), kCapTyped | kCapIterable), beg(std::move(b)), end(std::move(e)), by(std::move(s)) {}
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }
  Ref<Iterator> GetIter() override;

  const Value beg;
  const Value end;
  const Value by;
};

class RangeByIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "RangeByIterator";
  explicit RangeByIterator(const RangeBy& r);
  bool GetNext() override;
  Value Current() override;

 private:
  union Num {
    int64_t i;
    uint64_t u;
    double f;
  };
  Kind kind_;
  Num end_, by_, curr_;
  bool started_ = false;
  bool done_ = false;
};

// Raises "range is invalid: requires beg <= end (or empty beg == end+1)".
void assertRangeValid(int64_t beg, int64_t end);
// The checks of a stepped range, first failure wins: numeric operands, one
// kind (that of by), a non-zero by, and the order rule of by's sign.
void assertRangeByValid(const Value& beg, const Value& end, const Value& by);

// ( beg end -- ): pops end then beg, both Ints (type mismatch otherwise),
// checks validity and gives the Range.
Ref<Range> NewRange(Stack<Value>& ds);
Ref<Range> NewRange(RunProvider& rp);
// ( beg end by -- ): pops by, end, beg and checks them.
Ref<RangeBy> NewRangeBy(Stack<Value>& ds);
Ref<RangeBy> NewRangeBy(RunProvider& rp);

}  // namespace wexel
