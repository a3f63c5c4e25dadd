/*
 * Checks a list of string pairs that can be used both as an ordered list and as a lookup by key.
 * Lookups take the first pair with a matching key, while adding never merges, so duplicates can
 * coexist. Calls that take language values check that keys and values are strings and fault
 * otherwise. Read as a language value, a pair comes out as a box object that can be compared with
 * others and appended again.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/collections/string_key_value_list.h"
#include "internal/core/value/fmt.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::S;

using test::faultOf;

TEST(StringKeyValueListTest, DuplicateKeysFirstWins) {
  auto l = NewStringKeyValueListWithCapacity(0);
  l->AddFromAny(S("a"), S("1"));
  l->AddFromAny(S("a"), S("2"));
  EXPECT_EQ(l->Len(), 2);
  EXPECT_EQ(l->Get(S("a")), "1");
  l->Put(S("a"), S("3"));
  // Put replaced the value in the first "a" pair only; the second still holds "2".
  EXPECT_EQ(l->At(0).Val, "3");
  EXPECT_EQ(l->At(1).Val, "2");
  l->Put(S("b"), S("4"));  // a missing key appends
  EXPECT_EQ(l->At(2), (StringKeyValue{"b", "4"}));
  EXPECT_TRUE(l->Has(S("b")));
  EXPECT_FALSE(l->Has(S("A")));
  EXPECT_EQ(faultOf([&] { l->Get(S("A")); }), "StringKeyValueList.Get: key \"A\" not found");
  EXPECT_EQ(*l->Find("a"), "3");
  // Find reports a missing key with a null pointer, where Get faults, so its result needs a check
  // before it is dereferenced.
  EXPECT_EQ(l->Find("zz"), nullptr);
}

TEST(StringKeyValueListTest, KeysAndValuesMustBeStrings) {
  auto l = NewStringKeyValueListWithCapacity(0);
  const Value one = Value::integer(1);
  EXPECT_EQ(faultOf([&] { l->Put(one, Value()); }), "StringKeyValueList: expected String, got Int");
  // The key is fine here; the null value alone causes the refusal, so null is not stored as an
  // empty string.
  EXPECT_EQ(faultOf([&] { l->Put(S("k"), Value()); }), "StringKeyValueList: expected String, got <nil>");
  EXPECT_EQ(faultOf([&] { l->AddFromAny(S("k"), one); }), "StringKeyValueList: expected String, got Int");
  EXPECT_EQ(faultOf([&] { l->Get(one); }), "StringKeyValueList: expected String, got Int");
  EXPECT_EQ(faultOf([&] { l->Has(one); }), "StringKeyValueList: expected String, got Int");
  EXPECT_EQ(faultOf([&] { l->AppendFromAny(S("x")); }),
            "StringKeyValueList.setCoerceFromAnyFn: expected StringKeyValue, got String");
  // None of the refused calls above left a pair behind, not even those whose key was valid.
  EXPECT_EQ(l->Len(), 0);
}

TEST(StringKeyValueListTest, PairsReadAsValueBoxes) {
  auto l = NewStringKeyValueListWithCapacity(0);
  l->Add("k", "v");
  l->Add("k2", "v2");
  Value p = l->AtAsAny(0);
  auto* box = p.objectAs<StringKeyValueBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Key, "k");
  EXPECT_EQ(typeNameOf(p), "StringKeyValue");
  // Pairs compare by content, so a fresh equal box is found.
  EXPECT_TRUE(l->HasItemFromAny(Value::object(makeRef<StringKeyValueBox>("k2", "v2"))));
  // The key matches but the value differs, so a key match alone does not make two pairs equal.
  EXPECT_FALSE(l->HasItemFromAny(Value::object(makeRef<StringKeyValueBox>("k2", "v"))));
  l->AppendFromAny(p);  // a box stores as a copy of its strings
  EXPECT_EQ(l->At(2), (StringKeyValue{"k", "v"}));

  Ref<Iterator> it = l->GetIter();
  std::string keys;
  while (it->GetNext()) keys += it->Current().objectAs<StringKeyValueBox>()->Key + ";";
  EXPECT_EQ(keys, "k;k2;k;");
}

TEST(StringKeyValueListTest, Constructors) {
  auto l = NewStringKeyValueListWithLen(2);
  EXPECT_EQ(l->Len(), 2);
  // The two pairs made by the length constructor have empty strings as keys, so a lookup of ""
  // succeeds.
  EXPECT_TRUE(l->Has(S("")));
  EXPECT_EQ(faultOf([] { NewStringKeyValueListWithCapacity(-1); }),
            "StringKeyValueList.NewStringKeyValueListWithCapacity: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewStringKeyValueListWithLen(-1); }),
            "StringKeyValueList.NewStringKeyValueListWithLen: length must be >= 0");
  EXPECT_EQ(typeNameOf(Value::object(l)), "*StringKeyValueList");
  // The list must also be reachable through the generic list interface once it is wrapped in a
  // value.
  EXPECT_NE(ListOps::from(Value::object(l)), nullptr);
}

}  // namespace
}  // namespace wexel
