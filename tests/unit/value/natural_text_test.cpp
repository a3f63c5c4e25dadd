/*
 * Pins down the text that values turn into and which values count as true. Both tables go through
 * a single function each, formatNaturalString and AnyToTruthy, and compare exact results. Date
 * values are built by a local helper from calendar fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/core/value/civil.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/natural.h"

namespace wexel {
namespace {

// The capability flag passed to Object and the asNaturalStringer override go together: one
// announces the interface, the other hands it out. Anon has neither and is printed as "<*Anon>".
struct Named final : public Object, public NaturalStringer {
  static constexpr const char* kHostName = "Named";
  Named() : Object(classIdOf<Named>(), kCapNaturalStringer) {}
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return "I am named"; }
};
struct Anon final : public Object {
  static constexpr const char* kHostName = "Anon";
  Anon() : Object(classIdOf<Anon>(), 0) {}
};

TEST(NaturalText, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole floats keep a ".0" and Uint gets a "u", so the text shows the kind. Exponents start at
  // 1e+06 on the large side and at 1e-05 on the small side; 123456.0 and 0.0001 stay plain.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(), "null"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {Value::integer(-7), "-7"},
      {Value::integer(INT64_MIN), "-9223372036854775808"},
      {Value::uinteger(255), "255u"},
      {Value::floating(1.0), "1.0"},
      {Value::floating(0.1), "0.1"},
      {Value::floating(2.5), "2.5"},
      {Value::floating(100000.0), "100000.0"},
      {Value::floating(123456.0), "123456.0"},
      {Value::floating(1000000.0), "1e+06"},
      {Value::floating(1234567.0), "1.234567e+06"},
      {Value::floating(0.0001), "0.0001"},
      {Value::floating(0.00001), "1e-05"},
      {Value::floating(1.5e-7), "1.5e-07"},
      {Value::floating(1e21), "1e+21"},
      {Value::floating(1e100), "1e+100"},
      {Value::floating(inf), "+Inf"},
      {Value::floating(-inf), "-Inf"},
      {Value::floating(std::nan("")), "NaN"},
      {Value::floating(-0.0), "-0.0"},
      {Value::floating(0.0), "0.0"},
      {Value::string("he said \"hi\""), "he said \"hi\""},
      {Value::object(makeRef<Named>()), "I am named"},
      {Value::object(makeRef<Anon>()), "<*Anon>"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNaturalString(c.v), c.want) << c.want;
}

TEST(NaturalText, DateTimes) {
  // Turns the shifted day count into seconds and adds the time of day: 07:05:03 adds 25200 + 300 +
  // 3 = 25503. Nanoseconds are kept apart.
  auto dt = [](int64_t y, int mo, int d, int h, int mi, int s, int32_t ns) {
    auto* r = new DateTimeRec;
    r->sec = (daysFromCivil(y, mo, d) + kUnixEpochDays) * kSecondsPerDay + h * 3600 + mi * 60 + s;
    r->nsec = ns;
    return Value::dateTime(r);
  };
  // A value on 1 January of year 1 prints as a time alone, with dots and milliseconds: 25000000 ns
  // is 025.
  EXPECT_EQ(formatNaturalString(dt(1, 1, 1, 7, 5, 3, 25000000)), "07.05.03.025");
  EXPECT_EQ(formatNaturalString(dt(2024, 2, 29, 23, 59, 58, 0)), "2024-02-29T23:59:58");
  // 120000 ns is 0.00012 s. Trailing zeros are dropped, and a zero fraction is left out entirely.
  EXPECT_EQ(formatNaturalString(dt(2024, 2, 29, 23, 59, 58, 120000)), "2024-02-29T23:59:58.00012");
  EXPECT_EQ(formatNaturalString(dt(70000, 12, 31, 0, 0, 0, 0)), "70000-12-31T00:00:00");
}

TEST(Truthiness, Table) {
  // Zero of either sign is false but NaN is true. Strings count by being empty or not, so "false"
  // and "0" are true.
  struct Case {
    Value v;
    bool want;
  } cases[] = {
      {Value::boolean(true), true},     {Value::boolean(false), false},
      {Value::integer(0), false},       {Value::integer(-1), true},
      {Value::uinteger(0), false},      {Value::uinteger(1), true},
      {Value::floating(0.0), false},    {Value::floating(-0.0), false},
      {Value::floating(std::nan("")), true},
      {Value::string(""), false},       {Value::string(" "), true},
      {Value::string("false"), true},   {Value::string("0"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(AnyToTruthy(c.v), c.want) << formatNaturalString(c.v);

  struct Bad {
    Value v;
    const char* msg;
  } bad[] = {
      {Value(), "value is not Truthy: <nil>"},
      {Value::dateTime(new DateTimeRec), "value is not Truthy: DateTime"},
      {Value::object(makeRef<Anon>()), "value is not Truthy: *Anon"},
  };
  for (const auto& b : bad) {
    try {
      AnyToTruthy(b.v);
      // Without this line, a call that returned normally would let the test pass.
      ADD_FAILURE() << b.msg;
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), b.msg);
    }
  }
}

}  // namespace
}  // namespace wexel
