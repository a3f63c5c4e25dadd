/*
 * Checks how type records find members along the parent chain, how a class type is built and
 * cached, and how method, property and item metadata are invoked, down to the exact text of each
 * fault. Each test works on types of its own, made through the fixture's registrar. Faults are
 * compared as strings taken by faultOf, which yields "<no fault>" when nothing was thrown. Native
 * calls are counted in one global that a test sets to zero before the step it measures.
 * Restriction checks see a fake task, whose mask is read through a hook installed for the length
 * of a test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/ring_zero.h"
#include "tests/unit/support/scoped_hooks.h"
#include "tests/unit/support/type_fixtures.h"

namespace wexel {
namespace {

using testing::faultOf;
using testing::FrameFixture;
using testing::freshRegistrar;
using testing::newType;
using test::ScopedValueHooks;

// Pointers to this are cast to Task* and put into a frame, and fakeMask casts them back. That
// works only while fakeMask is the installed taskRestrictMask hook: code reading a real Task
// member through such a pointer would read past these four bytes.
struct FakeTask {
  uint32_t mask;
};
// Valid only for a pointer that began as a FakeTask; it undoes the cast made where the tests set
// frame.task.
uint32_t fakeMask(const Task* t) noexcept { return reinterpret_cast<const FakeTask*>(t)->mask; }

class TypeRecordTest : public ::testing::Test {
 protected:
  // gtest constructs the fixture first, so reg is already initialized when this runs; the test
  // body can count on both.
  void SetUp() override { test::ensureRingZeroTypes(); }
  TypeRegistrar* reg = freshRegistrar();
};

// A type that was given no parent reports gProtoType and inherits its methods. Setting gProtoType
// explicitly has the opposite effect: GetParent then answers null and the root's methods are not
// found.
TEST_F(TypeRecordTest, ParentChainImplicitAndExplicitProtoType) {
  ASSERT_NE(gProtoType, nullptr);
  Type* plain = newType(reg, "Plain");
  EXPECT_EQ(plain->GetParent(), gProtoType);
  EXPECT_NE(plain->GetMethodMetadata("_tryGetIter"), nullptr);  // inherited from the root

  Type* root = newType(reg, "Root");
  root->SetParent(gProtoType);
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(root->GetMethodMetadata("_tryGetIter"), nullptr);

  // The root must not report itself as its implicit parent, or the search for a missing name would
  // never come to an end.
  EXPECT_EQ(gProtoType->GetParent(), nullptr);
  EXPECT_NE(gProtoType->GetMethodMetadata("_tryGetIter"), nullptr);
  EXPECT_EQ(gProtoType->GetMethodMetadata("missing"), nullptr);  // ends without looping
}

// Methods, properties and class properties are looked up apart from one another, so "size" can be
// a method of the parent and a property of the child at once. Within one kind the child's entry
// hides the parent's, as "len" shows.
TEST_F(TypeRecordTest, LookupHidingAndSeparateNameSpaces) {
  Type* parent = newType(reg, "P");
  Type* child = newType(reg, "C");
  child->SetParent(parent);
  auto* pSize = parent->registerNativeMethod("size", nullptr);
  auto* pLen = parent->registerProperty("len", "Int", [](const Value&) { return Value::integer(1); });
  auto* cSize = child->registerProperty("size", "Int", [](const Value&) { return Value::integer(2); });
  auto* cLen = child->registerProperty("len", "Int", [](const Value&) { return Value::integer(3); });

  EXPECT_EQ(child->GetPropertyMetadata("size"), cSize);  // a parent method does not hide it
  EXPECT_EQ(child->GetMethodMetadata("size"), pSize);
  EXPECT_EQ(child->GetPropertyMetadata("len"), cLen);
  EXPECT_EQ(parent->GetPropertyMetadata("len"), pLen);
  EXPECT_EQ(child->GetClassPropertyMetadata("len"), nullptr);
  EXPECT_TRUE(child->HasProperty("size"));
  EXPECT_FALSE(child->HasClassMethod("size"));
  EXPECT_TRUE(child->ownMemberNameTaken("len"));
  EXPECT_FALSE(child->ownMemberNameTaken("missing"));
  // Both types own a "len", yet the name is listed once, and the child's names keep the order of
  // registration.
  EXPECT_EQ(child->GetPropertyNames(), (std::vector<std::string>{"size", "len"}));

  // The fault names the type the search started from, C, although the parents were searched too.
  EXPECT_EQ(faultOf([&] { child->PropertyByName("nope"); }), "C: unknown property \"nope\"");
  EXPECT_EQ(faultOf([&] { child->MethodByName("nope"); }), "C: unknown method \"nope\"");
  EXPECT_EQ(faultOf([&] { child->ClassMethodByName("nope"); }), "C: unknown class method \"nope\"");
  // The static forms take the type as an argument, so a null type becomes a fault with a text of
  // its own.
  EXPECT_EQ(faultOf([] { Type::PropertyByName(nullptr, "x"); }), "Type.PropertyByName: nil type");
  EXPECT_EQ(faultOf([] { Type::MethodByName(nullptr, "x"); }), "Type.MethodByName: nil type");
  EXPECT_EQ(faultOf([] { Type::ClassMethodByName(nullptr, "x"); }), "Type.ClassMethodByName: nil type");
}

// A hook is asked before the table of its own type, and a null answer lets the search go on. For
// "y" the child's hook answers null, the child's table has no entry, and the parent's hook then
// supplies the result.
TEST_F(TypeRecordTest, OverrideHookRunsFirstAtEachLevel) {
  Type* parent = newType(reg, "HookParent");
  Type* child = newType(reg, "HookChild");
  child->SetParent(parent);
  auto* own = child->registerProperty("x", "Int", [](const Value&) { return Value::integer(0); });
  PropertyMetadata fromHook("x", nullptr, nullptr), fromParentHook("y", nullptr, nullptr);
  child->propertyMetadataOverride = [&](const Type*, std::string_view n) -> PropertyMetadata* {
    return n == "x" ? &fromHook : nullptr;
  };
  parent->propertyMetadataOverride = [&](const Type* t, std::string_view n) -> PropertyMetadata* {
    EXPECT_EQ(t, parent);  // each level's hook receives its own type
    return n == "y" ? &fromParentHook : nullptr;
  };
  EXPECT_EQ(child->GetPropertyMetadata("x"), &fromHook);
  EXPECT_EQ(child->GetPropertyMetadata("y"), &fromParentHook);
  // The hooks hold locals of this test by reference, so they must not stay on the types after it.
  // Once they are gone "x" resolves to the registered entry again: the hook had hidden it, not
  // replaced it.
  child->propertyMetadataOverride = nullptr;
  parent->propertyMetadataOverride = nullptr;
  EXPECT_EQ(child->GetPropertyMetadata("x"), own);
}

// The first lookup finds nothing and the second, after the parent's registration, finds the
// parent's record. A miss therefore must not be remembered on the child.
TEST_F(TypeRecordTest, ItemsMetadataIsInherited) {
  Type* parent = newType(reg, "ItemsParent");
  Type* child = newType(reg, "ItemsChild");
  child->SetParent(parent);
  EXPECT_EQ(child->GetItemsMetadata(), nullptr);
  ItemsMetadata* im = parent->registerItemsData("Any", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(child->GetItemsMetadata(), im);
}

TEST_F(TypeRecordTest, ClassTypeSharesClassTables) {
  Type* t = newType(reg, "Shape");
  // Registered before WexelType is first called, so that a class property table is there for the
  // class type to share.
  t->registerClassProperty("origin", "Int", [](const Value&) { return Value::integer(0); });
  Type* cls = t->WexelType();
  EXPECT_EQ(cls->name, "Class");
  EXPECT_EQ(cls->typeIdx, 0);
  EXPECT_EQ(cls->parent, gTypeLanguageType);
  EXPECT_EQ(cls->propertyMetadata, t->classPropertyMetadata);
  // A class type has null as its zero value, and its coercion lets a value through as it is: the 5
  // stays 5.
  EXPECT_EQ(cls->Zero().kind(), Kind::Null);
  EXPECT_EQ(cls->CheckCoerceType(Value::integer(5)).asInt(), 5);
  EXPECT_EQ(t->WexelType(), cls);  // cached
  // A type used as a value is paired with its class type, which is how members asked of the type
  // itself resolve to class members.
  EXPECT_EQ(NewTypeObjPair(Value::object(t)).Typ, cls);
  EXPECT_EQ(t->NaturalString(), "Type: Shape");

  // A class property added to the existing table is seen through the cache.
  auto* unit = t->registerClassProperty("unit", "Int", [](const Value&) { return Value::integer(1); });
  EXPECT_EQ(t->WexelType(), cls);
  EXPECT_EQ(cls->GetPropertyMetadata("unit"), unit);
  // A class method empties the cache; the new class type sees it.
  auto* make = t->registerNativeClassMethod("make", nullptr);
  Type* cls2 = t->WexelType();
  // A class type pointer kept across a class method's registration is no longer the current one;
  // ask WexelType again after registering.
  EXPECT_NE(cls2, cls);
  EXPECT_EQ(cls2->GetMethodMetadata("make"), make);
  // Through the class type, "Type" and then ProtoType follow the own class members.
  EXPECT_NE(cls2->GetMethodMetadata("_tryGetIter"), nullptr);
}

// Shared by the tests that pass countRowCall. gtest does not reset globals between tests, so the
// zeroing before each measured call is what keeps the counts independent of test order.
int gRowCalls = 0;
void countRowCall(RunFrame*, const TypeObjPair&) { ++gRowCalls; }
// The third value holds the row's restriction bits. A task whose mask has bit 4 is refused
// "restricted", while "row", which gives no bits, stays open to it.
constexpr NativeMember kCountingRows[] = {{"row", countRowCall}, {"restricted", countRowCall, 4}};
constexpr NativeMember kCountingClassRows[] = {{"classRow", countRowCall}};

// A member is refused when its bits overlap the task's mask: 4 against 0x4 is refused, 4 against
// 0x8 shares no bit and is allowed. Bits of zero pass in every case here. Nonzero bits without a
// task are refused, since there is no mask that could permit them.
TEST_F(TypeRecordTest, RestrictionCheck) {
  ScopedValueHooks masks([](ValueHooks& h) { h.taskRestrictMask = fakeMask; });
  FakeTask clean{0x0}, sharing{0x4}, other{0x8};
  struct Case {
    uint32_t bits;
    int frameKind;  // 0 none, 1 frame without task, 2 frame with task
    FakeTask* task;
    bool allowed;
  };
  const Case cases[] = {
      {0, 0, nullptr, true},   {0, 1, nullptr, true},  {0, 2, &sharing, true},
      {4, 0, nullptr, false},  {4, 1, nullptr, false}, {4, 2, &sharing, false},
      {4, 2, &other, true},    {4, 2, &clean, true},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the data stack and the task of one case out of the next;
    // frame kind 1 relies on a new frame having no task.
    FrameFixture fx;
    RunFrame* f = c.frameKind == 0 ? nullptr : &fx.frame;
    if (c.frameKind == 2) fx.frame.task = reinterpret_cast<Task*>(c.task);
    gRowCalls = 0;
    MethodMetadata mm("m", countRowCall, c.bits);
    std::string got = faultOf([&] { mm.invokeCall(f, TypeObjPair{}); });
    EXPECT_EQ(got, c.allowed ? "<no fault>" : "operation not allowed") << c.bits << " kind " << c.frameKind;
    EXPECT_EQ(gRowCalls, c.allowed && f ? 1 : 0);  // without a frame an allowed call does nothing

    PropertyMetadata pm("p", [](const Value&) { return Value::integer(7); }, nullptr, c.bits);
    std::string gotGet = faultOf([&] { pm.invokeGet(f, TypeObjPair{}); });
    // The order is check, get, push. A refusal comes before the getter, a missing frame shows only
    // at the push, and with a frame the getter's 7 is left on the data stack.
    if (!c.allowed) EXPECT_EQ(gotGet, "operation not allowed");
    else if (!f) EXPECT_EQ(gotGet, "pushFetchResult: nil RunFrame");  // the get ran; the push had nowhere to go
    else EXPECT_EQ(fx.ds().Pop().asInt(), 7);
  }
}

// The two properties are opposites: ro has a getter and no setter, rw a setter and no getter. Each
// call is set up to fail at a different check, so the texts also show which check comes first.
TEST_F(TypeRecordTest, InvokeMessages) {
  FrameFixture fx;
  int64_t stored = 0;
  Type* intType = gScalarTypes.Int;
  PropertyMetadata ro("ro", [](const Value&) { return Value::integer(1); }, nullptr);
  PropertyMetadata rw("rw", nullptr, [&](const Value&, const Value& v) { stored = v.asInt(); });
  rw.type = intType;
  MethodMetadata noCall("m", nullptr);

  EXPECT_EQ(faultOf([&] { PropertyMetadata::invokeSet(&rw, nullptr, {}); }), "PropertyMetadata.invokeSet: nil frame");
  EXPECT_EQ(faultOf([&] { rw.invokeSet(&fx.frame, {}); }), "PropertyMetadata.invokeSet: empty DS");
  EXPECT_EQ(faultOf([&] { rw.invokeGet(&fx.frame, {}); }), "PropertyMetadata.GetValue: no get for \"rw\"");
  // invokeSet takes its value from the data stack, so it is pushed first. The string fails the
  // coercion to Int, and the setter is not reached.
  fx.ds().Push(Value::string("x"));
  EXPECT_EQ(faultOf([&] { rw.invokeSet(&fx.frame, {}); }), "Int.checkCoerceType: value String is not integral");
  // Coercing Uint to Int keeps the 64 bits and does not check the range: 18446744073709551615 has
  // all bits set, which reads as -1.
  fx.ds().Push(Value::uinteger(~uint64_t(0)));
  rw.invokeSet(&fx.frame, {});
  EXPECT_EQ(stored, -1);  // coerced through the property's type
  EXPECT_EQ(faultOf([&] { ro.SetValue(Value(), Value(), nullptr); }), "PropertyMetadata.SetValue: read-only \"ro\"");
  EXPECT_EQ(faultOf([] { PropertyMetadata::GetValue(nullptr, Value()); }), "PropertyMetadata.GetValue: nil metadata");
  EXPECT_EQ(faultOf([] { PropertyMetadata::SetValue(nullptr, Value(), Value(), nullptr); }),
            "PropertyMetadata.SetValue: nil metadata");
  EXPECT_EQ(faultOf([] { MethodMetadata::invokeCall(nullptr, nullptr, {}); }), "MethodMetadata.invokeCall: nil metadata");
  // The frame is null here too, yet the fault is about the function: its absence is reported
  // before a call without a frame returns quietly.
  EXPECT_EQ(faultOf([&] { noCall.invokeCall(nullptr, {}); }), "MethodMetadata.invokeCall: nil call for \"m\"");
}

// A native method with a function does nothing, and raises no fault, when the frame is null or has
// no run environment. Without a function it faults even on a complete frame.
TEST_F(TypeRecordTest, NativeMethodsNeedFrameAndRunEnvironment) {
  Type* t = newType(reg, "Wrapped");
  auto* mm = t->registerNativeMethod("m", countRowCall);
  auto* empty = t->registerNativeMethod("empty", nullptr);
  t->registerNativeMethods(kCountingRows);
  t->registerNativeClassMethods(kCountingClassRows);
  FrameFixture fx;
  // Default-built, without the setup FrameFixture gives its frame; native calls on it must return
  // before reaching their function.
  RunFrame noRp;
  EXPECT_EQ(faultOf([&] { empty->invokeCall(&fx.frame, {}); }), "MethodMetadata.invokeCall: nil call for \"empty\"");

  // Single registrations and table rows hold the function itself and are
  // called straight, under the same rules.
  ScopedValueHooks masks([](ValueHooks& h) { h.taskRestrictMask = fakeMask; });
  FakeTask sharing{0x4};
  fx.frame.task = reinterpret_cast<Task*>(&sharing);
  // One record from each way of registering: a single method, an instance table row and a class
  // table row.
  for (const MethodMetadata* row : {mm, t->GetMethodMetadata("row"), t->GetClassMethodMetadata("classRow")}) {
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->native, countRowCall);
    gRowCalls = 0;
    row->invokeCall(nullptr, {});
    row->invokeCall(&noRp, {});
    EXPECT_EQ(gRowCalls, 0);
    // The task's mask is 0x4 here, but these records carry no restriction bits, so the call goes
    // through.
    row->Invoke(&fx.frame, {});
    EXPECT_EQ(gRowCalls, 1);
  }
  // Bits 4 meet mask 0x4, and the refusal comes before the function: the count must still be 0
  // after the fault.
  gRowCalls = 0;
  EXPECT_EQ(faultOf([&] { t->GetMethodMetadata("restricted")->invokeCall(&fx.frame, {}); }),
            "operation not allowed");
  EXPECT_EQ(gRowCalls, 0);
}

// Each static wrapper first checks the metadata pointer, then whether the accessor it needs is
// set. The arguments are null Values in most places, which does no harm because neither check
// looks at them.
TEST_F(TypeRecordTest, ItemAccessorWrappers) {
  ItemsMetadata* nil = nullptr;
  ItemsMetadata none;
  const Value o;
  const std::vector<Value> two{Value::integer(0), Value::integer(1)};
  struct Case {
    // Takes the metadata as a pointer so that one lambda serves for both the null record and the
    // one without accessors.
    std::function<void(const ItemsMetadata*)> op;
    const char* name;
    const char* accessor;
  };
  const Case cases[] = {
      {[&](const ItemsMetadata* m) { ItemsMetadata::GetByOrdinal(m, o, o); }, "GetByOrdinal", "getByOrdinal"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::SetByOrdinal(m, o, o, o, nullptr); }, "SetByOrdinal", "setByOrdinal"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::GetByKey(m, o, o); }, "GetByKey", "getByKey"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::SetByKey(m, o, o, o, nullptr); }, "SetByKey", "setByKey"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::HasByKey(m, o, o); }, "HasByKey", "hasByKey"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::GetByMultiIndex(m, o, two); }, "GetByMultiIndex",
       "getByMultiIndex"},
      {[&](const ItemsMetadata* m) { ItemsMetadata::SetByMultiIndex(m, o, o, two, nullptr); }, "SetByMultiIndex",
       "setByMultiIndex"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(faultOf([&] { c.op(nil); }), format("ItemsMetadata.%s: nil metadata", c.name));
    EXPECT_EQ(faultOf([&] { c.op(&none); }), format("ItemsMetadata.%s: no %s", c.name, c.accessor));
  }

  // Arity is checked after the accessor and before any coercion.
  ItemsMetadata m;
  m.itemType = gScalarTypes.Int;
  m.multiIndexArity = 2;
  std::vector<Value> seen;
  // Stores the indexes first and the value last, so with two indexes the value is seen[2].
  m.setByMultiIndex = [&](const Value&, const Value& v, const std::vector<Value>& idx) {
    seen = idx;
    seen.push_back(v);
  };
  m.setByOrdinal = [&](const Value&, const Value& i, const Value& v) { seen = {i, v}; };
  const std::vector<Value> three{Value::integer(0), Value::integer(1), Value::integer(2)};
  EXPECT_EQ(faultOf([&] { m.SetByMultiIndex(o, Value::string("not coerced yet"), three); }),
            "ItemsMetadata.SetByMultiIndex: got 3 indexes, want 2");
  // Two indexes satisfy the arity, so this time the string gets as far as the coercion and fails
  // there.
  EXPECT_EQ(faultOf([&] { m.SetByMultiIndex(o, Value::string("s"), two); }),
            "Int.checkCoerceType: value String is not integral");
  m.SetByMultiIndex(o, Value::uinteger(5), two);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].isInt());
  m.SetByOrdinal(o, Value::integer(4), Value::uinteger(6));
  EXPECT_EQ(seen[0].asInt(), 4);  // the index is passed unchanged
  EXPECT_TRUE(seen[1].isInt());
}

// Poisoning makes the methods flagged isWexelMethod fail with a fault that names type and method,
// with one # for an instance method and two for a class method. Methods registered as native on
// the same type are left alone.
TEST_F(TypeRecordTest, PoisonedWexelMethodsFailAndNativeOnesKeepWorking) {
  Type* t = newType(reg, "Point");
  FrameFixture fx;
  auto* lang = wexel::makeImmortal<MethodMetadata>("len", nullptr);
  lang->isWexelMethod = true;
  t->AddMethod("len", lang);
  // The record has an empty name, so the "origin" in the fault below can only come from the name
  // given to AddClassMethod.
  auto* cls = wexel::makeImmortal<MethodMetadata>("", nullptr);
  cls->isWexelMethod = true;
  t->AddClassMethod("origin", cls);
  auto* native = t->registerNativeMethod("native", countRowCall);
  poisonForgottenWexelMethods(t);
  // The pointer was taken before the poisoning. The record itself is changed in place, so whoever
  // still holds it gets the fault too.
  EXPECT_TRUE(lang->Forgotten());
  EXPECT_EQ(faultOf([&] { lang->invokeCall(&fx.frame, {}); }), "MethodRef: type Point#len forgotten");
  EXPECT_EQ(faultOf([&] { cls->invokeCall(&fx.frame, {}); }), "MethodRef: type Point##origin forgotten");
  gRowCalls = 0;
  native->invokeCall(&fx.frame, {});
  EXPECT_EQ(gRowCalls, 1);
  EXPECT_FALSE(native->Forgotten());
}

}  // namespace
}  // namespace wexel
