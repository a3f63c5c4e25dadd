/*
 * Checks the Any and String kinds of atomic list, first from one thread for order, fault texts and
 * constructor limits, then with two writers and a reader at once. Values go in and out mostly
 * through the FromAny and AsAny calls, and faultOf turns a failure into text that is compared
 * whole, so rewording a message in the list code breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/core/collections/atomic_list.h"
#include "internal/core/value/fmt.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::I;
using test::S;

using test::faultOf;

TEST(AtomicListTest, QueueStackAndEmptyMessages) {
  auto q = NewAtomicAnyListWithCapacity(0);
  for (int i = 1; i <= 3; ++i) q->EnqueueFromAny(I(i));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(q->DequeueAsAny().asInt(), i);

  auto st = NewAtomicAnyListWithCapacity(0);
  for (int i = 1; i <= 3; ++i) st->AppendFromAny(I(i));
  // Peek leaves the item in place, so the loop below still finds three. Append and Dequeue work at
  // the same end and give 3, 2, 1, where Enqueue above gave 1, 2, 3.
  EXPECT_EQ(st->PeekAsAny().asInt(), 3);
  for (int i = 3; i >= 1; --i) EXPECT_EQ(st->DequeueAsAny().asInt(), i);

  EXPECT_EQ(faultOf([&] { st->DequeueAsAny(); }), "List.Dequeue: list is empty");
  EXPECT_EQ(faultOf([&] { st->PeekAsAny(); }), "List.Peek: list is empty");
  // A failure releases the lock: the list stays usable.
  st->AppendFromAny(I(9));
  EXPECT_EQ(st->Len(), 1);

  EXPECT_EQ(faultOf([&] { st->InsertAtFromAny(5, I(1)); }), "List: index 5 out of range for len 1");
  st->InsertAtFromAny(1, I(10));  // == length: appends
  EXPECT_EQ(st->AtAsAny(1).asInt(), 10);
  // Insertion accepts an index equal to the length, but deletion stops at length - 1, so 2 is
  // refused with two items held.
  EXPECT_EQ(faultOf([&] { st->DeleteAt(2); }), "List.DeleteAt: index 2 out of range for len 2");
  EXPECT_TRUE(st->HasItemFromAny(I(9)));
  EXPECT_TRUE(st->DeleteItemFromAny(I(9)));
  EXPECT_FALSE(st->HasItemFromAny(I(9)));
}

TEST(AtomicListTest, IteratorSurvivesClear) {
  auto l = NewAtomicAnyListWithCapacity(0);
  for (int i = 0; i < 3; ++i) l->Append(I(i));
  Ref<Iterator> it = l->GetIter();
  l->Clear();
  int n = 0;
  while (it->GetNext()) EXPECT_EQ(it->Current().asInt(), n++);
  // The iterator was taken before Clear and keeps its own three elements; reading the live list
  // would leave n at 0.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(l->Len(), 0);
}

TEST(AtomicListTest, StringKind) {
  auto s = NewAtomicStringListWithCapacity(0);
  EXPECT_EQ(faultOf([&] { s->AppendFromAny(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  EXPECT_EQ(faultOf([&] { s->EnqueueFromAny(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  for (const char* x : {"B", "a", "A"}) s->AppendFromAny(S(x));
  // Order is by byte, so both capitals precede "a". The refused Ints stored nothing, since a stray
  // empty string would have sorted to index 0.
  s->SortOrdered();
  EXPECT_EQ(s->At(0), "A");
  EXPECT_EQ(s->At(1), "B");
  EXPECT_EQ(s->At(2), "a");
  EXPECT_EQ(typeNameOf(Value::object(s)), "*AtomicStringList");
  EXPECT_FALSE(NewAtomicAnyListWithCapacity(0)->IsOrdered());
}

TEST(AtomicListTest, Constructors) {
  auto a = NewAtomicAnyListWithLen(3);
  EXPECT_EQ(a->Len(), 3);
  EXPECT_TRUE(a->AtAsAny(2).isNull());
  auto s = NewAtomicStringListWithLen(2);
  EXPECT_EQ(s->AtAsAny(1).asString(), "");
  EXPECT_EQ(faultOf([] { NewAtomicAnyListWithCapacity(-1); }),
            "AtomicList.NewAtomicAnyListWithCapacity: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewAtomicAnyListWithLen(-1); }), "AtomicList.NewAtomicAnyListWithLen: length must be >= 0");
  EXPECT_EQ(faultOf([] { NewAtomicStringListWithCapacity(-1); }),
            "AtomicStringList.NewAtomicStringListWithCapacity: capacity must be >= 0");
  EXPECT_EQ(faultOf([] { NewAtomicStringListWithLen(-1); }),
            "AtomicStringList.NewAtomicStringListWithLen: length must be >= 0");
  EXPECT_NE(ListOps::from(Value::object(a)), nullptr);
}

// Two threads append 10,000 items each while a third walks snapshots and
// probes membership: every append lands, and the sanitizer sees no race.
TEST(AtomicListTest, TwoThreadsAppend) {
  auto l = NewAtomicAnyListWithCapacity(0);
  constexpr int kPer = 10000;
  auto writer = [&](int base) {
    for (int i = 0; i < kPer; ++i) l->AppendFromAny(I(base + i));
  };
  // The bases give the writers separate ranges, 0 to 9999 and 10000 to 19999, so each value stands
  // for exactly one append.
  std::thread t1(writer, 0), t2(writer, kPer);
  std::thread reader([&] {
    for (int r = 0; r < 20; ++r) {
      Ref<Iterator> it = l->GetIter();
      int64_t n = 0;
      while (it->GetNext()) ++n;
      // How far the writers have got is a matter of timing, so a snapshot's size has just an upper
      // bound.
      EXPECT_LE(n, 2 * kPer);
      (void)l->HasItemFromAny(I(-1));
    }
  });
  t1.join();
  t2.join();
  reader.join();
  EXPECT_EQ(l->Len(), 2 * kPer);
  // With 20,000 items and all 20,000 flags set, no value can be missing or stored twice.
  std::vector<bool> seen(2 * kPer);
  for (int64_t i = 0; i < l->Len(); ++i) seen[size_t(l->AtAsAny(i).asInt())] = true;
  for (bool b : seen) ASSERT_TRUE(b);
}

}  // namespace
}  // namespace wexel
