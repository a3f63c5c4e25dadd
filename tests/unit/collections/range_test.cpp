/*
 * Checks integer ranges, stepped ranges over Int, Uint and Float, and the null iterator. The
 * helpers push begin, end and then step on a value stack and hand that stack to the constructor,
 * so bad operands fault while the range is being built, before any iterator exists. A good range
 * is walked to a list of strings and compared with the expected text. A refused one is compared by
 * its fault message, where "<no fault>" stands for a call that went through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/collections/range.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/key_value.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::I;
using test::U;
using test::F;

using test::faultOf;

constexpr int64_t kMinI = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxI = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();

// The values of a walk, as natural text, capped so a runaway walk fails
// the test instead of hanging it.
std::vector<std::string> walk(Iterable& r, size_t cap = 50) {
  std::vector<std::string> out;
  Ref<Iterator> it = r.GetIter();
  // The size test comes first, so once the cap is reached GetNext is not called again.
  while (out.size() < cap && it->GetNext()) {
    Value v = it->Current();
    switch (v.kind()) {
      case Kind::Int: out.push_back(std::to_string(v.asInt())); break;
      // The "u" suffix keeps Uint apart from Int in the expected strings, so a walk that yields
      // the right number in the wrong kind still fails.
      case Kind::Uint: out.push_back(std::to_string(v.asUint()) + "u"); break;
      default: out.push_back(formatShortestG(v.asFloat())); break;
    }
  }
  return out;
}
using Strs = std::vector<std::string>;

// Begin must be pushed before end; swapped, range(1, 3) would be refused like range(5, 3).
Ref<Range> range(int64_t b, int64_t e) {
  auto ds = NewStack<Value>("dataStack", 8);
  ds.Push(I(b));
  ds.Push(I(e));
  return NewRange(ds);
}
Ref<RangeBy> rangeBy(Value b, Value e, Value s) {
  auto ds = NewStack<Value>("dataStack", 8);
  ds.Push(b);
  ds.Push(e);
  ds.Push(s);
  return NewRangeBy(ds);
}

TEST(RangeTest, IntRanges) {
  EXPECT_EQ(walk(*range(1, 3)), (Strs{"1", "2", "3"}));
  // Begin 4 equals end 3 plus one, the one reversed form that counts as an empty range and not as
  // a fault.
  EXPECT_EQ(walk(*range(4, 3)), Strs{});
  // The last value is the largest Int, so the walk has to stop without relying on a next value
  // that exceeds the end.
  EXPECT_EQ(walk(*range(kMaxI - 1, kMaxI)), (Strs{std::to_string(kMaxI - 1), std::to_string(kMaxI)}));
  EXPECT_EQ(walk(*range(kMinI, kMaxI), 3).size(), 0u);  // beg == end + 1 under wrap-around: empty
  EXPECT_EQ(faultOf([] { range(5, 3); }), "range is invalid: requires beg <= end (or empty beg == end+1)");

  auto ds = NewStack<Value>("dataStack", 8);
  ds.Push(I(1));
  ds.Push(F(3));
  // The stack holds an Int begin and a Float end; 3.0 is refused although it is a whole number.
  EXPECT_EQ(faultOf([&] { NewRange(ds); }), "type mismatch: expected Int, got Float");

  // Iterators are independent, and a finished one keeps saying false.
  auto r = range(1, 2);
  Ref<Iterator> a = r->GetIter(), b = r->GetIter();
  EXPECT_TRUE(a->GetNext());
  EXPECT_TRUE(a->GetNext());
  EXPECT_FALSE(a->GetNext());
  EXPECT_FALSE(a->GetNext());
  // Running off the end leaves the last value readable: Current still gives 2 after two failed
  // GetNext calls.
  EXPECT_EQ(a->Current().asInt(), 2);
  EXPECT_TRUE(b->GetNext());
  EXPECT_EQ(b->Current().asInt(), 1);
}

TEST(RangeTest, SteppedRanges) {
  struct Case {
    Value b, e, s;
    Strs want;
  };
  // Begin 4, end 1, step 3 is empty because 4 == 1 + 3. The 0.1 steps stop at 0.2, since the next
  // sum is 0.30000000000000004, above the end 0.3. From kMaxI - 3 by 2 the walk gives kMaxI - 1
  // and ends, as one more step would wrap. 1e20 + 1 rounds back to 1e20 and -Inf + 1 stays -Inf,
  // so both yield one value instead of repeating it.
  const Case cases[] = {
      {I(1), I(10), I(3), {"1", "4", "7", "10"}},
      {I(1), I(9), I(3), {"1", "4", "7"}},
      {I(10), I(1), I(-3), {"10", "7", "4", "1"}},
      {I(4), I(1), I(3), {}},
      {U(0), U(4), U(2), {"0u", "2u", "4u"}},
      {F(0), F(1), F(0.25), {"0", "0.25", "0.5", "0.75", "1"}},
      {F(0), F(0.3), F(0.1), {"0", "0.1", "0.2"}},
      // Steps that would wrap past the 64-bit limits end the walk.
      {I(kMaxI - 3), I(kMaxI), I(2), {std::to_string(kMaxI - 3), std::to_string(kMaxI - 1)}},
      {I(kMinI + 3), I(kMinI), I(-2), {std::to_string(kMinI + 3), std::to_string(kMinI + 1)}},
      {U(kMaxU - 2), U(kMaxU), U(2), {std::to_string(kMaxU - 2) + "u", std::to_string(kMaxU) + "u"}},
      {U(kMaxU - 1), U(kMaxU), U(3), {std::to_string(kMaxU - 1) + "u"}},
      // A step too small to move the running value, and NaN operands.
      {F(1e20), F(2e20), F(1), {"1e+20"}},
      {F(NAN), F(1), F(1), {}},
      {F(0), F(NAN), F(1), {}},
      {F(5), F(1), F(NAN), {}},
      {F(-INFINITY), F(0), F(1), {"-Inf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%v %v %v", c.b, c.e, c.s));
    EXPECT_EQ(walk(*rangeBy(c.b, c.e, c.s)), c.want);
  }
}

TEST(RangeTest, SteppedRangeRefusals) {
  struct Case {
    Value b, e, s;
    const char* msg;
  };
  // Zero is refused in each numeric kind, negative zero included. Begin 5, end 1, step 3 is a
  // fault because 1 + 3 is 4, not 5. In the mixed-kind rows the message names the operand whose
  // kind differs from the step's.
  const Case cases[] = {
      {I(1), I(3), I(0), "range by must not be 0"},
      {F(1), F(3), F(-0.0), "range by must not be 0"},
      {U(1), U(3), U(0), "range by must not be 0"},
      {I(5), I(1), I(3), "range is invalid: positive by requires beg <= end (or empty beg == end+by)"},
      {I(1), I(5), I(-1), "range is invalid: negative by requires beg >= end (or empty beg == end+by)"},
      {U(5), U(1), U(3), "range is invalid: positive by requires beg <= end (or empty beg == end+by)"},
      {F(1), F(5), F(-1), "range is invalid: negative by requires beg >= end (or empty beg == end+by)"},
      {I(1), F(3), I(1), "rangeby requires same numeric type, got end Float by Int"},
      {U(1), U(3), I(1), "rangeby requires same numeric type, got beg Uint by Int"},
      {I(1), I(3), F(1), "rangeby requires same numeric type, got beg Int by Float"},
      {I(1), Value::string("x"), Value(), "rangeby requires numeric beg/end/by, got Int String <nil>"},
  };
  for (const Case& c : cases) {
    // The range is dropped without being walked, so the fault has to come from construction.
    EXPECT_EQ(faultOf([&] { rangeBy(c.b, c.e, c.s); }), c.msg);
  }
  // NaN compares false, so a NaN end passes validation.
  EXPECT_EQ(faultOf([] { rangeBy(F(0), F(NAN), F(1)); }), "<no fault>");
}

TEST(RangeTest, NullIter) {
  Ref<Iterator> n = NullIter::shared();
  EXPECT_FALSE(n->GetNext());
  // Current faults here instead of returning a null value, so reading an exhausted null iterator
  // cannot pass for data.
  EXPECT_EQ(faultOf([&] { n->Current(); }), "NullIter.Current: called");
}

}  // namespace
}  // namespace wexel
