/*
 * Checks cast rules by feeding a sub code and a Value to applyCastRule and comparing the answer
 * with a table. Most rows go through runCases, which first asks whether a result came back at all
 * and then compares kind and content with sameValue. Probes have a test of their own, because they
 * answer with a Bool for each sample and never refuse. The strict rows convert numbers by wrapping
 * or clamping and refuse text, while the soft rows refuse more misfits but also read literals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/engine/cast_words.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/object.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;

// The order is the contract: each position is the code given to applyCastRule and castWordName.
// ToInt, for example, is 7 and must name ">Int?". The probe test also relies on NullP to StringP
// being 0 to 5 without gaps.
enum Sub : int64_t {
  NullP, BoolP, IntP, UintP, FloatP, StringP,
  ToBool, ToInt, ToUint, ToFloat,
  SoftNull, SoftBool, SoftInt, SoftUint, SoftFloat, SoftString,
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUintMax = std::numeric_limits<uint64_t>::max();
// The smallest Uint that no longer fits an Int. Its bits read as signed are kIntMin, so it also
// appears where a Float has no proper Uint result.
constexpr uint64_t kTwo63u = uint64_t(1) << 63;

// An object with no content, used where a probe must say false and a conversion must refuse.
class Thing final : public Object {
 public:
  static constexpr const char* kHostName = "Thing";
  Thing() : Object(classIdOf<Thing>(), 0) {}
};

// Same kind and same bits (so -0.0 and 0.0 differ, NaN equals NaN).
bool sameValue(const Value& a, const Value& b) {
  // Int 5 and Uint 5 are different results here, so a conversion that gives the right number in
  // the wrong kind still fails.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.asBool() == b.asBool();
    case Kind::Int: return a.asInt() == b.asInt();
    case Kind::Uint: return a.asUint() == b.asUint();
    // == alone would merge the two zeros and reject a NaN against itself, hence the separate sign
    // and isnan tests. Two NaNs of the same sign match whatever their payload.
    case Kind::Float: return std::signbit(a.asFloat()) == std::signbit(b.asFloat()) &&
                             (a.asFloat() == b.asFloat() || (std::isnan(a.asFloat()) && std::isnan(b.asFloat())));
    case Kind::String: return a.asString() == b.asString();
    default: return a.asObject() == b.asObject();
  }
}

std::string show(const std::optional<Value>& v) {
  if (!v) return "<refused>";
  return std::string(kindName(v->kind())) + " " + formatNaturalString(*v);
}

// One row of a table. A want that holds Value::null() is a successful conversion to null, which
// differs from a refusal: SoftNull on "null" expects the first, on "NULL" the second.
struct Case {
  int64_t sub;
  Value in;
  std::optional<Value> want;  // nullopt: refused (the word leaves false alone)
};

// A wrong value is reported and the loop goes on, but a mismatch between result and refusal ends
// the call, so the rows after it are not run.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::optional<Value> got = applyCastRule(c.sub, c.in);
    std::string label = std::string(castWordName(c.sub)) + " on " + std::string(kindName(c.in.kind())) + " " +
                        (c.in.isObject() ? "<object>" : formatNaturalString(c.in));
    // Must come before the comparison below, which dereferences both optionals and needs c.want to
    // be filled whenever got is.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << label << ": got " << show(got);
    if (got) {
      EXPECT_TRUE(sameValue(*got, *c.want)) << label << ": got " << show(got) << ", want " << show(c.want);
    }
  }
}

const std::nullopt_t no = std::nullopt;

TEST(CastRulesTest, WordNamesInSubCodeOrder) {
  // Sized by kCastWordCount, so a word added without a name here leaves a null entry and fails the
  // comparison.
  const char* want[kCastWordCount] = {"Null?",   "Bool?",   "Int?",    "Uint?",    "Float?",   "String?",
                                      ">Bool?",  ">Int?",   ">Uint?",  ">Float?",  ">>Null?",  ">>Bool?",
                                      ">>Int?",  ">>Uint?", ">>Float?", ">>String?"};
  for (int64_t i = 0; i < kCastWordCount; ++i) EXPECT_STREQ(castWordName(i), want[i]) << i;
  EXPECT_EQ(castWordName(-1), nullptr);
  EXPECT_EQ(castWordName(kCastWordCount), nullptr);
  EXPECT_FALSE(applyCastRule(kCastWordCount, Value::integer(1)).has_value());
}

TEST(CastRulesTest, ProbesAnswerByExactKind) {
  Value obj = Value::object(makeRef<Thing>());
  // The position of a sample is the code of the probe that accepts it. The four fives differ only
  // in kind, and B(false) shows that BoolP looks at the kind, not at the truth of the value.
  std::vector<Value> samples = {Value::null(), B(false), I(5), U(5), F(5.0), S("5"), obj};
  // Row r is true only for sample r (the object matches no probe).
  for (int64_t sub = NullP; sub <= StringP; ++sub) {
    for (size_t i = 0; i < samples.size(); ++i) {
      std::optional<Value> got = applyCastRule(sub, samples[i]);
      ASSERT_TRUE(got && got->isBool()) << castWordName(sub);
      EXPECT_EQ(got->asBool(), int64_t(i) == sub) << castWordName(sub) << " on sample " << i;
    }
  }
}

// Strict casts accept numbers of any size. Uint to Int keeps the bits (kUintMax gives -1), and
// Float to Int drops the fraction toward zero, with kIntMin for NaN or anything out of range.
// 9223372036854774784.0 is the last double below 2^63 and still converts exactly.
TEST(CastRulesTest, StrictConversions) {
  Value obj = Value::object(makeRef<Thing>());
  // Float to Uint gives what a cast through Int would: -1.5 becomes -1 and then kUintMax, and 1e19
  // becomes kIntMin and then 2^63, although a Uint could hold it. In ToFloat, 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so it rounds to the even neighbour.
  runCases({
      {ToBool, B(true), B(true)},
      {ToBool, I(0), B(false)},
      {ToBool, I(-3), B(true)},
      {ToBool, U(0), B(false)},
      {ToBool, F(-0.0), B(false)},
      {ToBool, F(kNaN), B(true)},
      {ToBool, F(0.25), B(true)},
      {ToBool, S("true"), no},
      {ToBool, Value::null(), no},
      {ToBool, obj, no},

      {ToInt, I(-7), I(-7)},
      {ToInt, U(kUintMax), I(-1)},
      {ToInt, U(kTwo63u), I(kIntMin)},
      {ToInt, F(3.99), I(3)},
      {ToInt, F(-3.99), I(-3)},
      {ToInt, F(1e300), I(kIntMin)},
      {ToInt, F(-1e300), I(kIntMin)},
      {ToInt, F(kNaN), I(kIntMin)},
      {ToInt, F(kInf), I(kIntMin)},
      {ToInt, F(9223372036854775808.0), I(kIntMin)},
      {ToInt, F(-9223372036854775808.0), I(kIntMin)},
      {ToInt, F(9223372036854774784.0), I(9223372036854774784)},
      {ToInt, B(true), no},
      {ToInt, S("5"), no},

      {ToUint, U(9), U(9)},
      {ToUint, I(-1), U(kUintMax)},
      {ToUint, F(-1.5), U(kUintMax)},
      {ToUint, F(kNaN), U(kTwo63u)},
      {ToUint, F(1e19), U(kTwo63u)},
      {ToUint, F(7.9), U(7)},
      {ToUint, Value::null(), no},

      {ToFloat, F(2.5), F(2.5)},
      {ToFloat, I(-4), F(-4.0)},
      {ToFloat, U(kUintMax), F(18446744073709551616.0)},
      {ToFloat, I(9007199254740993), F(9007199254740992.0)},
      {ToFloat, S("1.0"), no},
      {ToFloat, B(true), no},
  });
}

// Soft casts refuse an integer that does not fit instead of wrapping it: 2^63 - 1 passes SoftInt
// and 2^63 does not. Floats are only partly stricter, since SoftInt on 1e300 still gives kIntMin.
TEST(CastRulesTest, SoftConversionsOfNonText) {
  Value obj = Value::object(makeRef<Thing>());
  // SoftUint tests the sign before truncating, so -0.5 is refused although it would truncate to 0,
  // while -0.0 passes. Floats below 2^64 convert exactly, and 2^64, infinity and NaN give 2^63.
  // SoftString keeps the kind visible in the text ("7u", "2.0") and refuses a String.
  runCases({
      {SoftNull, Value::null(), no},
      {SoftNull, I(0), no},

      {SoftBool, F(0.0), B(false)},
      {SoftBool, I(2), B(true)},
      {SoftBool, Value::null(), no},

      {SoftInt, I(5), I(5)},
      {SoftInt, U(kTwo63u - 1), I(int64_t(kTwo63u - 1))},
      {SoftInt, U(kTwo63u), no},
      {SoftInt, U(kUintMax), no},
      {SoftInt, F(-2.5), I(-2)},
      {SoftInt, F(1e300), I(kIntMin)},
      {SoftInt, B(true), no},

      {SoftUint, U(3), U(3)},
      {SoftUint, I(0), U(0)},
      {SoftUint, I(-1), no},
      {SoftUint, F(-0.5), no},
      {SoftUint, F(-0.0), U(0)},
      {SoftUint, F(2.9), U(2)},
      {SoftUint, F(1e19), U(10000000000000000000u)},
      {SoftUint, F(18446744073709549568.0), U(18446744073709549568u)},
      {SoftUint, F(18446744073709551616.0), U(kTwo63u)},
      {SoftUint, F(kInf), U(kTwo63u)},
      {SoftUint, F(-kInf), no},
      {SoftUint, F(kNaN), U(kTwo63u)},

      {SoftFloat, I(3), F(3.0)},
      {SoftFloat, U(3), F(3.0)},
      {SoftFloat, F(kNaN), F(kNaN)},
      {SoftFloat, Value::null(), no},

      {SoftString, I(-3), S("-3")},
      {SoftString, U(7), S("7u")},
      {SoftString, F(2.0), S("2.0")},
      {SoftString, F(1e6), S("1e+06")},
      {SoftString, B(true), S("true")},
      {SoftString, Value::null(), S("null")},
      {SoftString, S("abc"), no},
      {SoftString, obj, no},
  });
}

// The whole text must be one literal, so spaces, other letter case and trailing characters are
// refused. Digits without "u" read as an Int: 18446744073709551615 wraps to -1, which SoftInt
// returns and SoftUint refuses as negative. With the "u" it is kUintMax.
TEST(CastRulesTest, SoftConversionsReadLiterals) {
  runCases({
      {SoftNull, S("null"), Value::null()},
      {SoftNull, S("NULL"), no},
      {SoftNull, S("null "), no},

      {SoftBool, S("true"), B(true)},
      {SoftBool, S("false"), B(false)},
      {SoftBool, S("True"), no},
      {SoftBool, S("1"), no},

      {SoftInt, S("42"), I(42)},
      {SoftInt, S("-42"), I(-42)},
      {SoftInt, S("42u"), no},
      {SoftInt, S("4.2"), no},
      {SoftInt, S(" 5"), no},
      {SoftInt, S(""), no},
      {SoftInt, S("abc"), no},
      {SoftInt, S("-"), no},
      {SoftInt, S("18446744073709551615"), I(-1)},

      {SoftUint, S("42"), U(42)},
      {SoftUint, S("42u"), U(42)},
      {SoftUint, S("-1"), no},
      {SoftUint, S("18446744073709551615"), no},
      {SoftUint, S("18446744073709551615u"), U(kUintMax)},
      {SoftUint, S("1.0"), no},

      {SoftFloat, S("42"), F(42.0)},
      {SoftFloat, S("1e3"), F(1000.0)},
      {SoftFloat, S("2.5"), F(2.5)},
      {SoftFloat, S("3u"), F(3.0)},
      {SoftFloat, S("x1"), no},
      {SoftFloat, S(""), no},
  });
}

}  // namespace
}  // namespace wexel
