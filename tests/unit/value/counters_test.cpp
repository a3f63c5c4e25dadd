/*
 * Covers four counting types, first as plain host objects and then through the methods and
 * properties the language sees. The host tests check wrapping, thread behaviour and the arithmetic
 * of the averages. The CounterTypesTest tests push operands on the data stack, invoke members by
 * name and pop what was left, so the order of pushes and pops matters throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/value/string_builder.h"
#include "wexelembed/builtins.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"
#include "tests/unit/support/ring_zero.h"

namespace wexel {
namespace {

using test::I;

using test::faultOf;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CountersHost, CounterWrapsAndPrints) {
  Counter c;
  c.Set(kMax);
  c.Inc();
  EXPECT_EQ(c.Value(), kMin);
  c.Dec();
  EXPECT_EQ(c.Value(), kMax);
  c.Sub(kMin);  // max - min wraps to -1
  EXPECT_EQ(c.Value(), -1);
  EXPECT_EQ(c.NaturalString(), "-1");
  // The casts choose the overload for a null pointer of each class, which is printed as the type
  // name with nil.
  EXPECT_EQ(NaturalStringOf(static_cast<const Counter*>(nullptr)), "Counter(nil)");
  EXPECT_EQ(NaturalStringOf(static_cast<const AtomicInt*>(nullptr)), "AtomicInt(nil)");
}

TEST(CountersHost, AtomicIntReportsItsOwnResults) {
  auto a = NewAtomicInt();
  // Add, Sub, Inc and Dec return the value after the change: 0 + 2 gives 2, then 2 - 10 gives -8.
  // Dec from the minimum wraps to the maximum.
  EXPECT_EQ(a->Add(2), 2);
  EXPECT_EQ(a->Sub(10), -8);
  a->Set(kMin);
  EXPECT_EQ(a->Dec(), kMax);
  a->Set(0);
  constexpr int kThreads = 4, kEach = 1000;
  std::vector<std::thread> ts;
  // One inner vector per thread, all created before the threads start, so each thread appends only
  // to its own and no lock is needed.
  std::vector<std::vector<int64_t>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[size_t(t)].push_back(a->Inc());
    });
  // Joining comes before any read of the collected results, which the threads write without
  // synchronisation.
  for (auto& th : ts) th.join();
  EXPECT_EQ(a->Value(), kThreads * kEach);
  // Every increment saw a distinct result.
  std::vector<bool> hit(kThreads * kEach + 1, false);
  for (auto& v : seen)
    for (int64_t x : v) {
      // These bounds must hold before x is used as an index. The hit table has 4001 slots, with
      // slot 0 unused.
      ASSERT_GE(x, 1);
      ASSERT_LE(x, kThreads * kEach);
      EXPECT_FALSE(hit[size_t(x)]);
      hit[size_t(x)] = true;
    }
}

TEST(CountersHost, AverageWelford) {
  Average a;
  // With no samples all three results are zero, not the outcome of a division by zero.
  auto [m0, sd0, n0] = a.GetMeanStdDevAndN();
  EXPECT_EQ(m0, 0.0);
  EXPECT_EQ(sd0, 0.0);
  EXPECT_EQ(n0, 0);
  // The sum 40 over 8 samples gives mean 5. The squared deviations add up to 32, and 32 / 8 gives
  // variance 4, so the divisor is n and not n - 1.
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) a.Add(x);
  EXPECT_DOUBLE_EQ(a.Mean(), 5.0);
  EXPECT_DOUBLE_EQ(a.Variance(), 4.0);
  EXPECT_DOUBLE_EQ(a.StandardDeviation(), 2.0);
  EXPECT_EQ(a.N(), 8);
  a.Reset();
  a.Add(1.5);
  EXPECT_EQ(a.GetMeanAndN(), std::make_pair(1.5, int64_t(1)));
  EXPECT_EQ(a.Variance(), 0.0);
}

TEST(CountersHost, AverageStateBelongsTogetherUnderConcurrency) {
  Average a;
  // Every sample is 7.0, so a consistent reading has mean 7 and deviation 0 as soon as n is above
  // zero. A reading that mixed two states could pair a new count with an old mean.
  std::thread feeder([&] {
    for (int i = 0; i < 5000; ++i) a.Add(7.0);
  });
  for (int i = 0; i < 2000; ++i) {
    auto [mean, sd, n] = a.GetMeanStdDevAndN();
    if (n > 0) {
      EXPECT_EQ(mean, 7.0);
      EXPECT_EQ(sd, 0.0);
    } else {
      EXPECT_EQ(mean, 0.0);
    }
  }
  feeder.join();
  EXPECT_EQ(a.N(), 5000);
}

TEST(CountersHost, MovingAverage) {
  struct Case {
    int64_t span, wantSpan;
    // Alpha is 2 / (span + 1): span 3 gives 0.5 and span 20 gives 2/21. Spans below 1 are raised
    // to 1, which gives alpha 1.
    double alpha;
  } cases[] = {{3, 3, 0.5}, {1, 1, 1.0}, {0, 1, 1.0}, {-5, 1, 1.0}, {20, 20, 2.0 / 21}};
  for (const Case& c : cases) {
    auto m = NewMovingAverage(c.span);
    EXPECT_EQ(m->Span(), c.wantSpan) << c.span;
    EXPECT_DOUBLE_EQ(m->Alpha(), c.alpha) << c.span;
  }
  auto m = NewMovingAverage(3);
  for (double x : {10, 20, 20}) m->Add(x);
  // The first sample sets the mean to 10. Each later one moves it by half the distance: 10 to 15,
  // then 15 to 17.5.
  EXPECT_DOUBLE_EQ(m->Mean(), 17.5);
  EXPECT_EQ(m->N(), 3);
  // Reset drops the mean and count but keeps the span, so the next sample again sets the mean
  // outright.
  m->Reset();
  m->Add(4);
  EXPECT_EQ(m->GetMeanAndN(), std::make_pair(4.0, int64_t(1)));
  EXPECT_EQ(m->Span(), 3);

  // With alpha 1 each sample replaces the mean completely.
  auto one = NewMovingAverage(-5);
  one->Add(3);
  one->Add(9);
  EXPECT_EQ(one->Mean(), 9.0);
}

// ---------------------------------------------------------------- language side

class CounterTypesTest : public test::RingZeroCallTest {
 protected:
  Value get(const Value& recv, std::string_view name) {
    return Type::PropertyByName(typeOfValue(recv), name)->GetValue(recv);
  }
  // Runs a class method with a null receiver and pops the new object. Any constructor operands
  // must already be on the data stack.
  Value make(std::string_view typeName, std::string_view ctor = "new") {
    Type* t = type(typeName);
    Type::ClassMethodByName(t, ctor)->invokeCall(&frame, TypeObjPair{Value(), t});
    return ds().Pop();
  }
  // Keeps the stored order, since callers compare against an ordered list. A type with no method
  // metadata gives an empty list.
  std::vector<std::string> memberNames(Type* t) {
    std::vector<std::string> out;
    if (t->methodMetadata) {
      for (auto& it : t->methodMetadata->items()) out.push_back(it.Name);
    }
    return out;
  }
};

TEST_F(CounterTypesTest, RegisteredInOrderWithTheirMembers) {
  const char* order[] = {"Counter", "AtomicInt", "Average", "MovingAverage"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(type(order[i]), nullptr) << order[i];
    if (i > 0) {
      // The indexes must be consecutive, so the four types are registered one directly after
      // another.
      EXPECT_EQ(type(order[i])->TypeIdx(), type(order[i - 1])->TypeIdx() + 1);
    }
    EXPECT_TRUE(type(order[i])->Zero().isNull());
  }
  std::vector<std::string> counterMethods = {"_toString", "_renderJson", "inc", "dec", "add", "sub", "set", "zero"};
  EXPECT_EQ(memberNames(type("Counter")), counterMethods);
  EXPECT_EQ(memberNames(type("AtomicInt")), counterMethods);
  EXPECT_EQ(memberNames(type("Average")),
            (std::vector<std::string>{"add", "reset", "getMeanAndN", "getMeanStdDevAndN"}));
  EXPECT_EQ(type("Average")->GetPropertyNames(), (std::vector<std::string>{"mean", "stdDev", "variance", "n"}));
  EXPECT_EQ(type("MovingAverage")->GetPropertyNames(), (std::vector<std::string>{"mean", "n", "span"}));
  EXPECT_FALSE(type("MovingAverage")->HasClassMethod("new"));
  EXPECT_TRUE(type("MovingAverage")->HasClassMethod("newWithSpan"));
  EXPECT_EQ(type("Counter")->GetPropertyMetadata("value")->type, type("Int"));
  EXPECT_FALSE(type("Counter")->GetPropertyMetadata("value")->HasSet());
  EXPECT_EQ(faultOf([&] { type("Average")->CheckCoerceType(I(1)); }),
            "Average.checkCoerceType: expected Average or nil, got Int");
}

TEST_F(CounterTypesTest, CounterAndAtomicIntStackEffects) {
  Value c = make("Counter");
  call(c, "inc");
  // Counter's inc pushes nothing, whereas AtomicInt's inc below pushes the new value.
  EXPECT_EQ(ds().Len(), 0);
  EXPECT_EQ(get(c, "value").asInt(), 1);
  EXPECT_EQ(formatNaturalString(c), "1");

  Value a = make("AtomicInt");
  call(a, "inc");
  EXPECT_EQ(ds().Pop().asInt(), 1);
  // Sets the host object directly, so the calls that follow compute 2 + 5 = 7 and 7 - 10 = -3.
  a.objectAs<AtomicInt>()->Set(2);
  ds().Push(I(5));
  call(a, "add");
  EXPECT_EQ(ds().Pop().asInt(), 7);
  ds().Push(I(10));
  call(a, "sub");
  EXPECT_EQ(ds().Pop().asInt(), -3);
  ds().Push(I(9));
  call(a, "set");
  call(a, "zero");
  EXPECT_EQ(ds().Len(), 0);
  EXPECT_EQ(get(a, "value").asInt(), 0);
  call(a, "_toString");
  EXPECT_EQ(ds().Pop().asString(), "0");

  // A refused operand stays where it was and changes nothing.
  ds().Push(Value::floating(1.0));
  EXPECT_EQ(faultOf([&] { call(c, "add"); }), "type mismatch: expected Int, got Float");
  EXPECT_EQ(ds().Len(), 1);
  ds().Clear();
  EXPECT_EQ(get(c, "value").asInt(), 1);
  // Wrong receiver.
  EXPECT_EQ(faultOf([&] { Type::MethodByName(type("Counter"), "inc")->invokeCall(&frame, {a, type("Counter")}); }),
            "type mismatch: expected *Counter, got *AtomicInt");
}

TEST_F(CounterTypesTest, RenderJson) {
  Value c = make("Counter");
  ds().Push(I(-12));
  call(c, "set");
  auto sb = NewStringBuilder();
  // _renderJson takes its output builder from the top of ZStack, not from the data stack.
  rp->ZStack.Push(Value::object(sb));
  call(c, "_renderJson");
  EXPECT_EQ(sb->ToString(), "-12");
  EXPECT_EQ(ds().Len(), 0);
  rp->ZStack.Clear();
  rp->ZStack.Push(I(1));
  EXPECT_EQ(faultOf([&] { call(c, "_renderJson"); }), "type mismatch: expected *StringBuilder, got Int");
}

TEST_F(CounterTypesTest, Averages) {
  Value a = make("Average");
  call(a, "getMeanStdDevAndN");
  // Results come off in reverse: the count is on top, then the deviation, then the mean.
  EXPECT_EQ(ds().Pop().asInt(), 0);
  EXPECT_EQ(ds().Pop().asFloat(), 0.0);
  EXPECT_EQ(ds().Pop().asFloat(), 0.0);
  // The same samples as in the host test, but mixing Int, Uint and Float, which add converts to
  // floating point.
  for (Value x : {I(2), Value::uinteger(4), Value::floating(4), I(4), I(5), I(5), I(7), I(9)}) {
    ds().Push(x);
    call(a, "add");
  }
  EXPECT_EQ(get(a, "mean").asFloat(), 5.0);
  EXPECT_EQ(get(a, "variance").asFloat(), 4.0);
  EXPECT_EQ(get(a, "stdDev").asFloat(), 2.0);
  EXPECT_EQ(get(a, "n").asInt(), 8);
  ds().Push(Value::string("x"));
  EXPECT_EQ(faultOf([&] { call(a, "add"); }), "Float.checkCoerceNumericToFloat: value String is not numeric");
  ds().Clear();
  // The count is still 8, so the refused operand was not recorded.
  EXPECT_EQ(get(a, "n").asInt(), 8);
  call(a, "reset");
  call(a, "getMeanAndN");
  EXPECT_EQ(ds().Pop().asInt(), 0);
  EXPECT_EQ(ds().Pop().asFloat(), 0.0);

  // The span is pushed first because newWithSpan reads it from the data stack. It must be an Int:
  // the 3.0 tried at the end is refused, not converted.
  ds().Push(I(3));
  Value m = make("MovingAverage", "newWithSpan");
  for (int64_t x : {10, 20, 20}) {
    ds().Push(I(x));
    call(m, "add");
  }
  EXPECT_EQ(get(m, "mean").asFloat(), 17.5);
  EXPECT_EQ(get(m, "n").asInt(), 3);
  EXPECT_EQ(get(m, "span").asInt(), 3);
  ds().Push(Value::floating(3));
  EXPECT_EQ(faultOf([&] { make("MovingAverage", "newWithSpan"); }), "type mismatch: expected Int, got Float");
}

}  // namespace
}  // namespace wexel
