/*
 * Checks the objects with named fields from two sides: first by their host methods, then by the
 * property and item metadata through which language code reaches the same fields. Fields keep the
 * order of their first store and are found by name or by position, and a missing name or bad
 * position is a fault with an exact text. A static object takes its fields from a prototype when
 * it is made and gains none later, while the atomic one is shared between threads. The language
 * tests get their objects from callClass, look up metadata by the type of the value, and pop the
 * results of methods from the data stack.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/task.h"
#include "wexelembed/builtins.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

using test::I;
using test::S;

using test::faultOf;

// Uses the iterator up: it reads from the current position to the end and leaves nothing for a
// second call.
std::vector<std::pair<std::string, Value>> drain(Iterator& it) {
  std::vector<std::pair<std::string, Value>> out;
  while (it.GetNext()) {
    // Held in a local because kv is a bare pointer into it. Names are copied out, so the result
    // does not depend on the pair that carried them.
    Value cur = it.Current();
    KeyValue* kv = cur.objectAs<KeyValue>();
    EXPECT_NE(kv, nullptr);
    out.emplace_back(std::string(kv->Key.asString()), kv->Val);
  }
  return out;
}

std::vector<std::string> names(const Ref<StringList>& l) { return l->items(); }

// ---------------------------------------------------------------- host side

TEST(DynamicObjectHost, OrderGrowthAndLookup) {
  auto o = NewDynamicObject();
  EXPECT_EQ(o->Len(), 0);
  EXPECT_FALSE(o->HasField("a"));
  EXPECT_TRUE(names(o->GetPropertyNames()).empty());
  EXPECT_FALSE(o->GetIter()->GetNext());

  o->Set("b", I(1));
  o->Set("a", I(2));
  // Storing under a known name replaces the value in its slot: the length stays 2 and b keeps
  // position 0 ahead of a.
  o->Set("b", I(3));
  EXPECT_EQ(o->Len(), 2);
  EXPECT_EQ(names(o->GetPropertyNames()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(o->ItemAt(0).Name, "b");
  EXPECT_EQ(o->ItemAt(0).Value.asInt(), 3);
  // ItemAt gives access to the stored entry itself, so an assignment here is seen by a later Get.
  o->ItemAt(1).Value = I(9);  // the entry is live
  EXPECT_EQ(o->Get("a").asInt(), 9);

  EXPECT_EQ(faultOf([&] { o->Get("zz"); }), "SFM.IndexOf: key \"zz\" not found");
  // Valid positions run from 0 to Len() - 1. The first position past the end is refused like a
  // negative one, and neither adds a field.
  EXPECT_EQ(faultOf([&] { o->ItemAt(2); }), "SFM.ItemAt: index 2 out of range for len 2");
  EXPECT_EQ(faultOf([&] { o->ItemAt(-1); }), "SFM.ItemAt: index -1 out of range for len 2");
}

TEST(DynamicObjectHost, CloneIsShallow) {
  auto inner = NewDynamicObject();
  auto o = NewDynamicObject();
  o->Set("x", I(1));
  // The clone copies the reference, not the object behind it: both outer objects end up with the
  // same inner one, while storing x in the clone leaves the original at 1.
  o->Set("in", Value::object(inner));
  auto c = o->Clone();
  c->Set("x", I(5));
  EXPECT_EQ(o->Get("x").asInt(), 1);
  EXPECT_EQ(c->Get("in").asObject(), inner.get());
  EXPECT_EQ(names(c->GetPropertyNames()), (std::vector<std::string>{"x", "in"}));

  // Set accepts an empty name, but cloning adds the fields one by one through a step that refuses
  // it. Such an object works until it is cloned.
  o->Set("", I(0));
  EXPECT_EQ(faultOf([&] { o->Clone(); }), "SFM.Add: empty name");
}

TEST(DynamicObjectHost, IteratorSnapshot) {
  auto o = NewDynamicObject();
  o->Set("a", I(1));
  // Fixes names, values and length at this moment. The two stores that follow change the object
  // but not what the iterator yields.
  Ref<Iterator> it = o->GetIter();
  o->Set("b", I(2));
  o->Set("a", I(7));
  // An iterator starts before its first entry, so Current needs a successful GetNext first. The
  // length in the text is 1, that of the snapshot, though the object now has 2 fields.
  EXPECT_EQ(faultOf([&] { it->Current(); }), "SFM.ItemAt: index -1 out of range for len 1");
  ASSERT_TRUE(it->GetNext());
  // Asking again at the end must not move past the last entry, or the Current calls below would
  // fail.
  EXPECT_FALSE(it->GetNext());
  EXPECT_FALSE(it->GetNext());
  // Current after the end still yields the last pair, a fresh KeyValue.
  Value kv1 = it->Current(), kv2 = it->Current();
  EXPECT_NE(kv1.asObject(), kv2.asObject());
  EXPECT_EQ(kv1.objectAs<KeyValue>()->Key.asString(), "a");
  // Still the value from when the iterator was made, not the 7 stored since.
  EXPECT_EQ(kv1.objectAs<KeyValue>()->Val.asInt(), 1);
}

TEST(StaticObjectHost, ShapeFromPrototype) {
  auto proto = NewDynamicObject();
  proto->Set("id", I(0));
  proto->Set("name", S("?"));
  // Copies the names and values of the prototype into slots of its own and keeps a reference to
  // the prototype. Values then go separate ways on both sides.
  auto s = NewStaticObject(proto);
  EXPECT_EQ(s->GetPrototype().get(), proto.get());
  EXPECT_EQ(s->Len(), 2);
  s->Set("name", S("x"));
  proto->Set("id", I(42));  // later stores into the prototype do not reach it
  EXPECT_EQ(s->Get("id").asInt(), 0);
  EXPECT_EQ(s->Get("name").asString(), "x");
  EXPECT_EQ(proto->Get("name").asString(), "?");
  // A static object cannot gain fields: storing under an unknown name is a fault, where a dynamic
  // object would append.
  EXPECT_EQ(faultOf([&] { s->Set("nope", I(1)); }), "SFM.IndexOf: key \"nope\" not found");
  EXPECT_EQ(s->Len(), 2);

  // A name the prototype gains later is visible by name tests but has no slot.
  proto->Set("late", I(1));
  EXPECT_TRUE(s->HasField("late"));
  // Name queries consult the live prototype, while Get and Set look only in the object's own
  // slots. A true HasField is thus no promise that Get succeeds.
  EXPECT_EQ(names(s->GetPropertyNames()), (std::vector<std::string>{"id", "name", "late"}));
  EXPECT_EQ(faultOf([&] { s->Get("late"); }), "SFM.IndexOf: key \"late\" not found");
  EXPECT_EQ(faultOf([&] { s->Set("late", I(2)); }), "SFM.IndexOf: key \"late\" not found");

  Ref<Iterator> it = s->GetIter();
  auto got = drain(*it);
  // Iteration walks the slots, so it yields two pairs although three names are listed.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "id");
  EXPECT_EQ(got[1].second.asString(), "x");

  EXPECT_EQ(faultOf([] { NewStaticObject(nullptr); }), "NewStaticObject: nil prototype");
}

TEST(AtomicDynamicObjectHost, LockedOperationsAcrossThreads) {
  auto a = NewAtomicDynamicObject();
  // Four threads with 200 stores each make 800 fields. The names differ by thread and index, so a
  // lost store would show in the length.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run. The calls after this one mix reads and snapshots with the stores of other
        // threads.
        a->Set("k" + std::to_string(t) + "_" + std::to_string(i), I(i));
        (void)a->HasField("k0_0");
        (void)a->Len();
        (void)a->GetIter();
      }
    });
  // All stores must be finished before the length is compared, and the threads use the object by
  // reference.
  for (auto& th : ts) th.join();
  EXPECT_EQ(a->Len(), kThreads * kEach);
  auto [n, v] = a->ItemAt(0);
  // Which thread stored first is open, so only the common first letter can be checked.
  EXPECT_EQ(n.substr(0, 1), "k");
  EXPECT_EQ(faultOf([&] { a->Get("missing"); }), "SFM.IndexOf: key \"missing\" not found");
  // The failure released the lock.
  a->Set("after", I(1));
  EXPECT_EQ(a->Get("after").asInt(), 1);
  // The 800 fields from the threads and the one added after the failed lookup.
  EXPECT_EQ(a->Clone()->Len(), kThreads * kEach + 1);
}

// ---------------------------------------------------------------- language side

class ObjectTypesTest : public test::NativeCallTest {
 protected:
  // Looks on the type of the receiver, so the same name can give different records for different
  // kinds of object. The result is null where the name belongs to a method.
  static PropertyMetadata* prop(const Value& recv, std::string_view name) {
    return typeOfValue(recv)->GetPropertyMetadata(name);
  }
  static ItemsMetadata* items(const Value& recv) { return typeOfValue(recv)->GetItemsMetadata(); }
};

TEST_F(ObjectTypesTest, TypesParentsAndChecks) {
  Type* dyn = type("DynamicObject");
  Type* st = type("StaticObject");
  Type* at = type("AtomicDynamicObject");
  ASSERT_TRUE(dyn && st && at);
  // Pins the relative order of the type indexes, not their values.
  EXPECT_LT(dyn->TypeIdx(), st->TypeIdx());
  EXPECT_LT(st->TypeIdx(), at->TypeIdx());
  EXPECT_EQ(dyn->GetParent(), type("ProtoMap"));
  EXPECT_EQ(st->GetParent(), type("ProtoMap"));
  // The atomic type inherits from the dynamic one, yet the checks below accept no child in place
  // of its parent, nor the reverse.
  EXPECT_EQ(at->GetParent(), dyn);
  EXPECT_EQ(DynamicObject::languageType, dyn);

  Value d = callClass("DynamicObject", "new");
  Value a = callClass("AtomicDynamicObject", "new");
  EXPECT_EQ(typeOfValue(d), dyn);
  EXPECT_EQ(typeOfValue(a), at);
  EXPECT_TRUE(dyn->Zero().isNull());
  // An accepted value comes back as the same object, not as a copy, and null passes as well.
  EXPECT_EQ(dyn->CheckCoerceType(d).asObject(), d.asObject());
  EXPECT_TRUE(dyn->CheckCoerceType(Value()).isNull());
  EXPECT_EQ(faultOf([&] { dyn->CheckCoerceType(a); }),
            "DynamicType.checkCoerceType: expected DynamicType or nil, got *AtomicDynamicObject");
  EXPECT_EQ(faultOf([&] { st->CheckCoerceType(I(1)); }),
            "StaticObject.checkCoerceType: expected StaticObject or nil, got Int");
  EXPECT_EQ(faultOf([&] { at->CheckCoerceType(d); }),
            "AtomicDynamicObject.checkCoerceType: expected AtomicDynamicObject or nil, got *DynamicObject");

  Type* kv = type("KeyValue");
  ASSERT_NE(kv, nullptr);
  Value pair = Value::object(makeRef<KeyValue>(S("k"), I(3)));
  EXPECT_EQ(kv->GetPropertyMetadata("key")->GetValue(pair).asString(), "k");
  EXPECT_EQ(kv->GetPropertyMetadata("value")->GetValue(pair).asInt(), 3);
  // The value of a pair can be read as a property but not assigned, as the record has no setter.
  EXPECT_FALSE(kv->GetPropertyMetadata("value")->HasSet());
}

TEST_F(ObjectTypesTest, FieldsAsProperties) {
  Value d = callClass("DynamicObject", "new");
  // A record is handed out for a name the object does not have yet. Whether the field exists is
  // decided when the record is used: reading faults, storing creates it.
  PropertyMetadata* x = prop(d, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->type, nullptr);
  EXPECT_EQ(faultOf([&] { x->GetValue(d); }), "SFM.IndexOf: key \"x\" not found");
  x->SetValue(d, I(4), nullptr);  // a store of a new name appends it
  EXPECT_EQ(x->GetValue(d).asInt(), 4);
  // Looking the name up again returns the same pointer, so a caller may hold on to a record
  // between uses.
  EXPECT_EQ(prop(d, "x"), x);  // one record per name

  // Method names stay methods, on the type and through the parent.
  EXPECT_EQ(prop(d, "clone"), nullptr);
  // If method names got field records, a stored field could hide the method. The lookup therefore
  // gives null for them, and for the atomic type it also considers the methods of its parent.
  EXPECT_EQ(prop(d, "newStatic"), nullptr);
  Value a = callClass("AtomicDynamicObject", "new");
  EXPECT_EQ(prop(a, "clone"), nullptr);
  EXPECT_EQ(prop(a, "_tryGetIter"), nullptr);
  PropertyMetadata* ax = prop(a, "x");
  ASSERT_NE(ax, nullptr);
  // Records belong to one type and are not shared with the child type, because each accepts only
  // its own kind of receiver.
  EXPECT_NE(ax, x);
  ax->SetValue(a, S("v"), nullptr);
  EXPECT_EQ(a.objectAs<AtomicDynamicObject>()->Get("x").asString(), "v");
  // A DynamicObject's record refuses another receiver kind.
  EXPECT_NE(faultOf([&] { x->GetValue(a); }).find("type mismatch"), std::string::npos);

  // The key items still reach a field named like a method.
  items(d)->SetByKey(d, S("clone"), I(1));
  // Access by key goes straight to the fields and ignores methods, so it works for names that the
  // property lookup refuses.
  EXPECT_EQ(items(d)->GetByKey(d, S("clone")).asInt(), 1);
}

TEST_F(ObjectTypesTest, DynamicItems) {
  Value d = callClass("DynamicObject", "new");
  ItemsMetadata* im = items(d);
  im->SetByKey(d, S("a"), I(1));
  im->SetByKey(d, S("b"), I(2));
  EXPECT_TRUE(im->HasByKey(d, S("a")));
  EXPECT_FALSE(im->HasByKey(d, S("c")));
  // Positions follow the order of the stores: a is 0 and b is 1. Storing by position replaces the
  // value and leaves the name.
  EXPECT_EQ(im->GetByOrdinal(d, I(1)).asInt(), 2);
  im->SetByOrdinal(d, I(0), I(10));
  EXPECT_EQ(im->GetByKey(d, S("a")).asInt(), 10);

  struct Case {
    const char* what;
    std::function<void()> f;
    std::string want;  // exact, or a prefix ending in "..."
  };
  // An ordinal has to be an Int: even a Uint of 0 is refused, with no conversion. Storing at
  // position 2 of 2 is a fault too, as only a store by name can append.
  std::vector<Case> cases = {
      {"ordinal set at Len", [&] { im->SetByOrdinal(d, I(2), I(0)); }, "SFM.ItemAt: index 2 out of range for len 2"},
      {"ordinal get -1", [&] { im->GetByOrdinal(d, I(-1)); }, "SFM.ItemAt: index -1 out of range for len 2"},
      {"ordinal not Int", [&] { im->GetByOrdinal(d, S("0")); }, "type mismatch: expected Int, got String"},
      {"ordinal Uint", [&] { im->GetByOrdinal(d, Value::uinteger(0)); }, "type mismatch: expected Int, got Uint"},
      {"key not String", [&] { im->GetByKey(d, I(0)); }, "type mismatch: expected String, got Int"},
      {"key missing", [&] { im->GetByKey(d, S("q")); }, "SFM.IndexOf: key \"q\" not found"},
      {"test not String", [&] { im->HasByKey(d, I(0)); }, "type mismatch: expected String, got Int"},
  };
  for (auto& c : cases) EXPECT_EQ(faultOf(c.f), c.want) << c.what;
  // The failed calls must leave no trace; an ordinal store that grew the object before failing
  // would show here.
  EXPECT_EQ(d.objectAs<DynamicObject>()->Len(), 2);  // nothing appended
}

TEST_F(ObjectTypesTest, StaticItemsAndNewStatic) {
  Value d = callClass("DynamicObject", "new");
  d.objectAs<DynamicObject>()->Set("a", I(1));
  d.objectAs<DynamicObject>()->Set("b", I(2));
  // The result is left on the data stack and has to be popped before the next call that uses it.
  call(d, "newStatic");
  Value s = ds().Pop();
  ASSERT_NE(s.objectAs<StaticObject>(), nullptr);
  EXPECT_EQ(typeOfValue(s), type("StaticObject"));
  ItemsMetadata* im = items(s);
  EXPECT_EQ(im->GetByOrdinal(s, I(1)).asInt(), 2);
  im->SetByOrdinal(s, I(0), I(5));
  EXPECT_EQ(im->GetByKey(s, S("a")).asInt(), 5);
  // The static object has its own slots, so the 5 stored at position 0 does not reach the object
  // it was made from.
  EXPECT_EQ(d.objectAs<DynamicObject>()->Get("a").asInt(), 1);
  // Position checks here have a text of their own, with the operator and a half-open range: with
  // two fields, 0 and 1 are valid and 2 is not.
  EXPECT_EQ(faultOf([&] { im->GetByOrdinal(s, I(-1)); }), "StaticObject @(): ordinal -1 out of range [0,2)");
  EXPECT_EQ(faultOf([&] { im->SetByOrdinal(s, I(2), I(0)); }), "StaticObject !(): ordinal 2 out of range [0,2)");
  EXPECT_EQ(faultOf([&] { im->SetByKey(s, S("c"), I(0)); }), "SFM.IndexOf: key \"c\" not found");
  // The lookup yields a record even for a name without a slot, and the store is what fails. Key
  // and property access give the same text.
  EXPECT_EQ(faultOf([&] { prop(s, "c")->SetValue(s, I(0), nullptr); }), "SFM.IndexOf: key \"c\" not found");
  EXPECT_TRUE(im->HasByKey(s, S("b")));
  prop(s, "b")->SetValue(s, I(8), nullptr);
  EXPECT_EQ(prop(s, "b")->GetValue(s).asInt(), 8);
}

TEST_F(ObjectTypesTest, CloneAndReceiverChecks) {
  Value d = callClass("DynamicObject", "new");
  d.objectAs<DynamicObject>()->Set("a", I(1));
  call(d, "clone");
  Value c = ds().Pop();
  ASSERT_NE(c.asObject(), d.asObject());
  EXPECT_EQ(c.objectAs<DynamicObject>()->Get("a").asInt(), 1);

  // clone and newStatic are found on an atomic object through the parent and
  // refuse it as receiver.
  Value a = callClass("AtomicDynamicObject", "new");
  // Inheriting the method is not enough, since it checks for the exact kind of receiver. An atomic
  // object reaches its copy through the host method Clone instead.
  EXPECT_EQ(faultOf([&] { call(a, "clone"); }), "type mismatch: expected *DynamicObject, got *AtomicDynamicObject");
  EXPECT_EQ(faultOf([&] { call(a, "newStatic"); }),
            "type mismatch: expected *DynamicObject, got *AtomicDynamicObject");
  // The atomic type has key items only.
  ItemsMetadata* im = items(a);
  // An empty function marks the operation as not offered, so callers have to test it before
  // calling.
  EXPECT_FALSE(bool(im->getByOrdinal));
  im->SetByKey(a, S("k"), I(1));
  EXPECT_TRUE(im->HasByKey(a, S("k")));
  EXPECT_EQ(im->GetByKey(a, S("k")).asInt(), 1);
}

TEST_F(ObjectTypesTest, LocalsAndPlsAreDynamicObjects) {
  ColonFrameMark& f = rp->Return->PushNew(0);
  Value l1 = f.getLocals();
  ASSERT_NE(l1.objectAs<DynamicObject>(), nullptr);
  // Asking again must return the same object, or values stored in the locals through one call
  // would be missing in the next.
  EXPECT_EQ(f.getLocals().asObject(), l1.asObject());

  // The reference keeps the task alive, as GetPls is given only a bare pointer. Its object is
  // likewise the same on each call for this task.
  Ref<Task> t = makeRef<Task>();
  Value p = GetPls(t.get());
  ASSERT_NE(p.objectAs<DynamicObject>(), nullptr);
  EXPECT_EQ(GetPls(t.get()).asObject(), p.asObject());
}

}  // namespace
}  // namespace wexel
