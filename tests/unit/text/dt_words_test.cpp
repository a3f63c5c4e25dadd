// The dt:: words and the DateTime / Interval language types driven through
// the interpreter: every accepted operand pair of every word, one refused
// pair per word with its message, and the saturation at the range ends.
// These tests build the whole global execution environment, so they live in
// a program of their own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/civil.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/error.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/scoped_tz.h"

namespace wexel {
namespace {

// Fixed operands, defined once per run.
constexpr const char* kPrelude =
    ": D ( 2024 3 5 14 7 9 ) DateTime.newDateTime^ ; "
    ": E ( 2024 3 5 12 0 0 ) DateTime.newDateTime^ ; "
    ": H Interval.hour ; : M Interval.minute ; ";

// Gives each test its own task and run provider, with the prelude words already defined. Both live
// as long as the fixture, so definitions and leftover stack values carry over from one run call to
// the next within a test, and several tests depend on that.
class DtWords : public ::testing::Test {
 public:
  void SetUp() override {
    // SetUp runs before each test, so this is called repeatedly when several tests share one
    // process.
    Status st = InitGlobalExecutionEnvironment();
    ASSERT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
    task = CreateLocalTask();
    rp = NewRunProviderWithLimits(1024, 1024, 256);
    // The prelude only defines words and prints nothing. An empty result therefore proves that it
    // compiled; a failure would come back as text starting with ERROR.
    ASSERT_EQ(run(kPrelude), "");
  }

  // The run's output, or "ERROR: " and the failure itself.
  std::string run(std::string_view text) {
    // Output and failure share one return string so that a table can expect either. On failure,
    // output printed before the error is not returned.
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    if (r.err.ok()) return r.output;
    std::string msg = r.err.error().message();
    // The search starts from the end, so only the text after the last marker is kept and whatever
    // precedes it is cut. The marker is eight characters long, which is the offset added below. A
    // message without the marker is returned whole.
    size_t at = msg.rfind("\nError: ");
    return "ERROR: " + (at == std::string::npos ? msg : msg.substr(at + 8));
  }

  Ref<Task> task;
  std::unique_ptr<RunProvider> rp;
};

// One program text and the complete string that run must return for it.
struct Case {
  const char* text;
  const char* want;
};

// Runs the cases in order on one fixture, so a later case can use a word that an earlier one
// defined. A mismatch is reported with its program text and the remaining cases still run.
void expectAll(DtWords* t, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(t->run(c.text), c.want) << c.text;
}

TEST_F(DtWords, ArithmeticOperandTable) {
  // Error texts name the operand types in the order they were pushed, so "1 H" reports Int,
  // Interval. A date-time and an interval add in either order, but only the date-time may come
  // first in a subtraction. Scaling takes whole numbers only. Division cuts toward zero, -7 ns / 2
  // = -3 ns, and refuses a divisor of zero or below.
  expectAll(this, {
      // dt::+
      {"D H dt::+ $", "2024-03-05T15:07:09"},
      {"H D dt::+ $", "2024-03-05T15:07:09"},
      {"H M dt::+ $", "1h1m0s"},
      {"1 H dt::+", "ERROR: dt::+: invalid operands Int, Interval"},
      {"H 1.5 dt::+", "ERROR: dt::+: invalid operands Interval, Float"},
      {"D D dt::+", "ERROR: dt::+: invalid operands DateTime, DateTime"},
      // dt::-
      {"D E dt::- $", "2h7m9s"},
      {"E D dt::- $", "-2h7m9s"},
      {"D H dt::- $", "2024-03-05T13:07:09"},
      {"M H dt::- $", "-59m0s"},
      {"H D dt::-", "ERROR: dt::-: invalid operands Interval, DateTime"},
      // dt::*
      {"3 H dt::* $", "3h0m0s"},
      {"H -2 dt::* $", "-2h0m0s"},
      {"1.5 H dt::*", "ERROR: dt::*: invalid operands Float, Interval"},
      {"H H dt::*", "ERROR: dt::*: invalid operands Interval, Interval"},
      // dt::/
      {"( 0 0 7 ) Interval.newInterval^ 2 dt::/ $", "3.5s"},
      {"-7 Interval.nanosecond dt::* 2 dt::/ $", "-3ns"},
      {"H 2.0 dt::/", "ERROR: dt::/: invalid operands Interval, Float"},
      {"6 H dt::/", "ERROR: dt::/: invalid operands Int, Interval"},
      {"H 0 dt::/", "ERROR: dt::/: divisor must be > 0, got 0"},
      {"H -2 dt::/", "ERROR: dt::/: divisor must be > 0, got -2"},
  });
}

TEST_F(DtWords, ComparisonOperandTable) {
  // Several results print without separators: "1-10" is 1, -1 and 0 from three comparisons. The
  // relational words report their refusals under the name dt::compare, so those expectations don't
  // carry the word that was run. Both operands must be of the same kind, and null is refused too.
  expectAll(this, {
      {"D E dt::compare $ E D dt::compare $ D D dt::compare $", "1-10"},
      {"H M dt::compare $ M H dt::compare $ H H dt::compare $", "1-10"},
      {"E D dt::< $ D E dt::< $ H M dt::< $ M H dt::< $", "truefalsefalsetrue"},
      {"D D dt::<= $ D E dt::<= $ H H dt::<= $ H M dt::<= $", "truefalsetruefalse"},
      {"D E dt::> $ E D dt::> $ H M dt::> $ M H dt::> $", "truefalsetruefalse"},
      {"D D dt::>= $ E D dt::>= $ H H dt::>= $ M H dt::>= $", "truefalsetruefalse"},
      {"D D dt::== $ D E dt::== $ H H dt::== $ H M dt::== $", "truefalsetruefalse"},
      {"D D dt::<> $ D E dt::<> $ H H dt::<> $ H M dt::<> $", "falsetruefalsetrue"},
      {"H D dt::compare", "ERROR: dt::compare: invalid operands Interval, DateTime"},
      {"H D dt::<", "ERROR: dt::compare: invalid operands Interval, DateTime"},
      {"D H dt::<=", "ERROR: dt::compare: invalid operands DateTime, Interval"},
      {"1 2 dt::>", "ERROR: dt::compare: invalid operands Int, Int"},
      {"H 1 dt::>=", "ERROR: dt::compare: invalid operands Interval, Int"},
      {"D \"x\" dt::==", "ERROR: dt::compare: invalid operands DateTime, String"},
      {"null D dt::<>", "ERROR: dt::compare: invalid operands <nil>, DateTime"},
  });
}

TEST_F(DtWords, RoundAndFormat) {
  // Rounding takes halves away from zero, so 1h30m to the hour is 2h and -1h30m is -2h; a zero
  // unit returns the value unchanged. For dt::fmt the format is checked before the value: "3 4"
  // has both wrong and the message names the format. An interval pattern made only of quoted text
  // is refused because it has no duration field.
  expectAll(this, {
      {"( 1 29 59 ) Interval.newInterval^ H dt::round $", "1h0m0s"},
      {"( 1 30 0 ) Interval.newInterval^ H dt::round $", "2h0m0s"},
      {"( -1 -30 0 ) Interval.newInterval^ H dt::round $", "-2h0m0s"},
      {"( 1 29 59 ) Interval.newInterval^ Interval.zero dt::round $", "1h29m59s"},
      {"H 1 dt::round", "ERROR: type mismatch: expected Interval, got Int"},
      {"D H dt::round", "ERROR: type mismatch: expected Interval, got DateTime"},
      {"D DateTime.longDate dt::fmt $", "Tuesday, March 5, 2024"},
      {"3 H dt::* Interval.clock dt::fmt $", "03:00:00"},
      {"3 \"hh\" dt::fmt", "ERROR: dt::fmt: value must be DateTime or Interval, got Int"},
      {"3 4 dt::fmt", "ERROR: dt::fmt: format must be String, got Int"},
      {"D \"yyy\" dt::fmt", "ERROR: dt::fmt DateTime: unsupported year run \"yyy\" (use yy or yyyy)"},
      {"H \"hh 'abc\" dt::fmt", "ERROR: dt::fmt: unterminated quoted literal"},
      {"H \"'abc'\" dt::fmt", "ERROR: dt::fmt Interval: pattern \"'abc'\" has no duration fields"},
  });
}

// The unit is tested before the value leaves the stack; the other words pop
// both operands first.
TEST_F(DtWords, WhatAFailureLeavesOnTheStack) {
  // Pushes 7, an hour and a bad unit. The refused unit is gone afterwards, while the hour it
  // should have rounded stays above the 7.
  EXPECT_EQ(run(": t1 7 H 1 dt::round ; t1"), "ERROR: type mismatch: expected Interval, got Int");
  // Prints the stack from the bottom up with a space after each item. It works because the failed
  // run left its values on the task's stack.
  EXPECT_EQ(run("ds$"), "7 1h0m0s ");
  // t2 drops values until the stack is empty, clearing what the previous failure left. t3 then
  // starts from a known depth; dt::+ has taken both its operands when it refuses them, so only the
  // 7 remains.
  EXPECT_EQ(run(": t2 depth 0 > if drop recurse then ; t2 : t3 7 1 H dt::+ ; t3"),
            "ERROR: dt::+: invalid operands Int, Interval");
  EXPECT_EQ(run("ds$"), "7 ");
  // The leftover 7 is cleared first so that dt::+ meets an empty stack. Only the first 23
  // characters are compared, which is exactly the length of the expected prefix.
  EXPECT_EQ(run("t2 dt::+").substr(0, 23), "ERROR: Stack underflow:");
}

// Interval counts wrap; nothing that makes a date-time or measures between
// two of them wraps.
TEST_F(DtWords, OverflowSaturatesDatesAndWrapsCounts) {
  // BIG is defined by the first case and used by later ones, so the order matters. Twice BIG is
  // 18446738400 s; taking away 2^64 ns, about 18446744073.71 s, leaves -5673.71 s, printed as
  // -1h34m33.7s. Differences between distant dates stop at the smallest or largest span instead. A
  // year beyond the range stops at the last representable second, and adding BIG to that only
  // fills its fraction with nines.
  expectAll(this, {
      {": BIG 2562047 H dt::* ; BIG $", "2562047h0m0s"},
      {"BIG BIG dt::+ $", "-1h34m33.709551616s"},
      {"( 1 1 1 0 0 0 ) DateTime.newDateTime^ ( 292277026596 12 4 0 0 0 ) DateTime.newDateTime^ dt::- $",
       "-2562047h47m16.854775808s"},
      {"( 292277026596 12 4 0 0 0 ) DateTime.newDateTime^ ( 1 1 1 0 0 0 ) DateTime.newDateTime^ dt::- $",
       "2562047h47m16.854775807s"},
      {"( 9000000000000000000 1 1 0 0 0 ) DateTime.newDateTime^ $", "292277024627-12-06T15:30:07"},
      {"( 9000000000000000000 1 1 0 0 0 ) DateTime.newDateTime^ BIG dt::+ $",
       "292277024627-12-06T15:30:07.999999999"},
      {"( -9000000000000000000 1 1 0 0 0 ) DateTime.newDateTime^ BIG dt::- .year $ drop",
       "-292277024626"},
      // Moving back by the most negative span moves forward by 2^63 ns.
      {"D -9223372036854775807 Interval.nanosecond dt::* Interval.nanosecond dt::- dt::- $",
       "2316-06-15T13:54:25.854775808"},
  });
}

TEST_F(DtWords, DateTimeMembers) {
  // The optional last number of newDateTime and newTime counts milliseconds: 5 prints as .005, and
  // 1500 carries into 1.5 seconds. Reading a property leaves its object on the stack, which is why
  // properties can be chained and a drop ends the line. "20243514790false" is 2024, 3, 5, 14, 7,
  // 9, 0 and false run together. Factories check the list length, then report the first element of
  // the wrong type, counting from zero.
  expectAll(this, {
      {"( 2024 3 5 14 7 9 5 ) DateTime.newDateTime^ $", "2024-03-05T14:07:09.005"},
      {"( 2024 2 30 ) DateTime.newDate^ $", "2024-03-01T00:00:00"},
      {"( 2024 13 0 ) DateTime.newDate^ $", "2024-12-31T00:00:00"},
      {"( 9 30 5 250 ) DateTime.newTime^ $", "09.30.05.250"},
      {"( 0 0 0 ) DateTime.newTime^ dup $ .isZero $ drop", "00.00.00.000true"},
      {"( 25 0 0 ) DateTime.newTime^ $", "0001-01-02T01:00:00"},
      {"( 2024 1 1 0 0 0 1500 ) DateTime.newDateTime^ $", "2024-01-01T00:00:01.500"},
      {"( 12345 6 7 1 2 3 ) DateTime.newDateTime^ $", "12345-06-07T01:02:03"},
      {"D .year $ .month $ .day $ .hour $ .minute $ .second $ .nanosecond $ .isZero $ drop",
       "20243514790false"},
      {"D ._toString^ $ drop", "2024-03-05T14:07:09"},
      {"DateTime.iso $ DateTime.date $ DateTime.time12 $ DateTime.time24 $",
       "yyyy-MM-ddTHH:mm:ss.sssZyyyy-MM-ddhh:mm:ss AHH:mm:ss"},
      {"DateTime.dateTime $ \"|\" $ DateTime.longDate $ \"|\" $ DateTime.shortDate $",
       "yyyy-MM-dd HH:mm:ss|EEEE, MMMM d, yyyy|MMM d, yyyy"},
      {"( 2024 3 ) DateTime.newDate^", "ERROR: DateTime factory: list len 2, want one of [3]"},
      {"( 1 2 3 4 5 ) DateTime.newDateTime^", "ERROR: DateTime factory: list len 5, want one of [6 7]"},
      {"( 1 2 ) DateTime.newTime^", "ERROR: DateTime factory: list len 2, want one of [3 4]"},
      {"( 2024 1.0 \"x\" ) DateTime.newDate^", "ERROR: DateTime factory: list[1] want Int, got Float"},
      {"2024 DateTime.newDate^", "ERROR: DateTime factory: want List, got Int"},
  });
}

TEST_F(DtWords, SinceMeasuresFromThePoppedValue) {
  // A date-time far in the future lies a negative span away.
  EXPECT_EQ(run("( 9999 1 1 ) DateTime.newDate^ dup .since^ Interval.zero dt::< $ drop"), "true");
  // The method pops one copy and leaves the other from dup for the final drop. An hour is a wide
  // margin for the time between the two clock reads.
  EXPECT_EQ(run("DateTime.now^ dup .since^ Interval.hour dt::< $ drop"), "true");
  // The receiver comes from the x stack and is a valid date-time, but the value measured is the 1
  // on the data stack. The refusal shows that the popped value is used, not the receiver.
  EXPECT_EQ(run("D >xs 1 x:.since^"), "ERROR: type mismatch: expected DateTime, got Int");
}

TEST_F(DtWords, IntervalMembers) {
  // Nanoseconds, microseconds and milliseconds read as whole numbers cut toward zero, so -1500 ns
  // gives -1 microsecond. Seconds, minutes, hours and days read as fractions: 36 hours is 1.5 days
  // and 36.0 hours, printed together as "1.536.0". Oversized parts carry, so 90 seconds and 500 ms
  // become 1m30.5s. Refused lists are reported under the DateTime factory prefix here as well.
  expectAll(this, {
      {"( 1 30 0 ) Interval.newInterval^ $", "1h30m0s"},
      {"( 0 0 90 500 ) Interval.newInterval^ $", "1m30.5s"},
      {"( 0 0 0 0 ) Interval.newInterval^ $", "0s"},
      {"1500 Interval.nanosecond dt::* $", "1.5µs"},
      {"-250 Interval.millisecond dt::* $", "-250ms"},
      {"( 26 3 4 500 ) Interval.newInterval^ $", "26h3m4.5s"},
      {"Interval.zero $ Interval.nanosecond $ Interval.microsecond $ Interval.millisecond $", "0s1ns1µs1ms"},
      {"Interval.second $ Interval.minute $ Interval.hour $", "1s1m0s1h0m0s"},
      {"-1500 Interval.nanosecond dt::* .microseconds $ .nanoseconds $ drop", "-1-1500"},
      {"36 H dt::* .days $ .hours $ drop", "1.536.0"},
      {"1500 Interval.millisecond dt::* .seconds $ .milliseconds $ .minutes $ drop", "1.515000.025"},
      {"Interval.clock $ Interval.clockMs $ \"|\" $ Interval.daysClock $ \"|\" $ Interval.signedDaysClock $",
       "hh:mm:sshh:mm:ss.sss|d hh:mm:ss|+d hh:mm:ss"},
      {"( 1 2 ) Interval.newInterval^", "ERROR: DateTime factory: list len 2, want one of [3 4]"},
      {"( 1 2 3 4.0 ) Interval.newInterval^", "ERROR: DateTime factory: list[3] want Int, got Float"},
  });
}

TEST_F(DtWords, JsonRenderings) {
  // The renderer takes its builder from the z stack and appends to it. Two renderings into one
  // builder therefore stand side by side, each in its own quotes, with no comma between. The 900
  // ms of the second case don't appear in the JSON text. A value on the z stack that is not a
  // builder is refused.
  expectAll(this, {
      {"StringBuilder.new^ >zs D ._renderJson^ drop ( 0 0 90 ) Interval.newInterval^ ._renderJson^ drop "
       "zs> .toString^ $ drop",
       "\"2024-03-05T14:07:09Z\"\"1m30s\""},
      {"StringBuilder.new^ >zs ( 2024 3 5 14 7 9 900 ) DateTime.newDateTime^ ._renderJson^ drop zs> .toString^ $ "
       "drop",
       "\"2024-03-05T14:07:09Z\""},
      {"1 >zs D ._renderJson^", "ERROR: type mismatch: expected *StringBuilder, got Int"},
  });
}

// A date-time in a named zone keeps that zone in its natural text and
// properties; patterns and the JSON rendering read it in UTC.
TEST_F(DtWords, NamedZoneViaTZ) {
  std::string out;
  {
    // The zone applies only inside this block. The output is captured before the guard ends and is
    // parsed outside it.
    test::ScopedTZ tz("America/New_York");
    out = run("DateTime.now^ .hour $ \" \" $ \"HH\" dt::fmt $");
  }
  // Starting at -1 keeps an unread field from passing as an hour.
  int local = -1, utc = -1;
  ASSERT_EQ(sscanf(out.c_str(), "%d %d", &local, &utc), 2) << out;
  // Adding 24 before the remainder handles the hours when UTC is already in the next day: local 22
  // and UTC 2 give (2 - 22 + 24) % 24 = 4.
  int behind = (utc - local + 24) % 24;
  EXPECT_TRUE(behind == 4 || behind == 5) << out;  // EDT or EST
}

// Interval registers right before DateTime; both refuse null and every
// other kind, while a builder's check lets null through.
TEST_F(DtWords, RegistrationAndCheckCoerce) {
  Type* iv = GetTypeRegistrar()->Get("Interval");
  Type* dt = GetTypeRegistrar()->Get("DateTime");
  Type* sb = GetTypeRegistrar()->Get("StringBuilder");
  // The pointers are dereferenced from here on, so a missing type must end the test at this point.
  ASSERT_TRUE(iv && dt && sb);
  // Pins the registration order: the two type indexes must be adjacent.
  EXPECT_EQ(dt->TypeIdx(), iv->TypeIdx() + 1);
  EXPECT_EQ(iv, Interval::languageType);
  EXPECT_EQ(sb, StringBuilder::languageType);

  using test::faultOf;
  EXPECT_EQ(faultOf([&] { iv->CheckCoerceType(Value()); }), "Interval.checkCoerceType: value <nil> is not Interval");
  EXPECT_EQ(faultOf([&] { iv->CheckCoerceType(Value::integer(1)); }),
            "Interval.checkCoerceType: value Int is not Interval");
  EXPECT_EQ(faultOf([&] { dt->CheckCoerceType(Value()); }), "DateTime.checkCoerceType: value <nil> is not DateTime");
  EXPECT_EQ(faultOf([&] { dt->CheckCoerceType(IntervalValue(1)); }),
            "DateTime.checkCoerceType: value Interval is not DateTime");
  EXPECT_EQ(faultOf([&] { sb->CheckCoerceType(Value::integer(1)); }),
            "StringBuilder.checkCoerceType: expected StringBuilder or nil, got Int");
  // The builder's check returns the null it was given, where the two checks above fault on it.
  EXPECT_TRUE(sb->CheckCoerceType(Value()).isNull());
  EXPECT_EQ(run("Interval.zero $ "), "0s");
  // The zero of a date-time is a real object at second 0, not null, and an interval's zero
  // likewise holds a count of 0.
  Value zero = dt->Zero();
  ASSERT_TRUE(zero.isDateTime());
  EXPECT_EQ(zero.asDateTime()->sec, 0);
  EXPECT_EQ(iv->Zero().objectAs<Interval>()->Duration, 0);
}

}  // namespace
}  // namespace wexel
