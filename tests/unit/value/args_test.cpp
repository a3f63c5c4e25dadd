/*
 * Runs each operand check and allocation check in a closure and compares the fault text that
 * faultOf hands back, where "<no fault>" stands for success. The pop checks get a new stack for
 * each case, so its depth afterwards tells whether the operand was taken. The allocation tests
 * start from the limit in force instead of a fixed number; the last one lowers that limit, which
 * all the checks share, and gives it back at its end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/core/value/args.h"
#include "internal/core/value/catchable_fault.h"
#include "internal/core/value/fmt.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// Every check refuses a wrong operand with its one message and leaves the
// stack as it was; an accepted operand is popped.
TEST(ArgsTest, PopChecksRefuseBeforeTheyPop) {
  struct Case {
    const char* name;
    Value operand;
    // For an accepted operand the closure also compares the popped value; for a refused one the
    // result does not matter, since the call is expected to throw.
    std::function<void(Stack<Value>&)> pop;
    std::string fault;  // "" when the operand is accepted
  };
  // An index must lie between 0 and length - 1, so for length 3 the value 2 passes while 3 and -1
  // are refused. popIntegral takes Int and Uint alike and returns the bits as a signed number: the
  // Uint with all 64 bits set comes back as -1.
  const Case cases[] = {
      {"popInt", Value::integer(7), [](Stack<Value>& s) { EXPECT_EQ(popInt(s), 7); }, ""},
      {"popInt", Value::uinteger(7), [](Stack<Value>& s) { popInt(s); }, "type mismatch: expected Int, got Uint"},
      {"popCount", Value::string("3"), [](Stack<Value>& s) { popCount(s); },
       "type mismatch: expected Int, got String"},
      {"popIndex", Value::integer(2), [](Stack<Value>& s) { EXPECT_EQ(popIndex(s, 3), 2); }, ""},
      {"popIndex", Value::integer(3), [](Stack<Value>& s) { popIndex(s, 3); }, "index 3 out of range for length 3"},
      {"popIndex", Value::integer(-1), [](Stack<Value>& s) { popIndex(s, 3); }, "index -1 out of range for length 3"},
      {"popIndex", Value::floating(1), [](Stack<Value>& s) { popIndex(s, 3); },
       "type mismatch: expected Int, got Float"},
      {"popString", Value::string("ab"), [](Stack<Value>& s) { EXPECT_EQ(popString(s).asString(), "ab"); }, ""},
      {"popText", Value::string("ab"), [](Stack<Value>& s) { EXPECT_EQ(popText(s), "ab"); }, ""},
      {"popString", Value(), [](Stack<Value>& s) { popString(s); }, "type mismatch: expected String, got <nil>"},
      {"popBool", Value::boolean(true), [](Stack<Value>& s) { EXPECT_TRUE(popBool(s)); }, ""},
      {"popBool", Value::integer(1), [](Stack<Value>& s) { popBool(s); }, "type mismatch: expected Bool, got Int"},
      {"popFloat", Value::floating(0.5), [](Stack<Value>& s) { EXPECT_EQ(popFloat(s), 0.5); }, ""},
      {"popFloat", Value::integer(1), [](Stack<Value>& s) { popFloat(s); }, "type mismatch: expected Float, got Int"},
      {"popIntegral", Value::uinteger(~0ull),
       [](Stack<Value>& s) { EXPECT_EQ(popIntegral(s, "ByteReader.read"), -1); }, ""},
      {"popIntegral", Value::floating(1), [](Stack<Value>& s) { popIntegral(s, "ByteReader.read"); },
       "ByteReader.read: expected Int or Uint, got Float"},
      {"popIntIndexOf", Value::integer(7), [](Stack<Value>& s) { EXPECT_EQ(popIntIndexOf(s, "List"), 7); }, ""},
      {"popIntIndexOf", Value::uinteger(1), [](Stack<Value>& s) { popIntIndexOf(s, "List"); },
       "List: expected Int index, got Uint"},
  };
  for (const Case& c : cases) {
    auto ds = NewStack<Value>("dataStack", 8);
    // The value underneath makes the depth telling: 1 is left after an accepted operand, 2 after a
    // refused one, and a check that popped too much would leave fewer.
    ds.Push(Value::string("below"));
    ds.Push(c.operand);
    std::string got = faultOf([&] { c.pop(ds); });
    if (c.fault.empty()) {
      EXPECT_EQ(got, "<no fault>") << c.name;
      EXPECT_EQ(ds.Len(), 1) << c.name;
    } else {
      EXPECT_EQ(got, c.fault) << c.name;
      EXPECT_EQ(ds.Len(), 2) << c.name;  // the refused operand stays
    }
  }
  // With nothing to pop, the fault is the stack's own and carries the name the stack was made
  // with.
  auto empty = NewStack<Value>("dataStack", 4);
  EXPECT_EQ(faultOf([&] { popInt(empty); }), "Stack underflow: dataStack");
}

TEST(ArgsTest, ChecksOnAValueInHand) {
  EXPECT_EQ(checkInt(Value::integer(-4)), -4);
  EXPECT_EQ(faultOf([] { checkInt(Value::boolean(false)); }), "type mismatch: expected Int, got Bool");
  EXPECT_EQ(checkString(Value::string("x")), "x");
  EXPECT_EQ(faultOf([] { checkString(Value::integer(1)); }), "type mismatch: expected String, got Int");
  // Index 0 is the one valid index for length 1; the length itself is already out of range.
  EXPECT_EQ(checkIndex(0, 1), 0);
  EXPECT_EQ(faultOf([] { checkIndex(1, 1); }), "index 1 out of range for length 1");
}

TEST(ArgsTest, AllocationCheckWorksOutTheWholeSize) {
  const uint64_t limit = scriptAllocationLimit();
  // The cases below need a limit with some room, so a tiny or zero one ends the test here.
  ASSERT_GT(limit, uint64_t(1) << 20);
  EXPECT_EQ(faultOf([&] { checkAllocation("w", limit); }), "<no fault>");
  // The division rounds down, so multiplying by 16 again gives at most the limit, and the limit
  // itself is still allowed.
  EXPECT_EQ(faultOf([&] { checkAllocation("w", limit / 16, 16); }), "<no fault>");
  struct Case {
    // The size is count * itemSize + extra, worked out without wrapping. The first row is 2^62 * 8
    // = 2^65, which would be 0 in 64 bits and slip through; the second is the largest sum three
    // such numbers can give, 2^128 - 2^64, and still fits in 128 bits.
    uint64_t count, itemSize, extra;
    const char* fault;
  } cases[] = {
      {uint64_t(1) << 62, 8, 0, "w: cannot allocate 36893488147419103232 bytes"},  // past 64 bits
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, "w: cannot allocate 340282366920938463444927863358058659840 bytes"},
      {0, 0, UINT64_MAX, "w: cannot allocate 18446744073709551615 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultOf([&] { checkAllocation("w", c.count, c.itemSize, c.extra); }), c.fault);
  // One byte more than the limit is enough for a refusal. The text depends on the machine's limit,
  // so the test asks just for some fault.
  EXPECT_NE(faultOf([&] { checkAllocation("w", limit, 1, 1); }), "<no fault>");
}

// The host form of the check returns a refusal, which raise() raises as the
// check itself does (a fault a script may catch), also wrapped in another
// error's text; any other error stays a plain fault. A lowered limit holds
// until it is given back.
TEST(ArgsTest, AHostRefusalIsRaisedAsOneAScriptMayCatch) {
  // Tells which type raise() throws. Handlers are tried in order, so the one for CatchableFault
  // has to stand before the more general one for Fault; "none" would mean that raise() returned.
  const auto kind = [](const Error& e) -> std::string {
    try {
      raise(e);
    } catch (const CatchableFault& f) {
      return "catchable: " + f.message();
    } catch (const Fault& f) {
      return "fault: " + f.message();
    }
    return "none";
  };
  // This form hands the refusal back as a Status and does not throw, so the host can pass it on or
  // wrap it first.
  Status refused = allocationStatus("w", uint64_t(1) << 62, 8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(kind(refused.error()), "catchable: w: cannot allocate 36893488147419103232 bytes");
  EXPECT_EQ(kind(wrapErrorf(refused.error(), "outer: %w", refused.error())),
            "catchable: outer: w: cannot allocate 36893488147419103232 bytes");
  EXPECT_EQ(kind(errorf("w: %s", "other")), "fault: w: other");
  // The value is kept so that the last line can show that the old limit is back.
  const uint64_t machine = scriptAllocationLimit();
  // From here to the reset the checks are EXPECTs, which carry on after a failure; leaving early
  // would keep the limit of 1000 bytes for tests that run later in this process.
  setScriptAllocationLimit(1000);
  EXPECT_EQ(scriptAllocationLimit(), uint64_t(1000));
  EXPECT_EQ(faultOf([] { checkAllocation("w", 1001); }), "w: cannot allocate 1001 bytes");
  EXPECT_TRUE(allocationStatus("w", 1000).ok());
  // Zero is no limit of its own: it drops the lowered one and brings the machine's value back.
  setScriptAllocationLimit(0);
  EXPECT_EQ(scriptAllocationLimit(), machine);
}

}  // namespace
}  // namespace wexel
