/*
 * Checks the limits, ordering and fault messages of a bounded stack, an insertion-ordered name map
 * with its iterator, and a map that finds items by name or by ordinal. Each test builds its own
 * container and steps it through changes, so later expectations depend on the earlier calls in the
 * same test.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/value/key_value.h"
#include "internal/core/value/ordinal_map.h"
#include "internal/core/value/sfm.h"
#include "internal/core/value/stack.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

TEST(StackTest, LimitsAndMessages) {
  auto ds = NewStack<Value>("dataStack", 1024);
  for (int i = 0; i < 1024; ++i) ds.Push(Value::integer(i));
  EXPECT_EQ(faultOf([&] { ds.Push(Value()); }), "Stack overflow: dataStack");
  EXPECT_EQ(ds.Len(), 1024);
  auto sw = NewStack<Value>("colonSwitchTargets", 3);
  for (int i = 0; i < 3; ++i) sw.Push(Value());  // null is an ordinary element
  EXPECT_EQ(faultOf([&] { sw.Push(Value()); }), "Stack overflow: colonSwitchTargets");

  auto t = NewAuxStack<Value>("tStack", 256);
  // The stack is empty for Pop and Peek. Once it holds one item, index 1 is past the end: Get
  // reports an index fault, while AddrAt and At report underflow.
  EXPECT_EQ(faultOf([&] { t.Pop(); }), "Stack underflow: tStack");
  EXPECT_EQ(faultOf([&] { t.Peek(); }), "Stack underflow: tStack");
  t.Push(Value::integer(1));
  EXPECT_EQ(faultOf([&] { t.Get(1); }), "Stack index out of range: tStack");
  EXPECT_EQ(faultOf([&] { t.AddrAt(1); }), "Stack underflow: tStack");
  EXPECT_EQ(faultOf([&] { t.At(-1); }), "Stack underflow: tStack");
}

TEST(StackTest, AddressingRemoveSnapshotRestore) {
  auto s = NewStack<Value>("xStack", 4);
  for (const char* c : {"a", "b", "c"}) s.Push(Value::string(c));
  // At counts from the top and Get from the bottom, so with a, b, c pushed, At(0) is c and Get(0)
  // is a.
  EXPECT_EQ(s.At(0).asString(), "c");
  EXPECT_EQ(s.Get(0).asString(), "a");
  auto snap = s.SnapshotItems();
  // RemoveAt also counts from the top. Taking position 1 closes the gap and leaves c above a.
  EXPECT_EQ(s.RemoveAt(1).asString(), "b");
  EXPECT_EQ(s.Len(), 2);
  EXPECT_EQ(s.At(0).asString(), "c");
  EXPECT_EQ(s.At(1).asString(), "a");
  EXPECT_EQ(s.RemoveAt(0).asString(), "c");
  ASSERT_EQ(snap.size(), 3u);  // a snapshot is not changed by later pops
  EXPECT_EQ(snap[1].asString(), "b");

  std::vector<Value> four(4, Value::integer(9)), five(5, Value::integer(9));
  // One item is left here and the limit is 4, so a length of 4 shows that restoring replaces the
  // contents instead of adding to them.
  s.RestoreItems(four);
  EXPECT_EQ(s.Len(), 4);
  EXPECT_EQ(faultOf([&] { s.RestoreItems(five); }), "Stack restore overflow: xStack");
  EXPECT_EQ(s.Len(), 4);
  s.Clear();
  EXPECT_EQ(s.Len(), 0);
  EXPECT_TRUE(s.SnapshotItems().empty());
  s.Clear();
  EXPECT_EQ(s.Len(), 0);
}

TEST(SFMTest, IndexFromThe65thEntryKeepsPositions) {
  SFM<Value> m(4);
  // The 4 given to the constructor is no limit. 64 names are still held without an index, and the
  // next new name builds it.
  for (int i = 0; i < 64; ++i) m.Add("f" + std::to_string(i), Value::integer(i));
  EXPECT_FALSE(m.indexed());
  int64_t before = m.IndexOf("f40");
  m.Set("f64", Value::integer(64));  // Set of a new name appends like Add
  EXPECT_TRUE(m.indexed());
  EXPECT_EQ(m.IndexOf("f40"), before);
  EXPECT_EQ(m.IndexOf("f64"), 64);
  m.Add("f65", Value());
  EXPECT_EQ(m.IndexOf("f65"), 65);
  EXPECT_EQ(m.Get("f63").asInt(), 63);
}

TEST(SFMTest, AddSetAndErrors) {
  SFM<Value> m;
  m.Add("a", Value::integer(1));
  m.Add("b", Value::integer(2));
  m.Set("a", Value::integer(10));
  EXPECT_EQ(m.IndexOf("a"), 0);
  EXPECT_EQ(m.Get("a").asInt(), 10);
  EXPECT_EQ(faultOf([&] { m.Add("a", Value()); }), "SFM.Add: duplicate name \"a\"");
  EXPECT_EQ(m.Len(), 2);
  EXPECT_EQ(faultOf([&] { m.Add("", Value()); }), "SFM.Add: empty name");
  // Set takes the empty name that Add refuses, and appends it at position 2.
  m.Set("", Value::integer(3));
  EXPECT_EQ(m.IndexOf(""), 2);
  EXPECT_EQ(faultOf([&] { m.Get("zz\n"); }), "SFM.IndexOf: key \"zz\\n\" not found");
  EXPECT_EQ(faultOf([&] { m.ItemAt(3); }), "SFM.ItemAt: index 3 out of range for len 3");
}

TEST(SFMTest, IterationYieldsKeyValuesAndSeesAppends) {
  SFM<Value> m;
  m.Add("x", Value::integer(1));
  auto it = SFMGetIter(&m);
  // The iterator starts at position -1, before the first entry, so GetNext must succeed before
  // Current can be read.
  EXPECT_EQ(faultOf([&] { it->Current(); }), "SFM.ItemAt: index -1 out of range for len 1");
  ASSERT_TRUE(it->GetNext());
  m.Add("y", Value::integer(2));
  Value kv = it->Current();
  auto* p = static_cast<KeyValue*>(kv.asObject());
  EXPECT_EQ(p->Key.asString(), "x");
  EXPECT_EQ(p->Val.asInt(), 1);
  ASSERT_TRUE(it->GetNext());
  EXPECT_EQ(static_cast<KeyValue*>(it->Current().asObject())->Key.asString(), "y");
  EXPECT_FALSE(it->GetNext());
  EXPECT_FALSE(it->GetNext());

  auto none = SFMGetIter<Value>(nullptr);
  EXPECT_FALSE(none->GetNext());
  EXPECT_EQ(faultOf([&] { none->Current(); }), "NullIter.Current: called");
}

TEST(OrdinalMapTest, DenseOrdinalsAndErrors) {
  OrdinalMap<std::string> m;
  m.Add("Any", "any");
  m.Add("Bool", "bool");
  EXPECT_EQ(m.GetByOrdinal(1), "bool");
  EXPECT_EQ(faultOf([&] { m.GetByOrdinal(2); }), "OrdinalMap.GetByOrdinal: out of range 2");
  EXPECT_EQ(faultOf([&] { m.Add("Any", "x"); }), "OrdinalMap: item already exists for name: Any");
  EXPECT_EQ(faultOf([&] { m.Add("", "x"); }), "OrdinalMap: Attempt to add item with empty name");
  EXPECT_EQ(m.Len(), 2);
  EXPECT_EQ(m.GetByName("Any").first, "any");
  EXPECT_FALSE(m.GetByName("Int").second);
  // The callback gives the name belonging to a stored item. After the cut to one item the name
  // Bool is free, so it can be added again and gets ordinal 1 once more.
  m.TruncateTo(1, [](const std::string& s) { return s == "bool" ? "Bool" : "Any"; });
  EXPECT_EQ(m.Len(), 1);
  EXPECT_FALSE(m.GetByName("Bool").second);
  m.Add("Bool", "bool2");
  EXPECT_EQ(m.GetByOrdinal(1), "bool2");
}

}  // namespace
}  // namespace wexel
