/*
 * Tests the built-in scalar types as the language sees them: registration order, zero values,
 * coercion, JSON text, number parsing, rune iteration and class members. The fixture's helpers
 * push operands on a frame's data stack, invoke a member found by name, and return everything it
 * left there. Many tables compare raw bits as well as kinds, so a result that merely looks equal
 * is not enough. _renderJson also needs a builder on ZStack.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "internal/core/value/string_builder.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/ring_zero.h"
#include "tests/unit/support/type_fixtures.h"

namespace wexel {
namespace {

using testing::faultOf;
using testing::FrameFixture;

class PrimitiveTypesTest : public ::testing::Test {
 protected:
  // The tests read gScalarTypes and look types up in the registrar, so the types must be in place
  // before each body runs.
  void SetUp() override { test::ensureRingZeroTypes(); }

  // Calls an instance method on v; returns what it left on the data stack.
  std::vector<Value> call(const Value& v, const char* method) {
    TypeObjPair p = NewTypeObjPair(v);
    Type::MethodByName(p.Typ, method)->invokeCall(&fx.frame, p);
    return drain();
  }
  // Arguments are pushed in order, so the last one ends up on top. The receiver is the type object
  // itself. If the method faults, drain is skipped and the operands stay on the stack for the test
  // to inspect or clear.
  std::vector<Value> callClass(Type* t, const char* method, std::vector<Value> args) {
    for (auto& a : args) fx.ds().Push(a);
    Type::ClassMethodByName(t, method)->invokeCall(&fx.frame, {Value::object(t), t->WexelType()});
    return drain();
  }
  // The snapshot runs from bottom to top, so index 0 is the deepest result and the last element is
  // what was on top. Clearing keeps one call's results out of the next.
  std::vector<Value> drain() {
    std::vector<Value> out = fx.ds().SnapshotItems();
    fx.ds().Clear();
    return out;
  }
  FrameFixture fx;
};

TEST_F(PrimitiveTypesTest, RegisteredInOrderAndMappedFromScalars) {
  TypeRegistrar* g = GetTypeRegistrar();
  const char* order[] = {"Any", "Bool", "String", "Int", "Uint", "Float", "Null"};
  // Indexes are checked relative to Any, so types registered earlier do not disturb the test.
  int64_t first = g->Get("Any")->typeIdx;
  for (int i = 0; i < 7; ++i) {
    Type* t = g->Get(order[i]);
    ASSERT_NE(t, nullptr) << order[i];
    EXPECT_EQ(t->typeIdx, first + i) << order[i];
    EXPECT_EQ(t->GetParent(), gProtoType) << order[i];
  }
  EXPECT_EQ(typeOfValue(Value()), gScalarTypes.Null);
  EXPECT_EQ(typeOfValue(Value::boolean(true)), gScalarTypes.Bool);
  EXPECT_EQ(typeOfValue(Value::string("s")), gScalarTypes.String);
  EXPECT_EQ(typeOfValue(Value::integer(1)), gScalarTypes.Int);
  EXPECT_EQ(typeOfValue(Value::uinteger(1)), gScalarTypes.Uint);
  EXPECT_EQ(typeOfValue(Value::floating(1)), gScalarTypes.Float);
  EXPECT_EQ(gScalarTypes.Int->name, "Int");

  struct Zero {
    const char* type;
    Kind kind;
  };
  for (auto [name, kind] : {Zero{"Any", Kind::Null}, Zero{"Bool", Kind::Bool}, Zero{"String", Kind::String},
                            Zero{"Int", Kind::Int}, Zero{"Uint", Kind::Uint}, Zero{"Float", Kind::Float},
                            Zero{"Null", Kind::Null}}) {
    Value z = g->Get(name)->Zero();
    EXPECT_EQ(z.kind(), kind) << name;
    EXPECT_EQ(z.bits(), 0u) << name;  // false, "", 0, 0u, 0.0
  }
  // ProtoType, the parent of the seven types above, has no zero value and faults with its own
  // name.
  EXPECT_EQ(faultOf([&] { g->Get("ProtoType")->Zero(); }), "ProtoType: no zero value");
}

TEST_F(PrimitiveTypesTest, CheckCoerce) {
  TypeRegistrar* g = GetTypeRegistrar();
  const double nan = std::nan("");
  struct Case {
    const char* type;
    Value in;
    Value want;  // ignored when fault is set
    const char* fault;
  };
  // Int and Uint convert into each other by keeping the 64 bits, so the largest Uint becomes -1
  // and back. A Float is refused for Int even when it is whole. Int to Float may round:
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, and becomes 2^53.
  const Case cases[] = {
      {"Any", Value(), Value(), nullptr},
      {"Bool", Value::floating(0.0), Value::boolean(false), nullptr},
      {"Bool", Value::floating(nan), Value::boolean(true), nullptr},
      {"Bool", Value::string("false"), Value::boolean(true), nullptr},
      {"Bool", Value(), {}, "value is not Truthy: <nil>"},
      {"Int", Value::uinteger(18446744073709551615u), Value::integer(-1), nullptr},
      {"Int", Value::floating(2.0), {}, "Int.checkCoerceType: value Float is not integral"},
      {"Int", Value(), {}, "Int.checkCoerceType: value <nil> is not integral"},
      {"Uint", Value::integer(-1), Value::uinteger(18446744073709551615u), nullptr},
      {"Uint", Value::boolean(true), {}, "Uint.checkCoerceType: value Bool is not integral"},
      {"Float", Value::integer(9007199254740993), Value::floating(9007199254740992.0), nullptr},
      {"Float", Value::uinteger(3), Value::floating(3.0), nullptr},
      {"Float", Value::boolean(true), {}, "Float.checkCoerceType: value Bool is not numeric"},
      {"String", Value::integer(5), {}, "String.checkCoerceType: value Int is not String"},
      {"String", Value::string("s"), Value::string("s"), nullptr},
      {"Null", Value::integer(0), {}, "Null.checkCoerceType: expected nil, got Int"},
      {"Null", Value(), Value(), nullptr},
  };
  for (const Case& c : cases) {
    Type* t = g->Get(c.type);
    if (c.fault) {
      EXPECT_EQ(faultOf([&] { t->CheckCoerceType(c.in); }), c.fault) << c.type;
      continue;
    }
    Value got = t->CheckCoerceType(c.in);
    EXPECT_EQ(got.kind(), c.want.kind()) << c.type;
    // Strings are compared by their text and other kinds by raw bits, which would also catch a
    // wrong sign on a zero.
    if (got.isString()) EXPECT_EQ(got.asString(), c.want.asString());
    else EXPECT_EQ(got.bits(), c.want.bits()) << c.type;
  }
  // 2^64 - 1 has no exact double and rounds up to 2^64. This helper uses its own name in the fault
  // text, distinct from the one CheckCoerceType gives.
  EXPECT_EQ(checkCoerceNumericToFloat(Value::uinteger(18446744073709551615u)), 18446744073709551616.0);
  EXPECT_EQ(faultOf([] { checkCoerceNumericToFloat(Value()); }),
            "Float.checkCoerceNumericToFloat: value <nil> is not numeric");
}

TEST_F(PrimitiveTypesTest, StringJsonWire) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain é", "\"plain é\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\u2028x\u2029", "\"\\u2028x\\u2029\""},
      {"a\xffz", "\"a\uFFFDz\""},
      {"\xe2\x82", "\"\uFFFD\uFFFD\""},  // each byte of a cut sequence
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stringJsonWire(in), want) << in;
}

TEST_F(PrimitiveTypesTest, ParseJsonNumber) {
  struct Case {
    const char* in;
    bool ok;
    Value want;
  };
  // A number without fraction or exponent gives an Int, otherwise a Float, so 1e3 is the Float
  // 1000.0. An integer one past the Int maximum is refused, not turned into a Float. A leading
  // plus and a bare ".5" are accepted although strict JSON forbids them; hex, spaces, underscores
  // and the words NaN and Inf are not.
  const Case cases[] = {
      {"12", true, Value::integer(12)},
      {"-0", true, Value::integer(0)},
      {"+7", true, Value::integer(7)},
      {"-9223372036854775808", true, Value::integer(std::numeric_limits<int64_t>::min())},
      {"1.5", true, Value::floating(1.5)},
      {"1e3", true, Value::floating(1000.0)},
      {"-2.5E-1", true, Value::floating(-0.25)},
      {".5", true, Value::floating(0.5)},
      {"1e-400", true, Value::floating(0.0)},  // underflow is not overflow
      {"4.9e-324", true, Value::floating(std::bit_cast<double>(uint64_t(1)))},
      {"9223372036854775808", false, {}},
      {"1e400", false, {}},
      {"-1e400", false, {}},
      {"0x10", false, {}},
      {"0x1.8p3", false, {}},
      {"NaN", false, {}},
      {"Inf", false, {}},
      {"", false, {}},
      {" 1", false, {}},
      {"1 ", false, {}},
      {"+", false, {}},
      {"1e", false, {}},
      {".", false, {}},
      {"1_000", false, {}},
  };
  for (const Case& c : cases) {
    Value got;
    EXPECT_EQ(parseJsonNumber(c.in, got), c.ok) << c.in;
    // After a refusal the contents of got are not checked, so callers should rely only on the
    // returned flag.
    if (!c.ok) continue;
    EXPECT_EQ(got.kind(), c.want.kind()) << c.in;
    EXPECT_EQ(got.bits(), c.want.bits()) << c.in;
  }
  // The member leaves the number and true, or false alone.
  auto r = call(Value::string("1e3"), "parseJsonNumber");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].isFloat());
  EXPECT_TRUE(r[1].asBool());
  r = call(Value::string("x"), "parseJsonNumber");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].asBool());
}

TEST_F(PrimitiveTypesTest, StringRuneIteration) {
  // Dispatched from the data stack, the receiver on top is replaced by the iterator.
  Value s = Value::string("h\xc3\xa9llo");
  fx.ds().Push(s);
  auto r = call(s, "_tryGetIter");
  // Two results, not three: the pushed string is gone, and the iterator lies under the success
  // flag.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[1].asBool());
  Iterator* it = r[0].asObject()->asIterator();
  ASSERT_NE(it, nullptr);
  std::vector<int64_t> runes;
  while (it->GetNext()) runes.push_back(it->Current().asInt());
  // Five runes come from six bytes. The pair c3 a9 decodes to 3 * 64 + 41 = 233.
  EXPECT_EQ(runes, (std::vector<int64_t>{104, 233, 108, 108, 111}));

  // The byte ff cannot occur in UTF-8. The two runes before it are still delivered, and the fault
  // gives its offset in bytes. Current then still returns the last good rune.
  StringRuneIter bad(Value::string("ab\xff"));
  EXPECT_TRUE(bad.GetNext());
  EXPECT_TRUE(bad.GetNext());
  EXPECT_EQ(faultOf([&] { bad.GetNext(); }), "StringRuneIter: invalid UTF-8 at offset 2");
  EXPECT_EQ(bad.Current().asInt(), 'b');
}

TEST_F(PrimitiveTypesTest, ToStringAndRenderJson) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    const char* text;
    const char* json;
  };
  // The two texts differ for whole floats: 2.0 is "2" as a string but "2.0" in JSON. Uint is
  // written without the "u" that formatNaturalString adds.
  const Case cases[] = {
      {Value::boolean(true), "true", "true"},
      {Value::integer(-42), "-42", "-42"},
      {Value::uinteger(7), "7", "7"},
      {Value::floating(2.0), "2", "2.0"},
      {Value::floating(1e6), "1e+06", "1e+06"},
      {Value::floating(std::nan("")), "NaN", "NaN"},
      {Value::floating(-inf), "-Inf", "-Inf"},
      {Value(), "null", "null"},
      {Value::string("a\"<"), "a\"<", "\"a\\\"\\u003c\""},
  };
  fx.rp->ZStack.Push(Value::object(NewStringBuilder()));
  // The pointer is used only while ZStack holds the builder, and not after the Clear below.
  auto* builder = fx.rp->ZStack.Peek().objectAs<StringBuilder>();
  for (const Case& c : cases) {
    auto r = call(c.v, "_toString");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].asString(), c.text);
    // All cases append to the same builder, so the old length marks where this case's output
    // begins.
    size_t before = builder->View().size();
    // The output goes to the builder alone; nothing may be left on the data stack.
    EXPECT_TRUE(call(c.v, "_renderJson").empty());
    EXPECT_EQ(builder->View().substr(before), c.json);
  }
  EXPECT_EQ(fx.rp->ZStack.Len(), 1);  // the builder stays

  fx.rp->ZStack.Clear();
  // With ZStack empty there is no builder to write to, and the call faults as an underflow of that
  // stack. A value of another kind on top gives a type mismatch instead.
  EXPECT_EQ(faultOf([&] { call(Value::integer(1), "_renderJson"); }), "Stack underflow: zStack");
  fx.rp->ZStack.Push(Value::integer(3));
  EXPECT_EQ(faultOf([&] { call(Value::integer(1), "_renderJson"); }),
            "type mismatch: expected *StringBuilder, got Int");
  // A foreign receiver is a type mismatch.
  EXPECT_EQ(faultOf([&] {
              // Invoked directly, because the call helper would look the method up on String. The
              // pair's type is null here, so the mismatch is found from the value itself.
              gScalarTypes.Int->MethodByName("_toString")->invokeCall(&fx.frame, {Value::string("x"), nullptr});
            }),
            "type mismatch: expected Int, got String");
}

TEST_F(PrimitiveTypesTest, ClassMembers) {
  struct Prop {
    Type* type;
    const char* name;
    Value want;
  };
  // The Float limits are given as bit patterns: the largest finite double, the smallest subnormal,
  // both infinities and one particular NaN. Comparing bits is what makes the NaN testable, since
  // NaN never equals itself.
  const Prop props[] = {
      {gScalarTypes.Int, "minInt", Value::integer(std::numeric_limits<int64_t>::min())},
      {gScalarTypes.Int, "maxInt", Value::integer(std::numeric_limits<int64_t>::max())},
      {gScalarTypes.Uint, "minUint", Value::uinteger(0)},
      {gScalarTypes.Uint, "maxUint", Value::uinteger(18446744073709551615u)},
      {gScalarTypes.Float, "maxFloat", Value::floating(std::bit_cast<double>(0x7FEFFFFFFFFFFFFFull))},
      {gScalarTypes.Float, "minNonZero", Value::floating(std::bit_cast<double>(0x1ull))},
      {gScalarTypes.Float, "+Inf", Value::floating(std::bit_cast<double>(0x7FF0000000000000ull))},
      {gScalarTypes.Float, "-Inf", Value::floating(std::bit_cast<double>(0xFFF0000000000000ull))},
      {gScalarTypes.Float, "NaN", Value::floating(std::bit_cast<double>(0x7FF8000000000001ull))},
  };
  for (const Prop& p : props) {
    PropertyMetadata* pm = p.type->GetClassPropertyMetadata(p.name);
    ASSERT_NE(pm, nullptr) << p.name;
    EXPECT_FALSE(pm->HasSet());
    EXPECT_EQ(pm->type, p.type) << p.name;  // bound by name at resolution
    // A class property's getter receives the type object as its receiver and leaves the value on
    // the data stack.
    pm->invokeGet(&fx.frame, {Value::object(p.type), p.type->WexelType()});
    Value got = fx.ds().Pop();
    EXPECT_EQ(got.kind(), p.want.kind()) << p.name;
    EXPECT_EQ(got.bits(), p.want.bits()) << p.name;
  }

  Type* f = gScalarTypes.Float;
  struct Call {
    const char* method;
    std::vector<Value> args;
    Value want;
  };
  const double nan = std::nan("");
  // 1.0 and 1.05 differ by 0.05, which is within 0.1 but not within 0.01, and a NaN is close to
  // nothing. In _pow the base is pushed first and the exponent lies on top: 2 and 10 give 1024,
  // not 100. Integer operands still give a Float, and 0 to the power -1 is +Inf.
  const Call calls[] = {
      {"isClose", {Value::floating(1.0), Value::floating(1.05), Value::floating(0.1)}, Value::boolean(true)},
      {"isClose", {Value::floating(1.0), Value::floating(1.05), Value::floating(0.01)}, Value::boolean(false)},
      {"isClose", {Value::floating(1.0), Value::floating(nan), Value::floating(0.1)}, Value::boolean(false)},
      {"isInf", {Value::floating(-std::numeric_limits<double>::infinity())}, Value::boolean(true)},
      {"isInf", {Value::floating(std::numeric_limits<double>::max())}, Value::boolean(false)},
      {"isNaN", {Value::floating(std::bit_cast<double>(0x7FF8000000000001ull))}, Value::boolean(true)},
      {"isNaN", {Value::uinteger(1)}, Value::boolean(false)},
      {"_pow", {Value::integer(2), Value::integer(10)}, Value::floating(1024.0)},
      {"_pow", {Value::integer(0), Value::integer(-1)}, Value::floating(std::numeric_limits<double>::infinity())},
  };
  for (const Call& c : calls) {
    auto r = callClass(f, c.method, c.args);
    ASSERT_EQ(r.size(), 1u) << c.method;
    EXPECT_EQ(r[0].kind(), c.want.kind()) << c.method;
    EXPECT_EQ(r[0].bits(), c.want.bits()) << c.method;
  }
  EXPECT_EQ(faultOf([&] { callClass(f, "isNaN", {Value::string("x")}); }),
            "Float.checkCoerceNumericToFloat: value String is not numeric");
  // The refused operand stays where it was (checks come before pops).
  EXPECT_EQ(fx.ds().Len(), 1);
  // Drops the refused string, so that _pow really starts with an empty stack and reports
  // underflow.
  fx.ds().Clear();
  EXPECT_EQ(faultOf([&] { callClass(f, "_pow", {}); }), "Stack underflow: dataStack");

  Type* s = gScalarTypes.String;
  // U+202E is the right-to-left override, which changes the order in which text is displayed.
  EXPECT_TRUE(callClass(s, "isDangerousRune", {Value::integer(0x202E)})[0].asBool());
  EXPECT_FALSE(callClass(s, "isDangerousRune", {Value::integer('a')})[0].asBool());
  // 2^40 is far beyond the last code point, U+10FFFF. The answer is false, not a fault, and the
  // value must not be cut down to a narrower type first.
  EXPECT_FALSE(callClass(s, "isDangerousRune", {Value::integer(int64_t(1) << 40)})[0].asBool());
  // The operand must be an Int. A Uint with the same number is refused, not converted.
  EXPECT_EQ(faultOf([&] { callClass(s, "isDangerousRune", {Value::uinteger(0x202E)}); }),
            "type mismatch: expected Int, got Uint");
}

}  // namespace
}  // namespace wexel
