#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/core/collections/map.h"
#include "internal/core/lib/collections/set.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/stack.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;

using test::faultOf;

// The keys a walk produces, as their default text, sorted.
std::multiset<std::string> walkKeys(Iterable& it) {
  std::multiset<std::string> out;
  Ref<Iterator> i = it.GetIter();
  while (i->GetNext()) {
    Value c = i->Current();
    if (auto* kv = c.objectAs<KeyValue>()) c = kv->Key;
    out.insert(format("%v", c));
  }
  return out;
}

const char* kUndefined = "Current() called on undefined iterator state. Call GetNext() successfully first.";

TEST(MapTest, KeyEqualityFollowsLanguageValues) {
  auto m = NewAnyMap();
  m->Put(I(1), S("int"));
  m->Put(U(1), S("uint"));
  m->Put(F(1.0), S("float"));
  EXPECT_EQ(m->Len(), 3);
  EXPECT_EQ(m->Get(U(1)).asString(), "uint");

  m->Put(F(0.0), I(1));
  m->Put(F(-0.0), I(2));  // one key with 0.0
  EXPECT_EQ(m->Len(), 4);
  EXPECT_EQ(m->Get(F(0.0)).asInt(), 2);

  m->Put(F(NAN), I(3));  // stored, but never found again
  EXPECT_EQ(m->Len(), 5);
  EXPECT_FALSE(m->Has(F(NAN)));

  m->Put(S("a"), I(1));
  m->Put(S("a"), I(2));
  EXPECT_EQ(m->Len(), 6);
  EXPECT_EQ(m->Get(S("a")).asInt(), 2);

  // Objects by identity.
  auto k1 = NewAnyMap(), k2 = NewAnyMap();
  m->Put(Value::object(k1), I(7));
  EXPECT_TRUE(m->Has(Value::object(k1)));
  EXPECT_FALSE(m->Has(Value::object(k2)));
}

TEST(MapTest, FailuresAndDelete) {
  auto m = NewAnyMap();
  EXPECT_EQ(faultOf([&] { m->Get(I(5)); }), "Map.Get: key 5 not found");
  EXPECT_EQ(faultOf([&] { m->Get(S("x")); }), "Map.Get: key x not found");
  m->Delete(I(5));  // absent: nothing happens
  m->Put(I(5), I(1));
  m->Delete(I(5));
  EXPECT_EQ(m->Len(), 0);

  auto sm = NewStringMap();
  EXPECT_EQ(faultOf([&] { sm->Put(I(5), I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  EXPECT_EQ(sm->Len(), 0);
  sm->Put(S("a"), I(1));
  sm->Put(S("b"), Value::null());
  EXPECT_EQ(sm->Len(), 2);
  EXPECT_TRUE(sm->Get(S("b")).isNull());
  sm->Clear();
  EXPECT_EQ(sm->Len(), 0);
  EXPECT_FALSE(sm->Has(S("a")));
}

TEST(MapTest, IteratorStatesAndPairs) {
  auto m = NewStringMap();
  Ref<Iterator> empty = m->GetIter();
  EXPECT_EQ(faultOf([&] { empty->Current(); }), kUndefined);
  EXPECT_FALSE(empty->GetNext());
  EXPECT_EQ(faultOf([&] { empty->Current(); }), kUndefined);

  m->Put(S("k"), I(9));
  Ref<Iterator> it = m->GetIter();
  ASSERT_TRUE(it->GetNext());
  Value a = it->Current(), b = it->Current();
  EXPECT_NE(a.asObject(), b.asObject());  // a new pair each call
  auto* kv = a.objectAs<KeyValue>();
  ASSERT_NE(kv, nullptr);
  EXPECT_EQ(kv->Key.asString(), "k");
  EXPECT_EQ(kv->Val.asInt(), 9);
  m->Put(S("k"), I(10));  // the pair handed out does not change
  EXPECT_EQ(kv->Val.asInt(), 9);
  EXPECT_FALSE(it->GetNext());
  EXPECT_EQ(faultOf([&] { it->Current(); }), kUndefined);
}

TEST(MapTest, WalkOverChangingMap) {
  auto m = NewAnyMap();
  for (int i = 0; i < 100; ++i) m->Put(I(i), I(i));

  // Removing every entry during the walk ends it without failure; the
  // removals exceed the squeeze threshold while the walker lives.
  {
    Ref<Iterator> it = m->GetIter();
    int seen = 0;
    while (it->GetNext()) {
      ++seen;
      for (int i = 0; i < 100; ++i) m->Delete(I(i));
    }
    EXPECT_EQ(seen, 1);
  }
  EXPECT_EQ(m->Len(), 0);

  // Entries removed before the walk reaches them are skipped; entries
  // added during the walk may appear, but none appears twice.
  for (int i = 0; i < 50; ++i) m->Put(I(i), I(i));
  std::multiset<int64_t> seen;
  Ref<Iterator> it = m->GetIter();
  bool first = true;
  while (it->GetNext()) {
    int64_t k = it->Current().objectAs<KeyValue>()->Key.asInt();
    seen.insert(k);
    if (first) {
      for (int i = 0; i < 50; ++i)
        if (i != k) m->Delete(I(i));
      for (int i = 100; i < 110; ++i) m->Put(I(i), I(i));
      first = false;
    }
  }
  for (int64_t k : seen) EXPECT_EQ(seen.count(k), 1u) << k;
  EXPECT_EQ(seen.size(), 11u);

  // Clear during a walk, then refill: the walk still ends cleanly.
  Ref<Iterator> it2 = m->GetIter();
  ASSERT_TRUE(it2->GetNext());
  m->Clear();
  m->Put(I(1), I(1));
  while (it2->GetNext()) {
  }
  EXPECT_EQ(walkKeys(*m), (std::multiset<std::string>{"1"}));
}

TEST(MapTest, SqueezeKeepsEntriesReachable) {
  auto m = NewAnyMap();
  for (int i = 0; i < 1000; ++i) m->Put(I(i), I(i * 2));
  for (int i = 0; i < 1000; i += 3) m->Delete(I(i));
  for (int i = 0; i < 900; ++i) m->Delete(I(i));
  EXPECT_EQ(m->Len(), 66);
  EXPECT_LE(m->items.slotCount(), 200u);
  for (int i = 900; i < 1000; ++i) {
    EXPECT_EQ(m->Has(I(i)), i % 3 != 0) << i;
    if (i % 3) {
      EXPECT_EQ(m->Get(I(i)).asInt(), i * 2);
    }
  }
  EXPECT_EQ(walkKeys(*m).size(), 66u);
}

// Random puts, replacements and deletes, also while a walk pins the slot
// positions, checked against a model after every step: the index must find
// every live key (through removed buckets and regrowth) and no removed one.
TEST(MapTest, IndexAgreesWithAModelThroughChurn) {
  auto m = NewAnyMap();
  std::map<int64_t, int64_t> model;
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  Ref<Iterator> pin;
  for (int step = 0; step < 20000; ++step) {
    if (step % 5000 == 0) pin = step % 10000 == 0 ? m->GetIter() : nullptr;
    const int64_t k = int64_t(next() % 700) - 350;  // negative keys too
    switch (next() % 3) {
      case 0:
      case 1:
        m->Put(I(k), I(step));
        model[k] = step;
        break;
      default:
        m->Delete(I(k));
        model.erase(k);
        break;
    }
    ASSERT_EQ(m->Len(), int64_t(model.size())) << step;
    if (step % 97 == 0) {
      for (int64_t q = -360; q < 360; ++q) {
        auto it = model.find(q);
        ASSERT_EQ(m->Has(I(q)), it != model.end()) << step << " " << q;
        if (it != model.end()) {
          ASSERT_EQ(m->Get(I(q)).asInt(), it->second) << step << " " << q;
        }
      }
    }
  }
  pin = nullptr;
  EXPECT_EQ(walkKeys(*m).size(), model.size());
  m->Clear();
  EXPECT_EQ(m->Len(), 0);
  EXPECT_FALSE(m->Has(I(0)));
  m->Put(I(0), I(1));
  EXPECT_EQ(m->Get(I(0)).asInt(), 1);
}

// Key patterns that share their low bits (strides of powers of two, keys
// differing only in their upper half) and plain runs, in tables large enough
// to grow their slots (from 33,000 entries) and index (from 66,000) past the
// size where they are mapped on their own. Each table must answer for every
// key, keep insertion order in its walk, and give a removed and re-added
// key a place at the end.
TEST(MapTest, KeyPatternsInLargeTables) {
  struct Pattern {
    const char* name;
    Value (*key)(int64_t i);
    int64_t n;
  };
  const Pattern patterns[] = {
      {"run", [](int64_t i) { return I(i + 1); }, 70000},
      {"negative run", [](int64_t i) { return I(-i); }, 35000},
      {"stride 1024", [](int64_t i) { return I(i * 1024); }, 35000},
      {"upper half", [](int64_t i) { return I(i << 32); }, 70000},
      {"uint top bits", [](int64_t i) { return U(uint64_t(i) << 44 | 7); }, 35000},
      {"spread", [](int64_t i) { return I(i * 7 + 1); }, 35000},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    const int64_t n = p.n;
    auto m = NewAnyMap();
    for (int64_t i = 0; i < n; ++i) m->Put(p.key(i), I(i));
    ASSERT_EQ(m->Len(), n);
    for (int64_t i = 0; i < n; i += 2) m->Delete(p.key(i));
    m->Put(p.key(0), I(-1));  // removed, then added again: now last
    ASSERT_EQ(m->Len(), n / 2 + 1);
    for (int64_t i = 0; i < n; ++i) {
      const bool live = i % 2 == 1 || i == 0;
      ASSERT_EQ(m->Has(p.key(i)), live) << i;
      if (live) {
        ASSERT_EQ(m->Get(p.key(i)).asInt(), i == 0 ? -1 : i) << i;
      }
    }
    std::vector<int64_t> order;
    Ref<Iterator> it = m->GetIter();
    while (it->GetNext()) order.push_back(it->Current().objectAs<KeyValue>()->Val.asInt());
    ASSERT_EQ(order.size(), size_t(n / 2 + 1));
    for (size_t j = 0; j + 1 < order.size(); ++j) ASSERT_EQ(order[j], int64_t(2 * j + 1)) << j;
    EXPECT_EQ(order.back(), -1);
    m->Clear();
    EXPECT_FALSE(m->Has(p.key(1)));
    m->Put(p.key(1), I(5));
    EXPECT_EQ(m->Get(p.key(1)).asInt(), 5);

    auto s = NewAnySet();
    for (int64_t i = 0; i < n; ++i) s->Put(p.key(i));
    for (int64_t i = 0; i < n; i += 3) s->items.erase(p.key(i));
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(s->HasFromAny(p.key(i)), i % 3 != 0) << i;
  }
}

// Tables small enough to go without an index, and the same tables grown
// past that size: for each size, with and without a walk pinning the slot
// positions, lookups, replacement in place, removal and re-adding (at the
// end) keep to a model of the entries in their order. Int and Uint keys of
// the same number share their hash and must stay apart.
TEST(MapTest, SmallTablesAcrossTheIndexThreshold) {
  auto key = [](int64_t i) { return i % 2 ? U(uint64_t(i / 2)) : I(i / 2); };
  for (int64_t n = 0; n <= 12; ++n) {
    for (bool pinned : {false, true}) {
      SCOPED_TRACE(format("%d entries, pinned %v", n, B(pinned)));
      auto m = NewAnyMap();
      std::vector<std::pair<int64_t, int64_t>> model;  // key number and value, in order
      auto check = [&] {
        ASSERT_EQ(m->Len(), int64_t(model.size()));
        std::vector<int64_t> vals;
        Ref<Iterator> it = m->GetIter();
        while (it->GetNext()) vals.push_back(it->Current().objectAs<KeyValue>()->Val.asInt());
        std::vector<int64_t> want;
        for (auto& [k, v] : model) want.push_back(v);
        ASSERT_EQ(vals, want);
        for (int64_t k = 0; k < n + 12; ++k) {
          auto at = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == k; });
          ASSERT_EQ(m->Has(key(k)), at != model.end()) << k;
          if (at != model.end()) {
            ASSERT_EQ(m->Get(key(k)).asInt(), at->second) << k;
          }
        }
        EXPECT_FALSE(m->Has(S("absent")));
      };
      for (int64_t k = 0; k < n; ++k) {
        m->Put(key(k), I(k));
        model.emplace_back(k, k);
      }
      check();
      if (n > 0) {
        m->Put(key(0), I(100));  // replaced in its place
        model[0].second = 100;
      }
      check();
      Ref<Iterator> pin = pinned ? m->GetIter() : nullptr;
      for (int64_t k = 0; k < n; k += 3) {
        m->Delete(key(k));
        std::erase_if(model, [&](auto& e) { return e.first == k; });
      }
      m->Delete(key(n + 50));  // absent: nothing changes
      check();
      if (n > 0) {
        m->Put(key(0), I(200));  // removed, then added again: now last
        model.emplace_back(0, 200);
      }
      check();
      for (int64_t k = n; k < n + 10; ++k) {  // grown past the index threshold
        m->Put(key(k), I(300 + k));
        model.emplace_back(k, 300 + k);
      }
      check();
      pin = nullptr;
      for (int64_t k = 1; k < n + 10; k += 2) {
        m->Delete(key(k));
        std::erase_if(model, [&](auto& e) { return e.first == k; });
      }
      check();
    }
  }
  // A small String-keyed map and set search their few slots the same way.
  auto sm = NewStringMap();
  for (const char* k : {"b", "a", "c", "a"}) sm->Put(S(k), S(k));
  sm->Delete(S("b"));
  EXPECT_EQ(walkKeys(*sm), (std::multiset<std::string>{"a", "c"}));
  EXPECT_FALSE(sm->Has(S("b")));
  auto set = NewAnySet();
  for (int64_t i = 0; i < 5; ++i) set->Put(I(i));
  set->items.erase(I(2));
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(set->HasFromAny(I(i)), i != 2) << i;
}

// String keys keep the same promises (their slots live in a vector).
TEST(MapTest, StringKeysThroughChurnKeepOrder) {
  auto m = NewStringMap();
  constexpr int kN = 5000;
  for (int i = 0; i < kN; ++i) m->Put(S("k" + std::to_string(i)), I(i));
  for (int i = 0; i < kN; i += 2) m->Delete(S("k" + std::to_string(i)));
  for (int i = 0; i < kN; ++i) ASSERT_EQ(m->Has(S("k" + std::to_string(i))), i % 2 == 1) << i;
  std::vector<int64_t> order;
  Ref<Iterator> it = m->GetIter();
  while (it->GetNext()) order.push_back(it->Current().objectAs<KeyValue>()->Val.asInt());
  ASSERT_EQ(order.size(), size_t(kN / 2));
  for (size_t j = 0; j < order.size(); ++j) ASSERT_EQ(order[j], int64_t(2 * j + 1)) << j;
  EXPECT_EQ(faultOf([&] { m->Get(S("k0")); }), "Map.Get: key k0 not found");
}

TEST(SetTest, MembersAndConversion) {
  auto s = NewAnySet();
  s->Put(I(1));
  s->Put(I(1));
  EXPECT_EQ(s->Len(), 1);
  EXPECT_TRUE(s->HasFromAny(I(1)));
  EXPECT_FALSE(s->HasFromAny(F(1.0)));
  s->Put(Value::null());
  EXPECT_TRUE(s->HasFromAny(Value::null()));

  auto ss = NewStringSet();
  EXPECT_EQ(faultOf([&] { ss->Put(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  EXPECT_EQ(faultOf([&] { ss->HasFromAny(I(1)); }), "StringList.setCoerceFromAnyFn: expected string, got Int");
  ss->Put(S("a"));
  EXPECT_TRUE(ss->HasFromAny(S("a")));

  Ref<Iterator> it = NewStringSet()->GetIter();
  EXPECT_FALSE(it->GetNext());
  EXPECT_EQ(faultOf([&] { it->Current(); }), kUndefined);
  EXPECT_EQ(walkKeys(*ss), (std::multiset<std::string>{"a"}));
}

Ref<AnySet> intSet(std::initializer_list<int64_t> xs) {
  auto s = NewAnySet();
  for (int64_t x : xs) s->Put(I(x));
  return s;
}

std::multiset<std::string> runWord(void (*fn)(Stack<Value>&, Task*), Value a, Value b) {
  auto ds = NewStack<Value>("DS", 16);
  ds.Push(a);
  ds.Push(b);
  fn(ds, nullptr);
  EXPECT_EQ(ds.Len(), 1);
  Value c = ds.Pop();
  auto* it = c.asObject()->asIterable();
  EXPECT_NE(it, nullptr);
  return walkKeys(*it);
}

TEST(SetWordsTest, Results) {
  auto a = intSet({1, 2, 3}), b = intSet({2, 3, 4});
  Value va = Value::object(a), vb = Value::object(b);
  using M = std::multiset<std::string>;
  struct Case {
    const char* name;
    void (*fn)(Stack<Value>&, Task*);
    Value x, y;
    M want;
  } cases[] = {
      {"union", runSetUnion, va, vb, {"1", "2", "3", "4"}},
      {"intersect", runSetIntersect, va, vb, {"2", "3"}},
      {"difference", runSetDifference, va, vb, {"1"}},
      {"difference b a", runSetDifference, vb, va, {"4"}},
      {"symmetric", runSetSymmetricDifference, va, vb, {"1", "4"}},
      {"self union", runSetUnion, va, va, {"1", "2", "3"}},
      {"self difference", runSetDifference, va, va, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(runWord(c.fn, c.x, c.y), c.want) << c.name;
  EXPECT_EQ(a->Len(), 3);  // operands unchanged
  EXPECT_EQ(b->Len(), 3);

  // A result is a new set of a's kind.
  auto s1 = NewStringSet(), s2 = NewStringSet();
  s1->Put(S("x"));
  s2->Put(S("y"));
  auto ds = NewStack<Value>("DS", 16);
  ds.Push(Value::object(s1));
  ds.Push(Value::object(s1));
  runSetUnion(ds, nullptr);
  Value u = ds.Pop();
  EXPECT_NE(u.asObject(), s1.get());
  EXPECT_NE(u.objectAs<StringSet>(), nullptr);
  EXPECT_EQ(runWord(runSetSymmetricDifference, Value::object(s1), Value::object(s2)), (M{"x", "y"}));
}

TEST(SetWordsTest, OperandFailures) {
  Value set = Value::object(NewAnySet()), sset = Value::object(NewStringSet());
  struct Case {
    void (*fn)(Stack<Value>&, Task*);
    Value a, b;
    const char* want;
  } cases[] = {
      {runSetUnion, set, sset, "set::union: both operands must be Set, got *Set and *StringSet"},
      {runSetIntersect, sset, set, "set::intersect: both operands must be StringSet, got *StringSet and *Set"},
      {runSetDifference, I(1), set, "set::difference: want Set or StringSet, got Int"},
      {runSetSymmetricDifference, Value::null(), Value::null(),
       "set::symmetricDifference: want Set or StringSet, got <nil>"},
  };
  for (const Case& c : cases) {
    auto ds = NewStack<Value>("DS", 16);
    ds.Push(c.a);
    ds.Push(c.b);
    EXPECT_EQ(faultOf([&] { c.fn(ds, nullptr); }), c.want);
    EXPECT_EQ(ds.Len(), 0);  // operands popped
  }
}

}  // namespace
}  // namespace wexel
