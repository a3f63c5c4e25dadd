/*
 * Checks the lists that store a fixed element type, such as int8_t, float or string, behind the
 * common list interface for language values. Storing converts a language value to the element
 * type, wrapping integers and rounding floats, and reading converts it back, so what comes out may
 * differ from what went in. Membership tests compare with the value as read back. Other tests
 * cover sorting, constructor limits, and when byte lists share, copy or take over their storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/fmt.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;

using test::faultOf;

// Appends each value and reads all back as language values.
std::vector<Value> roundTrip(ListOps& l, const std::vector<Value>& in) {
  // Everything is appended before anything is read, so the list must start empty for the results
  // to line up with the inputs.
  for (const Value& v : in) l.AppendFromAny(v);
  std::vector<Value> out;
  for (int64_t i = 0; i < l.Len(); ++i) out.push_back(l.AtAsAny(i));
  return out;
}

std::vector<int64_t> asInts(const std::vector<Value>& vs) {
  std::vector<int64_t> out;
  for (const Value& v : vs) {
    // The kind is checked as well as the number: unsigned lists too must hand back Int, not Uint.
    EXPECT_TRUE(v.isInt());
    out.push_back(v.asInt());
  }
  return out;
}

TEST(TypedListTest, IntegerNarrowingWrapsAndReadsBackAsInt) {
  struct Case {
    const char* name;
    Ref<ListOps> list;
    std::vector<Value> in;
    std::vector<int64_t> want;
  };
  // Narrowing keeps the low bits. In Int8, 128 becomes 128 - 256 = -128, -129 becomes -129 + 256 =
  // 127, and 200 becomes -56. In Byte, 256 becomes 0. The largest Uint reads back as -1 because
  // reading yields a signed 64-bit Int.
  const Case cases[] = {
      {"Int8", NewInt8ListWithCapacity(0), {I(127), I(128), I(-129), U(255), I(200)}, {127, -128, 127, -1, -56}},
      {"Byte", NewByteListWithCapacity(0), {I(-1), I(256), I(3)}, {255, 0, 3}},
      {"Int16", NewInt16ListWithCapacity(0), {U(65535)}, {-1}},
      {"Uint32", NewUint32ListWithCapacity(0), {I(-1)}, {4294967295}},
      {"Uint", NewUintListWithCapacity(0), {I(-1), U(std::numeric_limits<uint64_t>::max())}, {-1, -1}},
      {"Int32", NewInt32ListWithCapacity(0), {I(int64_t(1) << 31)}, {INT32_MIN}},
      {"Uint16", NewUint16ListWithCapacity(0), {I(-1)}, {65535}},
      {"Int", NewIntListWithCapacity(0), {U(uint64_t(1) << 63)}, {INT64_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asInts(roundTrip(*c.list, c.in)), c.want);
    // A Float is refused even when it is whole, as 1.0 is, so integer lists never truncate
    // silently.
    EXPECT_EQ(faultOf([&] { c.list->AppendFromAny(F(1.0)); }),
              "MakeNumericListCoerceSetFn: expected integral, got Float");
    EXPECT_EQ(faultOf([&] { c.list->AppendFromAny(Value::boolean(true)); }),
              "MakeNumericListCoerceSetFn: expected integral, got Bool");
  }
  // The Uint 300 stored into an Int8List gives 44.
  auto l = NewInt8ListWithLen(1);
  l->PutFromAny(0, U(300));
  EXPECT_EQ(l->At(0), 44);
}

TEST(TypedListTest, MembershipSeesReadBackValues) {
  auto b = NewByteListWithCapacity(0);
  b->Append(3);
  EXPECT_TRUE(b->HasItemFromAny(I(3)));
  // The stored byte reads back as Int 3, and a Uint 3 is a different kind, so it is not found.
  EXPECT_FALSE(b->HasItemFromAny(U(3)));

  auto u = NewUintListWithCapacity(0);
  u->AppendFromAny(U(std::numeric_limits<uint64_t>::max()));
  EXPECT_TRUE(u->HasItemFromAny(I(-1)));
  // The very value that was appended is not found, because it now reads back as Int -1.
  EXPECT_FALSE(u->HasItemFromAny(U(std::numeric_limits<uint64_t>::max())));

  auto f = NewFloatListWithCapacity(0);
  f->AppendFromAny(I(3));
  f->AppendFromAny(F(0.0));
  EXPECT_TRUE(f->AtAsAny(0).isFloat());
  EXPECT_TRUE(f->HasItemFromAny(F(3.0)));
  // The Int 3 was stored as 3.0 and reads back as Float, so searching for the Int fails.
  EXPECT_FALSE(f->HasItemFromAny(I(3)));
  EXPECT_TRUE(f->HasItemFromAny(F(-0.0)));
}

TEST(TypedListTest, FloatConversions) {
  auto f32 = NewFloat32ListWithCapacity(0);
  // Each input loses something different: 0.1 is rounded to the nearest float, 1e300 overflows to
  // infinity, and 16777217, which is 2^24 + 1, has no exact float and becomes 16777216.
  auto got = roundTrip(*f32, {F(0.1), F(1e300), F(-1e300), I(16777217), F(std::nan(""))});
  EXPECT_EQ(got[0].asFloat(), 0.10000000149011612);
  EXPECT_EQ(got[1].asFloat(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[2].asFloat(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[3].asFloat(), 16777216.0);
  EXPECT_TRUE(std::isnan(got[4].asFloat()));
  // The stored element reads back as 0.10000000149011612, which is not the double 0.1.
  EXPECT_FALSE(f32->HasItemFromAny(F(0.1)));
  EXPECT_EQ(faultOf([&] { f32->AppendFromAny(S("x")); }), "MakeRealListCoerceSetFn: expected a number, got String");

  // Rounding at the edge of the float range: the largest float stays,
  // just below the overflow midpoint rounds down, at it goes to infinity.
  const double maxf = std::numeric_limits<float>::max();
  EXPECT_EQ(narrowToFloat32(maxf), std::numeric_limits<float>::max());
  EXPECT_EQ(narrowToFloat32(std::nextafter(0x1.ffffffp127, 0.0)), std::numeric_limits<float>::max());
  EXPECT_EQ(narrowToFloat32(0x1.ffffffp127), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrowToFloat32(-std::numeric_limits<double>::infinity()), -std::numeric_limits<float>::infinity());

  auto f64 = NewFloatListWithCapacity(0);
  // 2^63 does not fit a signed 64-bit integer, so converting it by way of one would give a
  // negative result.
  EXPECT_EQ(roundTrip(*f64, {U(uint64_t(1) << 63)})[0].asFloat(), 9223372036854775808.0);
}

TEST(TypedListTest, StringListConversionAndSort) {
  auto s = NewStringList();
  for (const char* x : {"b", "a", "B", "ab"}) s->AppendFromAny(S(x));
  EXPECT_EQ(faultOf([&] { s->AppendFromAny(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  s->SortOrdered();
  // Upper case sorts before lower case because "B" is byte 0x42 and "a" is 0x61; "a" precedes "ab"
  // as its prefix.
  EXPECT_EQ(s->items(), (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_TRUE(s->AtAsAny(0).isString());

  // Bytes above 0x7f sort after ASCII (unsigned comparison).
  auto hi = NewStringListFromSlice({"\xc3\xa9", "z", ""});
  hi->SortOrdered();
  EXPECT_EQ(hi->items(), (std::vector<std::string>{"", "z", "\xc3\xa9"}));
}

TEST(TypedListTest, SortOrdersEveryOrderedKind) {
  auto f = NewFloatListWithCapacity(0);
  for (double x : {2.0, std::nan(""), -1.0, 0.0}) f->Append(x);
  f->SortOrdered();
  EXPECT_TRUE(std::isnan(f->At(0)));
  EXPECT_EQ(f->At(1), -1.0);
  EXPECT_EQ(f->At(2), 0.0);
  EXPECT_EQ(f->At(3), 2.0);

  // Many NaNs among many values: the comparator must stay a strict weak
  // order (an inconsistent one lets std::sort run off the array).
  auto big = NewFloat32ListWithCapacity(0);
  // Multiples of 3 from 0 to 1998 become NaN, which makes 667 of them. The rest are scattered over
  // -500 to 499.
  for (int i = 0; i < 2000; ++i) big->Append(i % 3 == 0 ? std::nanf("") : float((i * 7919) % 1000) - 500.0f);
  big->SortOrdered();
  int64_t nans = 0;
  while (nans < big->Len() && std::isnan(big->At(nans))) ++nans;
  EXPECT_EQ(nans, 667);
  // Starts one past the first number, so that At(i - 1) is never a NaN, which would fail the
  // comparison.
  for (int64_t i = nans + 1; i < big->Len(); ++i) EXPECT_LE(big->At(i - 1), big->At(i));

  auto u = NewUintListWithCapacity(0);
  u->Append(std::numeric_limits<uint64_t>::max());
  u->Append(1);
  u->SortOrdered();
  // The order is that of the stored uint64_t, not of the read-back Int, under which the largest
  // value would be -1 and come first.
  EXPECT_EQ(u->At(0), 1u);

  auto i8 = NewInt8ListWithCapacity(0);
  for (int8_t x : {1, -128, 127}) i8->Append(x);
  i8->SortOrdered();
  EXPECT_EQ(i8->items(), (std::vector<int8_t>{-128, 1, 127}));

  EXPECT_FALSE(NewAnyListWithCapacity(0)->IsOrdered());
  // Only the presence of a fault is checked, not its wording.
  EXPECT_NE(faultOf([] { NewAnyListWithCapacity(0)->SortOrdered(); }), "<no fault>");
}

TEST(TypedListTest, ConstructorsAndCounts) {
  EXPECT_EQ(NewByteListWithLen(3)->items(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(NewFloatListWithLen(3)->items(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(NewStringListWithLen(3)->items(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(NewIntListWithCapacity(5)->Len(), 0);
  // The requested capacity is a lower bound, so the list may reserve more than 5.
  EXPECT_GE(NewIntListWithCapacity(5)->Cap(), 5);

  EXPECT_EQ(faultOf([] { NewInt8ListWithCapacity(-1); }), "Int8List: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewFloatListWithLen(-1); }), "FloatList: length must be >= 0");
  EXPECT_EQ(faultOf([] { newIntegralList<uint8_t>("ByteList", -2); }), "ByteList: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewStringListWithCapacity(-1); }),
            "StringList.NewStringListWithCapacity: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewStringListWithLen(-1); }), "StringList.NewStringListWithLen: length must be >= 0");
  // A length that passes the sign check but cannot be allocated must end in a fault with a
  // message, not in an escaping C++ exception.
  EXPECT_EQ(faultOf([] { NewByteListWithLen(std::numeric_limits<int64_t>::max()); }),
            "ByteList: cannot allocate 9223372036854775807 bytes");

  EXPECT_EQ(typeNameOf(Value::object(NewInt8ListWithCapacity(0))), "*Int8List");
  EXPECT_EQ(typeNameOf(Value::object(NewFloat32ListWithCapacity(0))), "*Float32List");
}

TEST(TypedListTest, InitNewStringListGivesTheStringFace) {
  // A bare list has storage for strings but no conversions to or from language values; typed calls
  // such as Append work, while AtAsAny faults until the list is initialised.
  auto raw = makeRef<List<std::string>>();
  raw->Append("x");
  EXPECT_NE(faultOf([&] { raw->AtAsAny(0); }), "<no fault>");  // no conversion yet
  InitNewStringList(*raw);
  EXPECT_EQ(raw->AtAsAny(0).asString(), "x");
  EXPECT_EQ(faultOf([&] { raw->AppendFromAny(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
}

TEST(TypedListTest, ByteListSharesItsBufferAndCopiesStrings) {
  auto buf = std::make_shared<ByteList::Storage>();
  // The list is built on the caller's shared buffer and keeps using it, so writes through either
  // holder show up in the other.
  auto l = makeRef<ByteList>(buf);
  l->AppendFromAny(I(104));
  l->AppendBytes(std::vector<uint8_t>{105});
  EXPECT_EQ(*buf, (std::vector<uint8_t>{104, 105}));  // one buffer, two holders
  buf->push_back(0xff);
  EXPECT_EQ(l->Len(), 3);
  EXPECT_EQ(l->AtAsAny(2).asInt(), 255);
  EXPECT_EQ(l->AsString(), "hi\xff");  // bytes unchanged, valid UTF-8 or not
  EXPECT_EQ(NewByteList()->AsString(), "");
  l->AppendBytes(l->Bytes());  // its own bytes: copied after the array grows
  EXPECT_EQ(l->AsString(), "hi\xffhi\xff");
  // The list holds six bytes at this point, so offset 4 and length 2 pick the final "i" and 0xff.
  l->AppendBytes(l->Bytes().subspan(4, 2));  // a part of them, not at the start
  EXPECT_EQ(l->AsString(), "hi\xffhi\xffi\xff");

  std::string s = "abc";
  auto fs = NewByteListFromString(s);
  EXPECT_EQ(fs->Len(), 3);
  EXPECT_EQ(fs->Cap(), 3);
  fs->Put(0, 'z');
  // Changing the list left the source string alone, so its bytes were copied.
  EXPECT_EQ(s, "abc");

  std::vector<uint8_t> raw{1, 2};
  // The address is noted before the move so it can be compared with the list's storage afterwards.
  const uint8_t* data = raw.data();
  auto taken = NewByteListFromBytes(std::move(raw));
  EXPECT_EQ(taken->Bytes().data(), data);  // taken over, not copied

  // Lists of bytes made through the generic constructor are ByteLists too.
  Value v = Value::object(newIntegralList<uint8_t>("ByteList", 0));
  // The cast succeeds only if the generic constructor made a real ByteList, not a plain list of
  // uint8_t that merely carries the name.
  EXPECT_NE(v.objectAs<ByteList>(), nullptr);
  EXPECT_EQ(typeNameOf(v), "*ByteList");
  EXPECT_NE(ListOps::from(v), nullptr);
}

}  // namespace
}  // namespace wexel
