/*
 * Pins down the behaviour of the unsynchronised Any list: index limits and their messages, queue
 * and stack order, membership, snapshot iteration, shuffling, allocation limits and the shared
 * empty list. Lists are mostly built by anyOf and read back by ints, so a test can compare the
 * whole contents after a change. Failures are compared as text through faultOf, which yields "<no
 * fault>" when nothing was raised; the tests use that marker where the exact message does not
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::I;
using test::S;

using test::faultOf;

// Reads through the general ListOps interface, so it suits any list whose items are Int, whatever
// its concrete type.
std::vector<int64_t> ints(const ListOps& l) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < l.Len(); ++i) out.push_back(l.AtAsAny(i).asInt());
  return out;
}

// Built with Append, so the index order is the argument order.
Ref<AnyList> anyOf(std::initializer_list<int64_t> xs) {
  auto l = NewAnyListWithCapacity(0);
  for (int64_t x : xs) l->Append(I(x));
  return l;
}

TEST(ListTest, IndexChecksAndMessages) {
  auto l = anyOf({1, 2, 3});
  l->InsertAt(3, I(4));  // index == length appends
  EXPECT_EQ(ints(*l), (std::vector<int64_t>{1, 2, 3, 4}));
  l->DeleteAt(3);
  // DeleteAt brought the length back to 3, so insertion accepts 0 to 3 and 4 is the first index
  // refused.
  EXPECT_EQ(faultOf([&] { l->InsertAt(4, I(9)); }), "List: index 4 out of range for len 3");
  EXPECT_EQ(faultOf([&] { l->InsertAt(-1, I(9)); }), "List: index -1 out of range for len 3");
  EXPECT_EQ(faultOf([&] { l->InsertAtFromAny(5, I(9)); }), "List: index 5 out of range for len 3");

  auto two = anyOf({1, 2});
  EXPECT_EQ(faultOf([&] { two->DeleteAt(2); }), "List.DeleteAt: index 2 out of range for len 2");
  EXPECT_EQ(faultOf([&] { two->DeleteAt(-1); }), "List.DeleteAt: index -1 out of range for len 2");

  auto empty = NewAnyListWithCapacity(0);
  // Reading and replacing need an existing element, so index 0 fails on an empty list, while
  // InsertAt accepts it at the end of this test.
  EXPECT_EQ(faultOf([&] { empty->At(0); }), "List: index 0 out of range for len 0");
  EXPECT_EQ(faultOf([&] { empty->Put(0, I(1)); }), "List: index 0 out of range for len 0");
  EXPECT_EQ(faultOf([&] { empty->PutFromAny(0, I(1)); }), "List: index 0 out of range for len 0");
  EXPECT_EQ(faultOf([&] { empty->AtAsAny(-1); }), "List: index -1 out of range for len 0");
  EXPECT_EQ(faultOf([&] { empty->Dequeue(); }), "List.Dequeue: list is empty");
  EXPECT_EQ(faultOf([&] { empty->DequeueAsAny(); }), "List.Dequeue: list is empty");
  EXPECT_EQ(faultOf([&] { empty->Peek(); }), "List.Peek: list is empty");
  EXPECT_EQ(faultOf([&] { empty->PeekAsAny(); }), "List.Peek: list is empty");
  empty->InsertAt(0, I(7));  // index 0 == length 0 appends
  EXPECT_EQ(ints(*empty), std::vector<int64_t>{7});
}

TEST(ListTest, QueueAndStackDisciplines) {
  auto q = NewAnyListWithCapacity(0);
  // Enqueue inserts at the front, making a, then b a, then c b a. Dequeue takes from the back, so
  // the oldest item leaves first.
  for (const char* s : {"a", "b", "c"}) q->Enqueue(S(s));
  std::string got;
  while (q->Len() > 0) got += q->Dequeue().asString();
  EXPECT_EQ(got, "abc");

  auto st = NewAnyListWithCapacity(0);
  for (const char* s : {"a", "b", "c"}) st->Append(S(s));
  // Append adds at the back, where Peek and Dequeue also work, which turns the same Dequeue into a
  // stack's pop.
  EXPECT_EQ(st->Peek().asString(), "c");
  EXPECT_EQ(st->Len(), 3);
  got.clear();
  while (st->Len() > 0) got += st->Dequeue().asString();
  EXPECT_EQ(got, "cba");

  // push 1, enqueue 2 leaves 2, 1; pop gives 1.
  auto m = NewAnyListWithCapacity(0);
  m->AppendFromAny(I(1));
  m->EnqueueFromAny(I(2));
  EXPECT_EQ(ints(*m), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(m->DequeueAsAny().asInt(), 1);
}

TEST(ListTest, MembershipComparesSameKindOnly) {
  auto l = NewAnyListWithCapacity(0);
  l->Append(I(3));
  l->Append(Value());
  l->Append(Value::floating(0.0));
  EXPECT_TRUE(l->HasItemFromAny(I(3)));
  // The kind is compared before the number: Uint 3 and Float 3.0 do not match Int 3, nor does the
  // text "3". Within Float, -0.0 and 0.0 are equal.
  EXPECT_FALSE(l->HasItemFromAny(Value::uinteger(3)));
  EXPECT_FALSE(l->HasItemFromAny(Value::floating(3.0)));
  EXPECT_FALSE(l->HasItemFromAny(S("3")));
  EXPECT_TRUE(l->HasItemFromAny(Value()));
  EXPECT_TRUE(l->HasItemFromAny(Value::floating(-0.0)));

  auto nan = NewAnyListWithCapacity(0);
  nan->Append(Value::floating(std::nan("")));
  // NaN is unequal to itself, so such an item can be neither found nor deleted by value, though it
  // still counts in the length.
  EXPECT_FALSE(nan->HasItemFromAny(Value::floating(std::nan(""))));
  EXPECT_FALSE(nan->DeleteItemFromAny(Value::floating(std::nan(""))));
  EXPECT_EQ(nan->Len(), 1);

  // Objects match by identity only.
  auto a = NewAnyListWithCapacity(0), b = NewAnyListWithCapacity(0);
  l->Append(Value::object(a));
  EXPECT_TRUE(l->HasItemFromAny(Value::object(a)));
  EXPECT_FALSE(l->HasItemFromAny(Value::object(b)));

  auto d = anyOf({1, 2, 1});
  // Each call removes just the first match: 1 2 1 becomes 2 1, then 2, and the third call finds
  // nothing and returns false.
  EXPECT_TRUE(d->DeleteItemFromAny(I(1)));
  EXPECT_EQ(ints(*d), (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(d->DeleteItemFromAny(I(1)));
  EXPECT_EQ(ints(*d), std::vector<int64_t>{2});
  EXPECT_FALSE(d->DeleteItemFromAny(I(1)));
}

TEST(ListTest, IteratorWalksASnapshot) {
  auto l = anyOf({1, 2});
  Ref<Iterator> it = l->GetIter();
  l->Append(I(3));
  l->Put(0, I(100));
  // A new iterator stands before the first element, at position -1. The reported length is 2 and
  // not 3 because the snapshot was taken before the Append, and the later Put does not show in it
  // either.
  EXPECT_EQ(faultOf([&] { it->Current(); }), "List: index -1 out of range for len 2");
  std::vector<int64_t> seen;
  while (it->GetNext()) seen.push_back(it->Current().asInt());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(it->GetNext());
  EXPECT_EQ(it->Current().asInt(), 2);  // stays on the last element

  Ref<Iterator> e = NewAnyListWithCapacity(0)->GetIter();
  EXPECT_FALSE(e->GetNext());
}

TEST(ListTest, ClearKeepsCapacityAndShuffleKeepsElements) {
  auto l = NewAnyListWithCapacity(0);
  for (int i = 0; i < 100; ++i) l->Append(I(i));
  // The capacity is read back rather than assumed, so the test does not depend on how the array
  // grows.
  int64_t cap = l->Cap();
  l->Clear();
  EXPECT_EQ(l->Len(), 0);
  EXPECT_EQ(l->Cap(), cap);
  l->Append(I(42));
  EXPECT_EQ(l->At(0).asInt(), 42);

  auto s = anyOf({1, 2, 3, 4});
  s->Shuffle();
  auto got = ints(*s);
  // The shuffled order is random; sorting first checks that no element was lost or duplicated.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 4}));
  auto one = anyOf({5});
  one->Shuffle();
  EXPECT_EQ(ints(*one), std::vector<int64_t>{5});
  NewAnyListWithCapacity(0)->Shuffle();

  // Every position is reachable: over many shuffles of 0..3 each value
  // lands first at least once (a stuck draw would fail this).
  bool first[4] = {};
  // With a uniform draw, one value misses first place in all 200 rounds with probability
  // (3/4)^200, about 1e-25, so a chance failure can be ruled out.
  for (int round = 0; round < 200; ++round) {
    auto r = anyOf({0, 1, 2, 3});
    r->Shuffle();
    first[r->At(0).asInt()] = true;
  }
  EXPECT_TRUE(first[0] && first[1] && first[2] && first[3]);
}

TEST(ListTest, RandomDrawStaysInBounds) {
  // The bound is inclusive: 0 allows just 0, and 6 allows seven values. The last bound is the
  // largest for which bound + 1 still fits in 64 bits.
  for (uint64_t bound : {uint64_t(0), uint64_t(1), uint64_t(6), std::numeric_limits<uint64_t>::max() - 1}) {
    for (int i = 0; i < 100; ++i) EXPECT_LE(listRandomBelowOrEqual(bound), bound);
  }
}

TEST(ListTest, AnyListConstructors) {
  auto l = NewAnyListWithLen(3);
  EXPECT_EQ(l->Len(), 3);
  for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(l->At(i).isNull());
  EXPECT_EQ(NewAnyListWithCapacity(0)->Len(), 0);
  EXPECT_EQ(faultOf([] { NewAnyListWithCapacity(-1); }), "List.NewAnyListWithCapacity: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewAnyListWithLen(-1); }), "List.NewAnyListWithLen: length must be >= 0");
  // A huge count is refused before anything is allocated.
  EXPECT_EQ(faultOf([] { NewAnyListWithLen(int64_t(1) << 40); }),
            "List.NewAnyListWithLen: cannot allocate 17592186044416 bytes");
  // At 16 bytes an item, this count passes 64 bits when turned into bytes; a wrapped product could
  // look small enough to allocate. Just the presence of a fault is checked.
  EXPECT_NE(faultOf([] { NewAnyListWithCapacity(std::numeric_limits<int64_t>::max()); }), "<no fault>");

  EXPECT_EQ(typeNameOf(Value::object(l)), "*List");
  EXPECT_EQ(formatNaturalString(Value::object(l)), "List");
  EXPECT_EQ(formatNaturalString(Value::object(NewStringList())), "<*StringList>");
}

// Appends grow the array by doubling: a doubling beyond the shared limit is
// refused before it is made, with the message a constructor gives.
TEST(ListTest, GrowthGoesThroughTheAllocationCheck) {
  // The expected size is the doubled count plus one item: (2 * 2^36 + 1) * 16 = 2199023255568.
  EXPECT_EQ(faultOf([] { checkListGrowth(size_t(1) << 36, 16); }),
            "List.append: cannot allocate 2199023255568 bytes");
  EXPECT_EQ(faultOf([] { checkListGrowth(1024, 16); }), "<no fault>");
  auto l = NewAnyListWithCapacity(0);
  for (int64_t i = 0; i < 1000; ++i) l->AppendFromAny(Value::integer(i));
  // Inserting at the front moves each item up by one, so 999 goes from index 999 to 1000.
  l->InsertAtFromAny(0, Value::integer(-1));
  EXPECT_EQ(l->Len(), 1001);
  EXPECT_EQ(l->At(1000).asInt(), 999);
}

TEST(ListTest, SharedEmptyListStaysEmpty) {
  AnyList* e = GetEmptyAnyList();
  // Each call returns the same object, so an item added through one holder would appear to the
  // others. That is why all three ways of adding must fail.
  EXPECT_EQ(e, GetEmptyAnyList());
  EXPECT_EQ(e->Len(), 0);
  EXPECT_NE(faultOf([&] { e->AppendFromAny(I(1)); }), "<no fault>");
  EXPECT_NE(faultOf([&] { e->EnqueueFromAny(I(1)); }), "<no fault>");
  EXPECT_NE(faultOf([&] { e->InsertAtFromAny(0, I(1)); }), "<no fault>");
  EXPECT_EQ(e->Len(), 0);
}

TEST(ListTest, FromRecognisesEveryListButNothingElse) {
  EXPECT_NE(ListOps::from(Value::object(NewAnyListWithCapacity(0))), nullptr);
  EXPECT_NE(ListOps::from(Value::object(NewStringList())), nullptr);
  EXPECT_NE(ListOps::from(Value::object(NewFloat32ListWithCapacity(0))), nullptr);
  EXPECT_EQ(ListOps::from(I(1)), nullptr);
  // An iterator is an object too, but not a list; from answers null for it, as for a plain Int,
  // instead of raising a fault.
  EXPECT_EQ(ListOps::from(Value::object(NewAnyListWithCapacity(0)->GetIter())), nullptr);
}

}  // namespace
}  // namespace wexel
