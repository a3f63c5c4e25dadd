/*
 * Checks how types, their members and the links between them are entered, refused, resolved and
 * taken back. A test builds a Type, adds members that may name other types by text, hands the type
 * to a registrar with RegisterCurrentType, and then lets ResolveRegistrations turn the names into
 * Type pointers. The by-name references gather in the registrar's current registration and move to
 * its queue when a type is registered, so the order of these calls decides which queue entry
 * carries them. Refusals are compared as exact text through faultOf, which yields "<no fault>"
 * when the callback passes, and are often followed by a check that the state before the refusal
 * still holds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "internal/core/value/fmt.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/references.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/ring_zero.h"
#include "tests/unit/support/type_fixtures.h"

namespace wexel {
namespace {

using testing::faultOf;
using testing::FrameFixture;
using testing::freshRegistrar;
using testing::newType;

// A getter for tests that look only at the bookkeeping of a property; it ignores its argument and
// returns an empty Value.
Value noGet(const Value&) { return Value(); }

// GoogleTest builds a new fixture object for each test, so types and queue entries put in reg by
// one test do not reach the next. The initializer of reg runs during construction, before SetUp().
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureRingZeroTypes(); }
  TypeRegistrar* reg = freshRegistrar();
};

TEST_F(RegistrationTest, CollisionRules) {
  // One step that must pass, one step under test, and the fault the second step should give. The
  // first step runs outside faultOf because it only prepares the type.
  struct Case {
    const char* what;
    std::function<void(Type*)> first, second;
    const char* fault;
  };
  auto prop = [](Type* t) { t->registerProperty("x", "Int", noGet); };
  auto method = [](Type* t) { t->registerNativeMethod("x", nullptr); };
  auto cprop = [](Type* t) { t->registerClassProperty("x", "Int", noGet); };
  auto cmethod = [](Type* t) { t->registerNativeClassMethod("x", nullptr); };
  // Properties and methods share one name space per side, instance or class, so "x" may exist once
  // on each side. A clash between kinds is reported by the type itself, a repeat of the same kind
  // by the member table.
  const Case cases[] = {
      {"method after property", prop, method, "T: method \"x\" collides with property"},
      {"property after method", method, prop, "T: property \"x\" collides with method"},
      {"class method after class property", cprop, cmethod, "T: class method \"x\" collides with class property"},
      {"class property after class method", cmethod, cprop, "T: class property \"x\" collides with class method"},
      {"duplicate property", prop, prop, "SFM.Add: duplicate name \"x\""},
      {"duplicate class method", cmethod, cmethod, "SFM.Add: duplicate name \"x\""},
      {"class method beside property", prop, cmethod, "<no fault>"},
      {"method beside class property", cprop, method, "<no fault>"},
      {"empty property type name", [](Type*) {}, [](Type* t) { t->registerProperty("y", "", noGet); },
       "Type.AddProperty: empty type name"},
      {"empty class property type name", [](Type*) {}, [](Type* t) { t->registerClassProperty("y", "", noGet); },
       "Type.AddClassProperty: empty type name"},
      {"empty member name", [](Type*) {}, [](Type* t) { t->registerNativeMethod("", nullptr); },
       "SFM.Add: empty name"},
  };
  for (const Case& c : cases) {
    // Each case gets its own "T", so an "x" left by one case cannot collide in the next. The
    // repeated type name is no problem because these types are never handed to
    // RegisterCurrentType.
    Type* t = newType(reg, "T");
    c.first(t);
    EXPECT_EQ(faultOf([&] { c.second(t); }), c.fault) << c.what;
  }
  Type* t = newType(reg, "T");
  auto* first = t->registerProperty("x", "Int", noGet);
  (void)faultOf([&] { t->registerProperty("x", "Int", noGet); });
  EXPECT_EQ(t->propertyMetadata->Len(), 1);
  EXPECT_EQ(t->GetPropertyMetadata("x"), first);  // the first one stays
}

TEST_F(RegistrationTest, ResolvedPropertyAndItemsRules) {
  Type* t = newType(reg, "T");
  Type* intType = gScalarTypes.Int;
  // The same record serves all three attempts. The two refused ones come first, so the field type
  // checked at the end can only be the one from the accepted call.
  auto* pm = wexel::makeImmortal<PropertyMetadata>("f", nullptr, nullptr);
  EXPECT_EQ(faultOf([&] { t->AddResolvedProperty("f", pm, nullptr); }), "Type.AddResolvedProperty: nil field type");
  Type* unnamed = newType(reg, "");
  EXPECT_EQ(faultOf([&] { t->AddResolvedProperty("f", pm, unnamed); }),
            "Type.AddResolvedProperty: empty field type name");
  t->AddResolvedProperty("f", pm, intType);
  EXPECT_EQ(pm->type, intType);
  // The type was passed as a pointer, so there is no name left to look up later.
  EXPECT_EQ(reg->currentRegistration().Len(), 0);  // no reference made

  // A multi-index getter needs to know how many indexes it takes, so passing one with arity 0 is
  // refused. Without such a getter, arity 0 is accepted, as the next registration shows.
  auto getMulti = [](const Value&, const std::vector<Value>&) { return Value(); };
  EXPECT_EQ(faultOf([&] {
              t->registerItemsData("Any", nullptr, nullptr, nullptr, nullptr, nullptr, getMulti, nullptr, 0);
            }),
            "T: registerItemsData: multi-index requires multiIndexArity >= 1");
  // The refusal came before the metadata was stored. This matters because items data can be set
  // only once: a leftover here would make the following valid call fail.
  EXPECT_EQ(t->itemsMetadata, nullptr);
  ItemsMetadata* im = t->registerItemsData("Any", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(im->multiIndexArity, 0);
  // The second call uses the short form with default trailing arguments and is refused because
  // items data is present; the first record stays in place.
  EXPECT_EQ(faultOf([&] { t->registerItemsData("Any", nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "T: itemsMetadata already set");
  EXPECT_EQ(t->itemsMetadata, im);
}

TEST_F(RegistrationTest, Mixins) {
  Type* t = newType(reg, "Widget");
  Type* mixin = newType(reg, "Clickable");
  Type* other = newType(reg, "Hoverable");
  // One member is registered before the mixin and one after it, to show that only members added
  // while the callback runs are marked with the mixin type.
  auto* before = t->registerNativeMethod("before", nullptr);
  PropertyMetadata* fromMixin = nullptr;
  MethodMetadata* mixinMethod = nullptr;
  // The callback receives the type being extended, so its members land in that type's own tables.
  // ApplyMixin keeps the current mixin in mixinRegistering for the duration and clears it at the
  // end.
  ApplyMixin(t, mixin, [&](Type* target) {
    fromMixin = target->registerProperty("clicks", "Int", noGet);
    mixinMethod = target->registerNativeMethod("click", nullptr);
  });
  auto* after = t->registerNativeMethod("after", nullptr);
  EXPECT_EQ(fromMixin->MixinType(), mixin);
  EXPECT_EQ(mixinMethod->MixinType(), mixin);
  EXPECT_EQ(before->MixinType(), nullptr);
  EXPECT_EQ(after->MixinType(), nullptr);
  EXPECT_EQ(t->GetMixinTypes(), std::vector<Type*>{mixin});
  EXPECT_EQ(t->mixinRegistering, nullptr);

  // The inner call targets the same type while Hoverable is still being applied, so the fault
  // names Hoverable, the mixin in progress, and not Clickable, the one asked for.
  EXPECT_EQ(faultOf([&] { ApplyMixin(t, other, [&](Type* x) { ApplyMixin(x, mixin, [](Type*) {}); }); }),
            "Widget.ApplyMixin: nested ApplyMixin (already registering Hoverable)");
  // The marker is cleared even when the callback faults. If it stayed set, later members would be
  // credited to Hoverable and the next ApplyMixin would be refused as nested.
  EXPECT_EQ(t->mixinRegistering, nullptr);
  EXPECT_EQ(t->GetMixinTypes().size(), 1u);  // a failed application is not recorded
  // With no type there is no name to put in front, so this message lacks the "Widget." prefix of
  // the next two.
  EXPECT_EQ(faultOf([&] { ApplyMixin(nullptr, mixin, [](Type*) {}); }), "ApplyMixin: nil type");
  EXPECT_EQ(faultOf([&] { ApplyMixin(t, nullptr, [](Type*) {}); }), "Widget.ApplyMixin: nil mixin type");
  EXPECT_EQ(faultOf([&] { ApplyMixin(t, other, nullptr); }), "Widget.ApplyMixin: nil register");
}

TEST_F(RegistrationTest, SetParentRefusesSelfAndCycles) {
  Type* a = newType(reg, "A");
  Type* b = newType(reg, "B");
  Type* c = newType(reg, "C");
  // Builds the chain C to B to A. Giving A the parent C would close the loop A, C, B, A, and a
  // walk up the parents would never end.
  b->SetParent(a);
  c->SetParent(b);
  EXPECT_EQ(faultOf([&] { a->SetParent(c); }), "A.SetParent: cycle via C");
  EXPECT_EQ(faultOf([&] { a->SetParent(a); }), "A.SetParent: self-parent");
  EXPECT_EQ(faultOf([&] { a->SetParent(nullptr); }), "A.SetParent: nil parent");
  // The static form is used because a null type has no object to call a member function on.
  EXPECT_EQ(faultOf([] { Type::SetParent(nullptr, nullptr); }), "Type.SetParent: nil type");
  // A is still a root after the refused attempts, which is also why C can take it as a direct
  // parent next.
  EXPECT_EQ(a->parent, nullptr);
  c->SetParent(a);  // replacing is fine
  EXPECT_EQ(c->GetParent(), a);

  // A parent bound by name gets the same check.
  Type* x = newType(reg, "X");
  Type* y = newType(reg, "Y");
  x->AddClassResolution("Y");
  reg->RegisterCurrentType(x);
  y->AddClassResolution("X");
  reg->RegisterCurrentType(y);
  // The queue is worked in order: X is registered first and gets parent Y without trouble, then Y
  // asks for X, whose parent is already Y. The fault therefore falls on Y.
  EXPECT_EQ(faultOf([&] { reg->ResolveRegistrations(); }), "Y.SetParent: cycle via X");
  EXPECT_EQ(faultOf([] { Type::AddClassResolution(nullptr, "P"); }), "Type.AddClassResolution: nil type");
  EXPECT_EQ(faultOf([&] { x->AddClassResolution(""); }), "Type.AddClassResolution: empty proto type name");
}

TEST_F(RegistrationTest, ByNameReferencesTravelWithTheRegistrationInProgress) {
  Type* bar = newType(reg, "Bar");
  // "Foo" does not exist yet. Registration only records the name, and the metadata's type stays
  // null until the queue is resolved.
  auto* pm = bar->registerProperty("foo", "Foo", noGet);
  reg->RegisterCurrentType(bar);
  EXPECT_EQ(reg->registrationsToResolve().size(), 1u);
  // Registering moved the gathered references into the queue entry, leaving the current
  // registration empty for the next type.
  EXPECT_EQ(reg->currentRegistration().Len(), 0);

  // A type without by-name members queues nothing.
  Type* quiet = newType(reg, "Quiet");
  reg->RegisterCurrentType(quiet);
  EXPECT_EQ(reg->registrationsToResolve().size(), 1u);

  // A parent reference added right after a registration rides with the next.
  Type* child = newType(reg, "Child");
  reg->RegisterCurrentType(child);
  // Child is already registered, so this reference waits in the current registration and is queued
  // under Foo, the next type registered.
  child->AddClassResolution("Foo");
  Type* foo = newType(reg, "Foo");
  reg->RegisterCurrentType(foo);
  // An ASSERT, because the next lines index entry 1 and would read past the end of a shorter
  // queue.
  ASSERT_EQ(reg->registrationsToResolve().size(), 2u);
  EXPECT_EQ(reg->registrationsToResolve()[1].type, foo);
  // The entry belongs to Foo but the record names Child. Resolution must follow the record's
  // containing type, or the parent would be set on the wrong type.
  EXPECT_EQ(reg->registrationsToResolve()[1].ResolutionRecords->items[0].ContainingType, child);

  EXPECT_EQ(pm->type, nullptr);
  reg->ResolveRegistrations();
  EXPECT_EQ(pm->type, foo);
  EXPECT_EQ(child->GetParent(), foo);
  EXPECT_TRUE(reg->registrationsToResolve().empty());
}

TEST_F(RegistrationTest, UnknownTypeNameFailsAndKeepsTheQueue) {
  Type* a = newType(reg, "Early");
  auto* good = a->registerProperty("n", "Int", noGet);  // found through no parent: unknown here
  reg->RegisterCurrentType(a);
  EXPECT_EQ(faultOf([&] { reg->ResolveRegistrations(); }),
            "TypeRegistrar: property on type \"Early\" needs unknown type \"Int\"");
  // A failed resolve leaves the entry queued, so the reference is not lost.
  EXPECT_EQ(reg->registrationsToResolve().size(), 1u);

  TypeRegistrar* child = NewModuleTypeRegistrar();  // falls back to the global registrar
  Type* b = newType(child, "Bar");
  auto* p1 = b->registerProperty("count", "Int", noGet);
  // Recorded after the "count" property, so it is reached second: "Int" is already filled in
  // through the global registrar when "Missing" fails.
  b->registerItemsData("Missing", nullptr, nullptr, nullptr, nullptr, nullptr);
  child->RegisterCurrentType(b);
  EXPECT_EQ(faultOf([&] { child->ResolveRegistrations(); }),
            "TypeRegistrar: items on type \"Bar\" needs unknown type \"Missing\"");
  EXPECT_EQ(p1->type, gScalarTypes.Int);  // references before the failing one stay filled
  // The entry stays whole although one of its references was filled in.
  EXPECT_EQ(child->registrationsToResolve().size(), 1u);
  (void)good;
}

TEST_F(RegistrationTest, ResolutionRecordChecksAndKindText) {
  TypeResolutionRecordList list;
  Type* unnamed = newType(reg, "");
  Type* t = newType(reg, "T");
  // The three refusals go through the containing type, its name and then the dependent name, with
  // the earlier parts valid each time so that only one rule can fire.
  EXPECT_EQ(faultOf([&] { list.Add({kResolveClass, nullptr, "X", nullptr}); }),
            "TypeResolutionRecordList: nil containing type");
  EXPECT_EQ(faultOf([&] { list.Add({kResolveClass, unnamed, "X", nullptr}); }),
            "TypeResolutionRecordList: empty containing type name");
  EXPECT_EQ(faultOf([&] { list.Add({kResolveClass, t, "", nullptr}); }),
            "TypeResolutionRecordList: empty dependent type name");
  EXPECT_EQ(list.Len(), 0);

  // A by-name reference refused after the member entered its table leaves
  // the member there, still a valid record.
  for (bool classSide : {false, true}) {
    Type* nameless = newType(reg, "");
    // The member enters its table first and the by-name record is added second, so it is the
    // record list that refuses the nameless type. Both the instance and the class table are tried.
    EXPECT_EQ(faultOf([&] {
                if (classSide) nameless->registerClassProperty("x", "Int", noGet);
                else nameless->registerProperty("x", "Int", noGet);
              }),
              "TypeResolutionRecordList: empty containing type name");
    PropertyMetadata* held =
        classSide ? nameless->GetClassPropertyMetadata("x") : nameless->GetPropertyMetadata("x");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->PropertyName(), "x");
  }

  // The value 5 has no name of its own, so the text falls back to the number in parentheses.
  const std::pair<int64_t, const char*> kinds[] = {
      {0, "class"}, {1, "property"}, {2, "items"}, {3, "method"}, {5, "TypeResolutionKind(5)"}};
  for (auto [k, text] : kinds) EXPECT_EQ(TypeResolutionKindString(k), text);
}

TEST_F(RegistrationTest, CatalogLookupAndRegistrationFailures) {
  TypeRegistrar* child = NewModuleTypeRegistrar();
  // Get falls back to the global registrar while GetLocal looks only in this one. Once a local
  // "Int" is registered, it hides the global type for lookups through child.
  EXPECT_EQ(child->Get("Int"), gScalarTypes.Int);
  EXPECT_EQ(child->GetLocal("Int"), nullptr);
  Type* localInt = newType(child, "Int");
  child->RegisterCurrentType(localInt);
  EXPECT_EQ(child->Get("Int"), localInt);
  // Ordinals count within one registrar, so the first local type gets 0 whatever the global
  // registrar holds.
  EXPECT_EQ(localInt->typeIdx, 0);
  EXPECT_EQ(child->GetByTypeIdx(0), localInt);
  EXPECT_EQ(child->GetByTypeIdx(-1), nullptr);
  // Len() is one past the last ordinal, so it is already out of range, and the lookup answers null
  // instead of faulting.
  EXPECT_EQ(child->GetByTypeIdx(child->Len()), nullptr);

  Type* dup = newType(child, "Int");
  // A marker value. A second type added here would get ordinal 1, so finding 42 afterwards shows
  // that the name check ran before the ordinal was written.
  dup->typeIdx = 42;
  EXPECT_EQ(faultOf([&] { child->RegisterCurrentType(dup); }), "OrdinalMap: item already exists for name: Int");
  EXPECT_EQ(dup->typeIdx, 42);  // untouched by the refused addition
  EXPECT_EQ(child->Len(), 1);
  EXPECT_EQ(faultOf([&] { child->RegisterCurrentType(nullptr); }), "TypeRegistrar.RegisterCurrentType: nil type");
  Type* unnamed = newType(child, "");
  EXPECT_EQ(faultOf([&] { child->RegisterCurrentType(unnamed); }),
            "TypeRegistrar.RegisterCurrentType: empty type name");
}

TEST_F(RegistrationTest, RollbackRemovesTypesAndPrunesTheQueue) {
  // Makes and registers a type in one go. A null ref adds no property, so such a type takes an
  // ordinal but no place in the queue.
  auto registerWithRef = [&](const char* name, const char* ref) {
    Type* t = newType(reg, name);
    if (ref) t->registerProperty("p", ref, noGet);
    reg->RegisterCurrentType(t);
    return t;
  };
  Type* base = registerWithRef("Base", nullptr);
  Type* keep = registerWithRef("Keep", "Base");     // ordinal 1, queued
  Type* point = registerWithRef("Point2", "Base");  // ordinal 2, queued
  registerWithRef("Later", "Point2");               // ordinal 3, queued
  ASSERT_EQ(reg->registrationsToResolve().size(), 3u);
  auto* method = wexel::makeImmortal<MethodMetadata>("len", nullptr);
  method->isWexelMethod = true;
  point->AddMethod("len", method);

  // The valid range is 0 to Len() inclusive. With four types, 5 and -1 are refused, while 4 is
  // accepted and removes nothing.
  EXPECT_EQ(faultOf([&] { reg->RollbackTo(5); }), "TypeCatalog.RollbackTo: start 5 out of range, len 4");
  EXPECT_EQ(faultOf([&] { reg->RollbackTo(-1); }), "TypeCatalog.RollbackTo: start -1 out of range, len 4");
  reg->RollbackTo(4);
  EXPECT_EQ(reg->Len(), 4);
  // Keeps ordinals 0 and 1, Base and Keep, and drops Point2 and Later. Their queue entries must go
  // too: of the three queued, only Keep's remains.
  reg->RollbackTo(2);
  EXPECT_EQ(reg->Len(), 2);
  EXPECT_EQ(reg->Get("Point2"), nullptr);
  EXPECT_EQ(reg->Get("Later"), nullptr);
  ASSERT_EQ(reg->registrationsToResolve().size(), 1u);
  EXPECT_EQ(reg->registrationsToResolve()[0].type, keep);
  EXPECT_EQ(point->name, "Point2");  // the record itself stays intact
  // The rollback reached the methods of the removed type, although this one was added after the
  // type was registered.
  EXPECT_TRUE(method->Forgotten());

  // Both the name and the ordinal are free again. The new type has no reference, so the resolve
  // that follows has only Keep's entry to work on.
  Type* again = registerWithRef("Point2", nullptr);
  EXPECT_EQ(again->typeIdx, 2);
  EXPECT_EQ(reg->Get("Point2"), again);
  reg->ResolveRegistrations();
  EXPECT_EQ(keep->GetPropertyMetadata("p")->type, base);

  // Rolling back to 0 empties the registrar, and it works just as well after the references have
  // been resolved.
  reg->RollbackTo(0);
  EXPECT_EQ(reg->Len(), 0);
  EXPECT_EQ(reg->Get("Base"), nullptr);
}

// A host class that does not report its own type.
class Gadget final : public Object {
 public:
  static constexpr const char* kHostName = "Gadget";
  Gadget() : Object(classIdOf<Gadget>(), 0) {}
};
// A separate class with its own class id, so that the type mapped to Gadget cannot answer for it.
// The test maps it to a null type, which leaves its objects untyped.
class Unmapped final : public Object {
 public:
  static constexpr const char* kHostName = "Unmapped";
  Unmapped() : Object(classIdOf<Unmapped>(), 0) {}
};

TEST_F(RegistrationTest, HostTypeMapAndTypeReg) {
  TypeRegistrar* child = NewModuleTypeRegistrar();
  int added = 0;
  TypeReg tr = NewTypeReg<Gadget>("Gadget", [](Type* t) {
    t->registerProperty("owner", "String", [](const Value&) { return Value::string("me"); });
  });
  EXPECT_TRUE(isNullZero(tr.zero));
  // The hook runs after the type's members have been added and resolved, hence "String" is already
  // a pointer there, but before the class id is mapped. Until that last step, looking up Gadget's
  // id gives null.
  Type* t = registerTypeReg(child, tr, [&](Type* made) {
    EXPECT_EQ(hostTypeFor(classIdOf<Gadget>()), nullptr);  // the map is written last
    EXPECT_EQ(made->GetPropertyMetadata("owner")->type, gScalarTypes.String);
    ++added;
  });
  EXPECT_EQ(added, 1);
  EXPECT_EQ(t->registrar, child);
  EXPECT_EQ(child->GetLocal("Gadget"), t);
  Value g = Value::object(makeRef<Gadget>());
  // Gadget does not report a type, so it is found through the class id map written by
  // registerTypeReg.
  EXPECT_EQ(typeOfValue(g), t);
  EXPECT_EQ(t->CheckCoerceType(g).asObject(), g.asObject());

  // A class id keeps its first type. The fault names that type, "Gadget", not the one offered.
  EXPECT_EQ(faultOf([&] { registerHostNativeType(classIdOf<Gadget>(), gScalarTypes.Int); }),
            "registerHostNativeType: *Gadget already registered as \"Gadget\"");
  registerHostNativeType(0, gScalarTypes.Int);  // a missing descriptor is ignored
  registerHostNativeType(classIdOf<Unmapped>(), nullptr);
  EXPECT_EQ(faultOf([] { typeOfValue(Value::object(makeRef<Unmapped>())); }), "NewTypeObjPair: object is not typed");
}

TEST_F(RegistrationTest, BuiltInResolutionIsRepeatable) {
  // The second call finds nothing left to do and must neither fault nor queue anything again.
  ResolveBuiltInTypeRegistrations();
  ResolveBuiltInTypeRegistrations();
  EXPECT_TRUE(GetTypeRegistrar()->registrationsToResolve().empty());
  EXPECT_EQ(GetTypeRegistrar(), GetTypeRegistrar());
}

// A property whose value the program calls later (a handler, a delegate)
// keeps the rights of the task that stores into it only through the two
// registrations of references.h: a plain setter on one is refused, however
// its type is spelled and whenever the setter was given; the two
// registrations, read-only ones and plain properties of other types pass.
TEST_F(RegistrationTest, APlainSetterOnAPropertyThatHoldsCodeIsRefused) {
  // The plain setter takes a Value, while the other two take a KeptHandler or a KeptDelegate. The
  // signature is what sets the two special registrations apart from an ordinary one.
  auto get = [](const Value&) { return Value(); };
  auto set = [](const Value&, const Value&) {};
  auto keptSet = [](const Value&, KeptHandler) {};
  auto delegateSet = [](const Value&, KeptDelegate) {};
  // Together with the literals in the table, these cover three ways to spell a type name: literal,
  // string_view constant and std::string.
  const std::string typedObject("TypedObject");
  constexpr std::string_view kHandlerType = "MethodRef";
  const char* const addedFault =
      "T: settable %s property \"p\" holds code: register it with registerHandlerProperty or "
      "registerDelegateProperty";
  struct Case {
    const char* what;
    std::function<void(Type*)> add;
    const char* typeInFault;  // null: no fault
    // Tells which of the two checks should fire: false for the one made when the property is
    // registered, true for the one made when names are resolved.
    bool atResolution = false;
  };
  // The early check can see only the type name and the setter passed in. A setter assigned
  // afterwards, or a type such as "Rec" that counts only because of its parent TypedObject, can be
  // caught only at resolution.
  const Case cases[] = {
      {"text", [&](Type* t) { t->registerProperty("p", "MethodRef", get, set); }, "MethodRef"},
      {"constant", [&](Type* t) { t->registerProperty("p", kHandlerType, get, set); }, "MethodRef"},
      {"std::string", [&](Type* t) { t->registerProperty("p", typedObject, get, set); }, "TypedObject"},
      {"class property with bits",
       [&](Type* t) { t->registerClassProperty("p", "TypedObject", get, set, 0x1000); }, "TypedObject"},
      {"setter given afterwards",
       [&](Type* t) { t->registerProperty("p", "MethodRef", get)->set = set; }, "MethodRef", true},
      {"class setter given afterwards",
       [&](Type* t) { t->registerClassProperty("p", "MethodRef", get)->set = set; }, "MethodRef", true},
      {"a type below TypedObject", [&](Type* t) { t->registerProperty("p", "Rec", get, set); }, "Rec", true},
      {"read-only", [&](Type* t) { t->registerProperty("p", "MethodRef", get); }, nullptr},
      {"null setter", [&](Type* t) { t->registerProperty("p", "TypedObject", get, nullptr); }, nullptr},
      {"handler property", [&](Type* t) { registerHandlerProperty(t, "p", get, keptSet); }, nullptr},
      {"delegate property", [&](Type* t) { registerDelegateProperty(t, "p", get, delegateSet); }, nullptr},
      {"other type", [&](Type* t) { t->registerProperty("p", "Int", get, set); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new registrar for each case, because the names TypedObject, Rec and T are registered every
    // time and a second one would be refused as a duplicate.
    TypeRegistrar* child = NewModuleTypeRegistrar();  // MethodRef and Int from the global one
    Type* typed = newType(child, "TypedObject");
    child->RegisterCurrentType(typed);
    Type* rec = newType(child, "Rec");
    // The parent is set directly and before the resolve, since the check on "Rec" depends on its
    // link to TypedObject.
    Type::SetParent(rec, typed);
    child->RegisterCurrentType(rec);
    Type* t = newType(child, "T");
    const std::string want = c.typeInFault ? format(addedFault, c.typeInFault) : "<no fault>";
    // The expected fault must appear at exactly one of the two points. For example, "text" faults
    // here and then resolves cleanly, while "Rec" passes here and faults in the resolve below.
    EXPECT_EQ(faultOf([&] { c.add(t); }), c.atResolution ? "<no fault>" : want);
    child->RegisterCurrentType(t);
    EXPECT_EQ(faultOf([&] { child->ResolveRegistrations(); }), c.atResolution ? want : "<no fault>");
  }
}

// A registration made from host code, the way a later subsystem makes one:
// a property of a type registered after it, a method, a mixin and an item
// type, all resolved and visible through the metadata API.
TEST_F(RegistrationTest, HostCodeRegistrationEndToEnd) {
  TypeRegistrar* child = NewModuleTypeRegistrar();
  Type* named = newType(child, "Named");
  child->RegisterCurrentType(named);

  Type* shelf = newType(child, "Shelf");
  // Settable through a plain setter, which is allowed because Book is not a type that holds code.
  // Book itself is registered only later, so the name waits in the queue.
  shelf->registerProperty("top", "Book", [](const Value&) { return Value(); },
                          [](const Value&, const Value&) {});
  // The result goes back through the frame's data stack, which is where the test pops the 3 after
  // the call.
  shelf->registerNativeMethod("count", [](RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::integer(3)); });
  ApplyMixin(shelf, named, [](Type* t) {
    t->registerProperty("name", "String", [](const Value&) { return Value::string("shelf"); });
  });
  shelf->registerItemsData("Book", [](const Value&, const Value& i) { return i; }, nullptr, nullptr, nullptr,
                           nullptr);
  shelf->AddClassResolution("Named");
  child->RegisterCurrentType(shelf);

  Type* book = newType(child, "Book");
  child->RegisterCurrentType(book);
  // Runs after Book is registered, because both "top" and the item type need it; resolving earlier
  // would fault with an unknown type.
  child->ResolveRegistrations();

  EXPECT_EQ(shelf->GetPropertyMetadata("top")->type, book);
  EXPECT_EQ(shelf->GetPropertyMetadata("name")->type, gScalarTypes.String);
  EXPECT_EQ(shelf->GetPropertyMetadata("name")->MixinType(), named);
  EXPECT_EQ(shelf->GetItemsMetadata()->itemType, book);
  EXPECT_EQ(shelf->GetParent(), named);
  // Mixin members are listed with the type's own, in the order they were registered.
  EXPECT_EQ(shelf->GetPropertyNames(), (std::vector<std::string>{"top", "name"}));
  // Named took ordinal 0, so Shelf is 1 and Book 2.
  EXPECT_EQ(shelf->typeIdx, 1);
  EXPECT_EQ(book->typeIdx, 2);

  FrameFixture fx;
  // The method never looks at its target, so an empty Value paired with shelf is enough.
  shelf->MethodByName("count")->invokeCall(&fx.frame, {Value(), shelf});
  EXPECT_EQ(fx.ds().Pop().asInt(), 3);
  // A store into a property typed Book goes through Book's check.
  EXPECT_EQ(faultOf([&] { shelf->PropertyByName("top")->SetValue(Value(), Value::integer(1), nullptr); }), "<no fault>");
  // "name" was registered with a getter only, so the store is refused as read-only.
  EXPECT_EQ(faultOf([&] { shelf->PropertyByName("name")->SetValue(Value(), Value(), nullptr); }),
            "PropertyMetadata.SetValue: read-only \"name\"");
}

}  // namespace
}  // namespace wexel
