// Script-facing members of "Type", "PropertyMetadata", "MethodMetadata",
// "ItemsMetadata" and "ProtoType", called the way member dispatch calls
// them: through the receiver's language type, with a run frame whose data
// stack carries the operands and results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/support/builtins.h"
#include "internal/core/collections/list.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/type_fixtures.h"

namespace wexel {
namespace {

// Nothing in these tests runs a Widget method, so one empty body serves m1, m2, m3 and cm; just
// their metadata records are looked up.
void nop(RunFrame*, const TypeObjPair&) {}
Value none(const Value&) { return Value::null(); }
// Passed as the setter of b, it does no work, but its presence is what makes hasSet true for b
// while a, registered without one, answers false.
void ignore(const Value&, const Value&) {}

// A small local type tree, registered once on a child registrar:
//   Widget: properties a, b; methods m1, m2, m3; class method cm; items
//   Gadget (parent Widget): property c, mixin Shiny (property gloss)
//   Plain: nothing of its own
struct Tree {
  Type* widget;
  Type* gadget;
  Type* shiny;
  Type* plain;
};

// The tree is a function-local static, so it is built on the first call and then shared by the
// tests in the process. Tests compare these pointers by identity, and a doc text written to one of
// its records stays there for later tests.
const Tree& tree() {
  static Tree t = [] {
    // Property and item types are given below by name, such as "Int", so the built-in types must
    // be there before the names are resolved to them.
    wexel::test::ensureBuiltIns();
    TypeRegistrar* reg = NewModuleTypeRegistrar();
    auto make = [reg](const char* name) {
      Type* ty = NewRegisteringType(name, nullZero, [](const Value& v) { return v; });
      ty->registrar = reg;
      return ty;
    };
    Tree r;
    r.widget = make("Widget");
    r.widget->registerProperty("a", "Int", none);
    r.widget->registerProperty("b", "String", none, ignore);
    r.widget->registerNativeMethod("m1", nop);
    r.widget->registerNativeMethod("m2", nop);
    r.widget->registerNativeMethod("m3", nop);
    r.widget->registerNativeClassMethod("cm", nop);
    // The function arguments come in the order of the has-table in MetadataProperties: get and set
    // by ordinal, get and set by key, by-key test, get and set by indices, then the arity 2. A
    // nullptr in a slot makes the matching flag false.
    r.widget->registerItemsData(
        "Int", [](const Value&, const Value&) { return Value::null(); }, nullptr, nullptr, nullptr,
        [](const Value&, const Value&) { return false; },
        [](const Value&, const std::vector<Value>&) { return Value::null(); }, nullptr, 2);
    reg->RegisterCurrentType(r.widget);

    r.shiny = make("Shiny");
    reg->RegisterCurrentType(r.shiny);

    r.gadget = make("Gadget");
    // Widget is already registered when Gadget takes it as its parent, just as Shiny is registered
    // before it is mixed in.
    r.gadget->SetParent(r.widget);
    r.gadget->registerProperty("c", "Int", none);
    // The callback registers gloss on the type it is handed, so the record ends up in Gadget's own
    // property table next to c. Its link to Shiny is what tryGetMixinType reports later.
    ApplyMixin(r.gadget, r.shiny, [](Type* t) { t->registerProperty("gloss", "Float", none); });
    reg->RegisterCurrentType(r.gadget);

    r.plain = make("Plain");
    reg->RegisterCurrentType(r.plain);
    // Resolution runs once, after the four types are registered, so it sees them together.
    reg->ResolveRegistrations();
    return r;
  }();
  return t;
}

Type* builtIn(const char* name) { return GetTypeRegistrar()->Get(name); }

// Runs members on a real data stack. A test pushes operands, call or callNamed finds the method on
// the type of the receiver value and invokes it, and drain, popFound or popFalse takes the results
// off. When the receiver is itself a Type, the member comes from the language type of types, not
// from the type being asked about.
class TypeMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree();
    // A new provider per test gives each one an empty data stack and no source parser left over
    // from another test.
    rp = NewRunProviderWithLimits(1024, 1024, 256);
    frame.rp = rp.get();
  }

  Stack<Value>& ds() { return rp->DataStack; }

  // Calls the instance method `name` of recv's language type.
  void call(const Value& recv, const char* name) {
    TypeObjPair p = NewTypeObjPair(recv);
    MethodMetadata* mm = p.Typ->GetMethodMetadata(name);
    // ASSERT_NE leaves only this helper, not the test that called it, so the test body goes on
    // after the failure with whatever is on the stack.
    ASSERT_NE(mm, nullptr) << name;
    mm->invokeCall(&frame, p);
  }
  void call(Type* recv, const char* name) { call(Value::object(recv), name); }
  // The same with a name operand.
  void callNamed(Type* recv, const char* method, const char* operand) {
    // The operand goes on the stack before the lookup because the method takes it from there; the
    // receiver travels separately in the pair.
    ds().Push(Value::string(operand));
    call(recv, method);
  }
  Value prop(const Value& recv, const char* name) {
    TypeObjPair p = NewTypeObjPair(recv);
    PropertyMetadata* pm = p.Typ->GetPropertyMetadata(name);
    // An EXPECT is needed here since ASSERT macros do not compile in a function that returns a
    // value. The null result below keeps a missing property from being dereferenced.
    EXPECT_NE(pm, nullptr) << name;
    return pm ? pm->GetValue(recv) : Value::null();
  }
  void setProp(const Value& recv, const char* name, const Value& v) {
    TypeObjPair p = NewTypeObjPair(recv);
    // The name must belong to an existing property, as the record found is used directly, without
    // the check that prop makes.
    p.Typ->GetPropertyMetadata(name)->SetValue(recv, v, nullptr);
  }
  std::string fault(const std::function<void()>& fn) { return test::faultOf(fn); }
  // The stack from the bottom, consumed.
  std::vector<Value> drain() {
    std::vector<Value> out(size_t(ds().Len()));
    // Popping yields the top first, so the vector is filled from its end and out[0] is the bottom
    // value. The test-then-decrement form visits 1 and 0 for two values and does not enter the
    // loop for an empty stack, which matters for an unsigned index.
    for (size_t i = out.size(); i-- > 0;) out[i] = ds().Pop();
    return out;
  }
  // Pops a found result ( x true ) and returns x; fails the test on ( false ).
  Value popFound() {
    // The flag lies on top of the value it vouches for, so it has to come off first.
    Value flag = ds().Pop();
    EXPECT_TRUE(flag.isBool() && flag.asBool());
    return ds().Pop();
  }
  // Returns true just for a Bool false; a value of another kind counts as a failure. Whether
  // anything lies below is left to the caller's length check.
  bool popFalse() {
    Value flag = ds().Pop();
    return flag.isBool() && !flag.asBool();
  }

  // The frame borrows this provider as a raw pointer. Declared first, the provider is destroyed
  // after the frame.
  std::unique_ptr<RunProvider> rp;
  RunFrame frame;
};

TEST_F(TypeMembersTest, NameAndParentType) {
  EXPECT_EQ(prop(Value::object(tree().gadget), "name").asString(), "Gadget");
  EXPECT_EQ(prop(Value::object(builtIn("Int")), "name").asString(), "Int");

  // The cases climb the chain Gadget, Widget, ProtoType. Widget was given no parent in tree() and
  // still answers ProtoType, while ProtoType itself ends the chain.
  struct Case {
    Type* t;
    Type* parent;  // null: leaves false
  } cases[] = {
      {tree().gadget, tree().widget},
      {tree().widget, gProtoType},
      {gTypeLanguageType, gProtoType},
      {gProtoType, nullptr},
  };
  for (const Case& c : cases) {
    call(c.t, "getParentType");
    if (c.parent) {
      EXPECT_EQ(popFound().objectAs<Type>(), c.parent) << c.t->name;
    } else {
      EXPECT_TRUE(popFalse()) << c.t->name;
    }
    // An empty stack here shows that the method left exactly its result, with nothing under it.
    EXPECT_EQ(ds().Len(), 0);
  }
}

TEST_F(TypeMembersTest, MemberTablesAreLiveAndIterable) {
  call(tree().widget, "tryGetMethodMetadata");
  std::vector<Value> got = drain();
  // A table that has entries leaves two values: the iterable at the bottom and the entry count on
  // top.
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[1].isInt());
  EXPECT_EQ(got[1].asInt(), 3);
  Iterable* able = got[0].asObject() ? got[0].asObject()->asIterable() : nullptr;
  ASSERT_NE(able, nullptr);
  std::vector<std::string> names;
  Ref<Iterator> it = able->GetIter();
  while (it->GetNext()) {
    // The entry is held in cur while kv, a plain pointer to it, is in use.
    Value cur = it->Current();
    KeyValue* kv = cur.objectAs<KeyValue>();
    ASSERT_NE(kv, nullptr);
    names.emplace_back(kv->Key.asString());
    MethodMetadata* mm = kv->Val.objectAs<MethodMetadata>();
    ASSERT_NE(mm, nullptr);
    // Comparing pointers shows that iteration hands out the records of the table itself and not
    // copies.
    EXPECT_EQ(mm, tree().widget->methodMetadata->Get(names.back()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"m1", "m2", "m3"}));

  // Entries and counts per table; 0 alone for a missing or empty table.
  struct Case {
    // The tables hold a type's own members. Gadget therefore counts two properties without
    // Widget's a and b, and no methods although Widget has three.
    Type* t;
    const char* member;
    int64_t n;
  } cases[] = {
      {tree().widget, "tryGetPropertyMetadata", 2},
      {tree().gadget, "tryGetPropertyMetadata", 2},  // c and the mixin's gloss
      {tree().gadget, "tryGetMethodMetadata", 0},
      {tree().widget, "tryGetClassPropertyMetadata", 0},
      {tree().widget, "tryGetClassMethodMetadata", 1},
      {tree().plain, "tryGetPropertyMetadata", 0},
      {builtIn("Int"), "tryGetClassPropertyMetadata", 2},
  };
  for (const Case& c : cases) {
    call(c.t, c.member);
    std::vector<Value> r = drain();
    ASSERT_EQ(r.size(), c.n == 0 ? 1u : 2u) << c.t->name << " " << c.member;
    EXPECT_EQ(r.back().asInt(), c.n) << c.t->name << " " << c.member;
  }
}

TEST_F(TypeMembersTest, LookupsWalkParentsButDocLookupDoesNot) {
  Type* g = tree().gadget;
  callNamed(g, "getProperty", "a");
  PropertyMetadata* a = popFound().objectAs<PropertyMetadata>();
  ASSERT_NE(a, nullptr);
  // The lookup through Gadget must reach the very record that Widget holds, so pointer identity is
  // checked, not just the name.
  EXPECT_EQ(a, tree().widget->GetPropertyMetadata("a"));
  callNamed(g, "getMethod", "m2");
  EXPECT_NE(popFound().objectAs<MethodMetadata>(), nullptr);
  callNamed(g, "getClassMethod", "cm");
  EXPECT_NE(popFound().objectAs<MethodMetadata>(), nullptr);
  callNamed(g, "getClassProperty", "cm");  // separate name spaces
  EXPECT_TRUE(popFalse());
  // A property name is no match for a method lookup, even though a is reachable from Gadget.
  callNamed(g, "getMethod", "a");
  EXPECT_TRUE(popFalse());

  // One lookup covers properties, instance methods and class methods, with the fixed name
  // "__items" for the accessors. The class id of the result tells which kind was found.
  struct Case {
    Type* t;
    const char* name;
    uint32_t classId;  // 0: leaves false
  } cases[] = {
      {g, "a", 0},
      {g, "c", classIdOf<PropertyMetadata>()},
      {g, "gloss", classIdOf<PropertyMetadata>()},
      {tree().widget, "m2", classIdOf<MethodMetadata>()},
      {tree().widget, "cm", classIdOf<MethodMetadata>()},
      {tree().widget, "__items", classIdOf<ItemsMetadata>()},
      {g, "__items", 0},  // the parent's accessors do not count
      {tree().widget, "nope", 0},
  };
  for (const Case& c : cases) {
    callNamed(c.t, "getMemberForDoc", c.name);
    if (c.classId) {
      Value found = popFound();
      EXPECT_EQ(found.asObject()->classId(), c.classId) << c.name;
    } else {
      EXPECT_TRUE(popFalse()) << c.name;
    }
    EXPECT_EQ(ds().Len(), 0);
  }

  call(tree().widget, "tryGetItemsMetadata");
  EXPECT_EQ(popFound().objectAs<ItemsMetadata>(), tree().widget->itemsMetadata);
  // Gadget has no accessors of its own, and this query does not go on to Widget's.
  call(g, "tryGetItemsMetadata");
  EXPECT_TRUE(popFalse());
}

TEST_F(TypeMembersTest, MixinsAndMixinOfMembers) {
  call(tree().gadget, "tryGetMixinTypes");
  Value list = popFound();
  AnyList* l = list.objectAs<AnyList>();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->Len(), 1);
  EXPECT_EQ(l->At(0).objectAs<Type>(), tree().shiny);
  // A type without mixins answers with false alone, not with an empty list.
  call(tree().widget, "tryGetMixinTypes");
  EXPECT_TRUE(popFalse());

  // The record itself remembers which mixin brought it in. c was registered directly on Gadget, so
  // it has none, and neither has m1.
  Value gloss = Value::object(tree().gadget->GetPropertyMetadata("gloss"));
  call(gloss, "tryGetMixinType");
  EXPECT_EQ(popFound().objectAs<Type>(), tree().shiny);
  call(Value::object(tree().gadget->GetPropertyMetadata("c")), "tryGetMixinType");
  EXPECT_TRUE(popFalse());
  call(Value::object(tree().widget->GetMethodMetadata("m1")), "tryGetMixinType");
  EXPECT_TRUE(popFalse());
}

TEST_F(TypeMembersTest, MetadataProperties) {
  Value a = Value::object(tree().widget->GetPropertyMetadata("a"));
  Value b = Value::object(tree().widget->GetPropertyMetadata("b"));
  EXPECT_EQ(prop(a, "name").asString(), "a");
  EXPECT_EQ(prop(a, "type").objectAs<Type>(), builtIn("Int"));
  EXPECT_TRUE(prop(a, "hasGet").asBool());
  EXPECT_FALSE(prop(a, "hasSet").asBool());
  EXPECT_TRUE(prop(b, "hasSet").asBool());

  Value m1 = Value::object(tree().widget->GetMethodMetadata("m1"));
  EXPECT_EQ(prop(m1, "name").asString(), "m1");
  // m1 is backed by a C++ function, so it does not count as a method written in the language.
  EXPECT_FALSE(prop(m1, "isWexelMethod").asBool());

  Value im = Value::object(tree().widget->itemsMetadata);
  // The flags report whether a function was registered, not what it returns: hasByKey is true
  // although the registered test answers false.
  struct Case {
    const char* name;
    bool want;
  } has[] = {{"hasGetByOrdinal", true}, {"hasSetByOrdinal", false}, {"hasGetByKey", false},
             {"hasSetByKey", false},    {"hasByKey", true},         {"hasGetByIndices", true},
             {"hasSetByIndices", false}};
  for (const Case& c : has) EXPECT_EQ(prop(im, c.name).asBool(), c.want) << c.name;
  EXPECT_EQ(prop(im, "multiIndexArity").asInt(), 2);
  EXPECT_EQ(prop(im, "itemType").objectAs<Type>(), builtIn("Int"));
}

TEST_F(TypeMembersTest, DocIsSharedAndChecked) {
  // A doc stored through a record found by getMethod is what every path reads.
  callNamed(tree().gadget, "getMethod", "m3");
  Value viaLookup = popFound();
  // The record is reached through Gadget but belongs to Widget, so one write must show up in
  // Widget's table and in a direct lookup on Widget.
  setProp(viaLookup, "doc", Value::string("third"));
  EXPECT_EQ(tree().widget->methodMetadata->Get("m3")->Doc(), "third");
  EXPECT_EQ(prop(Value::object(tree().widget->GetMethodMetadata("m3")), "doc").asString(), "third");

  for (Value rec : {Value::object(tree().widget->GetPropertyMetadata("b")), Value::object(tree().widget->itemsMetadata)}) {
    setProp(rec, "doc", Value::string("text"));
    EXPECT_EQ(prop(rec, "doc").asString(), "text");
    // The type check comes before the store, so a refused Int leaves the earlier text in place, as
    // the next line confirms.
    EXPECT_EQ(fault([&] { setProp(rec, "doc", Value::integer(5)); }),
              "String.checkCoerceType: value Int is not String");
    EXPECT_EQ(prop(rec, "doc").asString(), "text");
  }
}

TEST_F(TypeMembersTest, LastCommentIsTakenOnce) {
  Ref<Parser> parser = makeRef<Parser>();
  parser->lastComment = "the next word";
  // The provider gets a raw pointer, so the local Ref has to keep the parser alive until the
  // pointer is reset below.
  rp->SourceParser = parser.get();
  call(builtIn("Int"), "getClearLastComment");
  // Both results stay on the stack: the first call's text at the bottom, and above it the empty
  // string that shows the comment was cleared.
  call(builtIn("Int"), "getClearLastComment");
  std::vector<Value> got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].asString(), "the next word");
  EXPECT_EQ(got[1].asString(), "");
  // With no parser attached, the method still answers with an empty string and does not fault.
  rp->SourceParser = nullptr;
  call(builtIn("Int"), "getClearLastComment");
  EXPECT_EQ(ds().Pop().asString(), "");
}

TEST_F(TypeMembersTest, BadOperandsAndChecks) {
  Type* w = tree().widget;
  ds().Push(Value::integer(1));
  EXPECT_EQ(fault([&] { call(w, "getProperty"); }), "type mismatch: expected String, got Int");
  EXPECT_EQ(ds().Len(), 1);  // a refused operand stays on the stack
  ds().Clear();
  // Only the presence of a fault is checked here, not its wording.
  EXPECT_NE(fault([&] { call(w, "getMemberForDoc"); }), "<no fault>");  // empty data stack
  EXPECT_EQ(ds().Len(), 0);

  EXPECT_EQ(fault([] { gProtoType->Zero(); }), "ProtoType: no zero value");
  EXPECT_EQ(fault([] { gProtoType->CheckCoerceType(Value::integer(1)); }),
            "ProtoType.checkCoerceType: expected *Type, got Int");
  // Null is refused by the check, although null is also this type's zero value, as shown below.
  EXPECT_EQ(fault([] { gTypeLanguageType->CheckCoerceType(Value::null()); }),
            "Type.checkCoerceType: expected *Type, got <nil>");
  EXPECT_EQ(gTypeLanguageType->CheckCoerceType(Value::object(w)).objectAs<Type>(), w);
  EXPECT_TRUE(gTypeLanguageType->Zero().isNull());

  // ProtoType's iteration answer reaches every type without a parent.
  call(Value::integer(3), "_tryGetIter");
  EXPECT_TRUE(popFalse());
}

// The member records are language values of the type-system types.
TEST(TypeSystemRecords, MetadataAreLanguageValuesAndDocsAreShared) {
  test::ensureBuiltIns();
  Type* t = testing::newType(NewModuleTypeRegistrar(), "Documented");
  // No function is needed, as the method is never invoked; the record alone is under test.
  auto* mm = t->registerNativeMethod("m", nullptr);
  EXPECT_EQ(mm->Doc(), "");
  // The doc is set through a second lookup and read back through the first pointer, which works
  // only if both name one record.
  t->GetMethodMetadata("m")->SetDoc("does m");
  EXPECT_EQ(mm->Doc(), "does m");
  EXPECT_EQ(typeOfValue(Value::object(mm))->name, "MethodMetadata");
  auto* pm = t->registerProperty("p", "Int", nullptr);
  EXPECT_EQ(typeOfValue(Value::object(pm))->name, "PropertyMetadata");
  EXPECT_EQ(typeNameOf(Value::object(t)), "*Type");
  // Iterating a member table yields name/metadata entries in order.
  Ref<Iterator> it = SFMGetIter(t->methodMetadata);
  ASSERT_TRUE(it->GetNext());
  Value entry = it->Current();
  auto* kv = entry.objectAs<KeyValue>();
  ASSERT_NE(kv, nullptr);
  EXPECT_EQ(kv->Key.asString(), "m");
  EXPECT_EQ(kv->Val.asObject(), mm);
  EXPECT_FALSE(it->GetNext());
}

}  // namespace
}  // namespace wexel
