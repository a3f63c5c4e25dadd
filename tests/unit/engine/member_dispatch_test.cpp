// Member dispatch and references at the host level: receiver location, the
// thirteen kinds, the dispatch words' bodies and their messages.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/compiler/compiler.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/references.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "tests/unit/support/grid_type.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::I;
using test::S;

using namespace wexel::testing;

using test::faultOf;

// Fixture with a run provider, a frame that uses it, and one Grid reachable both as grid and as
// the value g. The two share the object, so a test can dispatch through g and read the effect from
// grid. GoogleTest builds a new fixture for each test, so the stacks and the Grid start fresh, but
// static class members do not.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    registerGridTypes();
    // The frame borrows the provider, which the fixture owns. No task is set, and that is why
    // restricted members are refused in these tests.
    frame.rp = rp.get();
  }
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  RunFrame frame;
  Stack<Value>& ds() { return rp->DataStack; }
  Stack<Value>& xs() { return rp->XStack; }
  Ref<Grid> grid = makeRef<Grid>();
  Value g = Value::object(grid);

  // Lists a stack from bottom to top, with a Grid shown as G. A space follows each item, the last
  // one included, so expected strings end in a space.
  std::string stack(Stack<Value>& s) {
    std::string out;
    for (const Value& v : s.SnapshotItems()) out += (v.objectAs<Grid>() ? std::string("G") : formatNaturalString(v)) + " ";
    return out;
  }
  // Pushes from left to right, so the last value in the list ends up on top.
  void push(std::initializer_list<Value> vs) {
    for (const Value& v : vs) ds().Push(v);
  }
};

TEST_F(Dispatch, ReceiverLocation) {
  EXPECT_EQ(faultOf([&] { pairFromCS(&frame, &ds(), ReceiverLayout::Top, 0); }), "pairFromCS: empty context stack");
  push({g, I(1)});
  EXPECT_EQ(pairFromCS(&frame, &ds(), ReceiverLayout::BelowOperands, 1).Typ, Grid::type);
  // Two operands and a receiver need three items, and the stack holds two.
  EXPECT_EQ(faultOf([&] { pairFromCS(&frame, &ds(), ReceiverLayout::BelowOperands, 2); }),
            "pairFromCS: need receiver below 2 operand(s)");
  // An empty stack is reported before the layout is checked. The same call with one item on this
  // stack, further down, gets the layout message.
  EXPECT_EQ(faultOf([&] { pairFromCS(&frame, &xs(), ReceiverLayout::StackBottom, 0); }),
            "pairFromCS: empty context stack");
  xs().Push(g);
  // The operand count is ignored here, because operands live on the data stack and not above the
  // receiver.
  EXPECT_EQ(pairFromCS(&frame, &xs(), ReceiverLayout::BelowOperands, 5).Typ, Grid::type);  // top of another stack
  EXPECT_EQ(faultOf([&] { pairFromCS(&frame, &xs(), ReceiverLayout::StackBottom, 0); }),
            "pairFromCS: stack-bottom layout requires DS context stack");

  // Stack bottom skips member references.
  ds().Clear();
  Value ref = Value::object(NewMethodRef(g, "bump"));
  // The lowest item that is not a member reference is the Int 5, so it becomes the receiver
  // although a Grid lies above it.
  push({ref, I(5), g});
  EXPECT_TRUE(pairFromCS(&frame, &ds(), ReceiverLayout::StackBottom, 0).Obj.isInt());
  ds().Clear();
  push({ref, ref});
  EXPECT_EQ(faultOf([&] { pairFromCS(&frame, &ds(), ReceiverLayout::StackBottom, 0); }),
            "pairFromCS: no receiver on context stack");
}

TEST_F(Dispatch, ItemWordsLeaveTheReceiver) {
  push({g, I(1)});
  runCollectionOp(&frame, &ds(), DispatchKind::GetByOrdinal, 1);
  EXPECT_EQ(stack(ds()), "G 11 ");
  ds().Clear();
  // Setters take the value under the index: 99 goes to item 0, both operands are consumed and the
  // receiver stays.
  push({g, I(99), I(0)});
  runCollectionOp(&frame, &ds(), DispatchKind::SetByOrdinal, 2);
  EXPECT_EQ(stack(ds()), "G ");
  EXPECT_EQ(grid->items[0].asInt(), 99);
  // The Grid is still on the stack from the step before, so just the value and the key are pushed.
  push({I(5), S("k")});
  runCollectionOp(&frame, &ds(), DispatchKind::SetByKey, 2);
  struct Case {
    int64_t kind;
    const char* key;
    std::string want;
  } cases[] = {{DispatchKind::GetByKey, "k", "G 5 "},
               {DispatchKind::HasByKey, "k", "G true "},
               {DispatchKind::HasByKey, "z", "G false "}};
  for (const Case& c : cases) {
    push({S(c.key)});
    runCollectionOp(&frame, &ds(), c.kind, 1);
    EXPECT_EQ(stack(ds()), c.want);
    // Removes the result and leaves the Grid as the receiver for the next case.
    ds().Drop();
  }

  // Another context stack: the receiver is its top and stays there.
  ds().Clear();
  xs().Push(g);
  push({I(2)});
  runCollectionOp(&frame, &xs(), DispatchKind::GetByOrdinal, 1);
  EXPECT_EQ(stack(ds()), "12 ");
  EXPECT_EQ(stack(xs()), "G ");
}

TEST_F(Dispatch, ItemWordMessages) {
  Value box = Value::object(makeRef<Box>());
  struct Case {
    std::vector<Value> ds;
    bool onX;
    int64_t kind, n;
    std::string want;
  } cases[] = {
      {{I(1)}, false, 0, 1, "@(): need receiver below 1 operand(s)"},
      {{}, false, 0, 1, "@(): need receiver below 1 operand(s)"},
      {{I(1)}, true, 0, 1, "@(): empty context stack"},
      {{g, I(1)}, false, 3, 2, "!{}: need receiver below 2 operand(s)"},
      {{I(3), S("k")}, false, 2, 1, "Int: no itemsMetadata"},
      {{box, S("k")}, false, 4, 1, "ItemsMetadata.HasByKey: no hasByKey"},
      {{box, I(0)}, false, 0, 1, "ItemsMetadata.GetByOrdinal: no getByOrdinal"},
      {{g, I(7)}, false, 0, 1, "index 7 out of range for length 3"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since operands from the one before would change which item is found
    // as the receiver.
    ds().Clear();
    for (const Value& v : c.ds) ds().Push(v);
    EXPECT_EQ(faultOf([&] { runCollectionOp(&frame, c.onX ? &xs() : &ds(), c.kind, c.n); }), c.want) << c.want;
  }
  // Kinds run directly on a pair check the data stack themselves.
  TypeObjPair p = NewTypeObjPair(g);
  ds().Clear();
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 0); }), "Grid: getByOrdinal: empty DS");
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 2); }), "Grid: getByKey: empty DS");
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 4); }), "Grid: hasByKey: empty DS");
  // One item is too few for the setters, which need a value and an index or key, and for a Grid's
  // two indexes.
  push({I(1)});
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 1); }), "Grid: setByOrdinal: need value and index on DS");
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 3); }), "Grid: setByKey: need value and key on DS");
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 5); }), "Grid: @[]: need 2 index(es) on DS");
  push({I(1)});
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 6); }), "Grid: ![]: need value and 2 index(es) on DS");
  TypeObjPair v5 = NewTypeObjPair(Value::object(makeRef<Vec5>()));
  // The missing accessor is reported even though the stack is also too short for five indexes.
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), v5, 6); }), "Vec5: no ![] accessor");
  TypeObjPair bp = NewTypeObjPair(box);
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), bp, 5); }), "Box: no @[] accessor");
}

TEST_F(Dispatch, MultiIndexProbe) {
  // m 1 2 @[]: arity 1 sees the Int 1 (untyped), arity 2 sees m.
  grid->cells[1][2] = I(77);
  push({g, I(1), I(2)});
  runAtMulti(&frame, &ds());
  EXPECT_EQ(stack(ds()), "G 77 ");
  ds().Clear();
  // For a setter the candidate lies below the value as well. Arity 1 sees the String "v", which is
  // passed over; arity 2 sees the Grid and stores "v" in cell 2, 0.
  push({g, S("v"), I(2), I(0)});
  runBangMulti(&frame, &ds());
  EXPECT_EQ(stack(ds()), "G ");
  EXPECT_EQ(formatNaturalString(grid->cells[2][0]), "v");

  // The smallest accepted arity wins: v reports a one-index setter.
  Ref<Vec1> v = makeRef<Vec1>();
  ds().Clear();
  // Arity 1 reads this as value 1 at index 2 with the Vec1 as receiver, and accepts. Arity 2 would
  // have stored the Vec1 in the Grid's cell 1, 2, so the probing order matters.
  push({g, Value::object(v), I(1), I(2)});
  runBangMulti(&frame, &ds());
  EXPECT_EQ(stack(ds()), "G <*Vec1> ");
  EXPECT_EQ(v->last.asInt(), 1);

  // On another stack the candidate is its top.
  ds().Clear();
  xs().Push(g);
  push({I(1), I(2)});
  runAtMulti(&frame, &xs());
  EXPECT_EQ(stack(ds()), "77 ");

  ds().Clear();
  // The receiver needs five indexes and probing ends at four, so it is never reached as a match.
  push({Value::object(makeRef<Vec5>()), I(1), I(2), I(3), I(4), I(5)});
  EXPECT_EQ(faultOf([&] { runAtMulti(&frame, &ds()); }), "@[]: no multi-index receiver (arity 1..4)");
  EXPECT_EQ(faultOf([&] { runBangMulti(&frame, &ds()); }), "![]: no multi-index receiver (arity 1..4)");
}

TEST_F(Dispatch, PropertiesAndMethodsBySubCode) {
  push({g, S("w")});
  runTypeMemberDispatchOpcode(&frame, &ds(), 0);
  EXPECT_EQ(stack(ds()), "G 0 ");
  ds().Drop();
  // The member name is on top, with the value to store beneath it and the receiver below both.
  push({I(9), S("w")});
  runTypeMemberDispatchOpcode(&frame, &ds(), 1);
  EXPECT_EQ(grid->w.asInt(), 9);
  push({I(3), I(2)});
  runTypeMemberDispatchOpcode(&frame, &ds(), 3);  // item 2 := 3
  push({I(2)});
  runTypeMemberDispatchOpcode(&frame, &ds(), 2);
  EXPECT_EQ(stack(ds()), "G 3 ");
  ds().Clear();
  // Sub-code 6 finds the receiver at the stack bottom, under the operands.
  push({g, I(4), S("bump")});
  // The method adds its operand to w, which was set to 9 above: 9 + 4 = 13.
  runTypeMemberDispatchOpcode(&frame, &ds(), 6);
  EXPECT_EQ(stack(ds()), "G 13 ");

  struct Case {
    std::vector<Value> ds;
    int64_t sub;
    std::string want;
  } cases[] = {
      {{g, I(1), S("ro")}, 1, "Grid: read-only property \"ro\""},
      {{g, I(1), S("twin")}, 1, "Grid: cannot store method \"twin\""},
      {{g, I(1), S("nope")}, 1, "Grid: unknown property \"nope\""},
      {{g, S("nope")}, 0, "Grid: unknown property \"nope\""},
      {{g, S("nope")}, 6, "Grid: unknown method \"nope\""},
      {{g, I(5)}, 0, "expected String name on stack, got Int"},
      {{g, S("x")}, 2, "typeMemberDispatch: index is String, want Int"},
      {{g, S("w")}, 10, "typeMemberDispatch: unknown kind 10"},
      {{g, S("secret")}, 0, "operation not allowed"},  // no task: restricted members refuse
      {{}, 0, "pairFromCS: empty context stack"},
      {{I(1), S("count")}, 7, "Int: class dispatch requires type literal Inst"},
      {{Value::object(Grid::type), S("nope")}, 7, "Class: unknown class property \"nope\""},
      {{Value::object(Grid::type), S("nope")}, 9, "Class: unknown class method \"nope\""},
      {{Value::object(Grid::type), I(1), S("version")}, 8, "Class: read-only class property \"version\""},
      {{Value::object(Grid::type), I(1), S("make")}, 8, "Class: cannot store class method \"make\""},
  };
  // Sub-codes 7 to 9 work on class members and need a type value as receiver, hence the refusal
  // for the Int. Faults on a type value begin with "Class", not with the name of the type it
  // stands for.
  for (const Case& c : cases) {
    ds().Clear();
    for (const Value& v : c.ds) ds().Push(v);
    EXPECT_EQ(faultOf([&] { runTypeMemberDispatchOpcode(&frame, &ds(), c.sub); }), c.want) << c.want;
  }
  // The unknown sub-code fails after the name was popped.
  ds().Clear();
  push({g, S("w")});
  // The message is ignored here; faultOf is used to catch the fault so that the stack can be
  // looked at afterwards.
  faultOf([&] { runTypeMemberDispatchOpcode(&frame, &ds(), 10); });
  EXPECT_EQ(stack(ds()), "G ");
}

TEST_F(Dispatch, ClassMembersOfATypeValue) {
  Value t = Value::object(Grid::type);
  push({t, I(4), S("count")});
  runTypeMemberDispatchOpcode(&frame, &ds(), 8);
  // The store left the type value in place, so the name alone is enough for the read.
  push({S("count")});
  runTypeMemberDispatchOpcode(&frame, &ds(), 7);
  EXPECT_EQ(ds().Pop().asInt(), 4);
  push({S("make")});
  runNativeInvokeOpcode(&frame, &ds(), DispatchKind::CallClassMethod);
  // The type value stays at the bottom with the new Grid above it.
  ASSERT_EQ(ds().Len(), 2);
  EXPECT_NE(ds().Peek().objectAs<Grid>(), nullptr);
  // The count is static and outlives the fixture, so it is put back to 0 for the tests that run
  // after this one.
  Grid::classCount = I(0);
}

TEST_F(Dispatch, HostOperationsRefuseOtherKinds) {
  TypeObjPair p = NewTypeObjPair(g);
  // The thirteen kinds run from 0 to 12, which makes 13 the first unknown one.
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), p, 13); }), "Grid.Invoke: unknown kind 13");
  EXPECT_EQ(faultOf([&] { TypeInvokeNamed(&frame, &ds(), p, 2, "w"); }), "Grid.InvokeNamed: unknown kind 2");
  EXPECT_EQ(faultOf([&] { TypeInvokeByKind(&frame, p, 7, 0); }), "Grid.InvokeByKind: kind 7 use by-name dispatch");
  // This call numbers its kinds like the member dispatch sub-codes: 3 stores by ordinal here,
  // while TypeInvoke takes 3 as a store by key. The index comes as an argument, so just the value
  // is missing from the stack.
  EXPECT_EQ(faultOf([&] { TypeInvokeByKind(&frame, p, 3, 0); }), "Grid: setByOrdinal: need value on DS");
  EXPECT_EQ(faultOf([&] { TypeInvoke(&frame, &ds(), TypeObjPair{g, nullptr}, 0); }), "Type.Invoke: nil type");
  EXPECT_EQ(faultOf([&] { runFetch(nullptr, &ds()); }), "runFetch: nil frame");
  EXPECT_EQ(faultOf([&] { runTypeMemberDispatchOpcode(nullptr, &ds(), 0); }), "typeMemberDispatch: nil frame");

  TypeInvokeNamed(&frame, &ds(), p, DispatchKind::GetProperty, "ro");
  // Kind 2 reads by ordinal in this call, so the result is item 1, which is 11. The pair carries
  // the receiver, and no Grid appears on the stack.
  TypeInvokeByKind(&frame, p, 2, 1);
  EXPECT_EQ(stack(ds()), "7 11 ");
  // nativeInvoke on the data stack: set property with the receiver two below.
  ds().Clear();
  push({g, I(6), S("w")});
  runNativeInvokeOpcode(&frame, &ds(), DispatchKind::SetProperty);
  EXPECT_EQ(grid->w.asInt(), 6);
}

TEST_F(Dispatch, FetchStoreAndInvokeThroughReferences) {
  const PropertyMetadata* w = Grid::type->GetPropertyMetadata("w");
  Value ref = Value::object(makeRef<PropertyRef>(NewTypeObjPair(g), w));
  // ! ( value ref -- ) then @ ( ref -- value ) on the data stack.
  push({I(8), ref});
  runStore(&frame, &ds());
  push({ref});
  runFetch(&frame, &ds());
  EXPECT_EQ(stack(ds()), "8 ");
  // On another stack the reference is popped from there.
  ds().Clear();
  xs().Push(ref);
  runFetch(&frame, &xs());
  EXPECT_EQ(stack(ds()), "8 ");
  EXPECT_EQ(xs().Len(), 0);

  ds().Clear();
  // Both stacks are empty and the data stack is checked first; once it holds a value, the context
  // stack is reported.
  EXPECT_EQ(faultOf([&] { runStore(&frame, &xs()); }), "!: empty data stack");
  EXPECT_EQ(faultOf([&] { runFetch(&frame, &xs()); }), "@: empty context stack");
  push({I(1)});
  EXPECT_EQ(faultOf([&] { runStore(&frame, &xs()); }), "!: empty context stack");
  push({I(3)});
  EXPECT_EQ(faultOf([&] { runFetch(&frame, &ds()); }), "type mismatch: expected ValueRef, got Int");

  Value ro = Value::object(makeRef<PropertyRef>(NewTypeObjPair(g), Grid::type->GetPropertyMetadata("ro")));
  EXPECT_EQ(ro.objectAs<PropertyRef>()->Fetch().asInt(), 7);
  EXPECT_EQ(faultOf([&] { ro.objectAs<PropertyRef>()->Store(I(1), nullptr); }), "PropertyMetadata.SetValue: read-only \"ro\"");
  Value secret = Value::object(makeRef<PropertyRef>(NewTypeObjPair(g), Grid::type->GetPropertyMetadata("secret")));
  ds().Clear();
  push({secret});
  // The restriction check sits in the fetch word, so host code that calls Fetch on the reference
  // directly bypasses it.
  EXPECT_EQ(faultOf([&] { runFetch(&frame, &ds()); }), "operation not allowed");
  EXPECT_EQ(secret.objectAs<PropertyRef>()->Fetch().asInt(), 42);  // Fetch itself does not check

  // ^: a method reference runs on its own receiver; a property reference is dropped.
  ds().Clear();
  push({I(2), Value::object(NewMethodRef(g, "bump"))});
  runMethodInvoke(&frame, &ds());
  push({ref});
  runMethodInvoke(&frame, &ds());
  // The result 10 is w, stored as 8 above, plus the operand 2. Invoking the property reference
  // consumed it and pushed nothing.
  EXPECT_EQ(stack(ds()), "10 ");
  push({I(4)});
  EXPECT_EQ(faultOf([&] { runMethodInvoke(&frame, &ds()); }), "^: TOS is Int, want MethodRef");
  EXPECT_EQ(faultOf([&] { runMethodInvoke(&frame, &xs()); }), "^: empty context stack");
  // A reference with an empty pair can be built; it faults when it is used.
  EXPECT_EQ(faultOf([&] { PropertyRef(TypeObjPair{}, nullptr).Fetch(); }), "PropertyRef.Fetch: nil ref");
  EXPECT_EQ(faultOf([&] { MethodRef(TypeObjPair{}, nullptr).Invoke(&frame); }), "MethodRef.Invoke: nil ref");
}

TEST_F(Dispatch, NewMethodRefAndReferenceTypes) {
  EXPECT_EQ(faultOf([&] { NewMethodRef(Value::null(), "x"); }), "NewMethodRef: obj is nil");
  EXPECT_EQ(faultOf([&] { NewMethodRef(g, ""); }), "NewMethodRef: methodName is empty");
  EXPECT_EQ(faultOf([&] { NewMethodRef(I(1), "noSuch"); }), "NewMethodRef: type Int has no #noSuch");
  // Instance methods only; on a type value its class methods are found.
  EXPECT_EQ(faultOf([&] { NewMethodRef(g, "make"); }), "NewMethodRef: type Grid has no #make");
  // The type value is itself the receiver here, so the lookup goes to the class methods and finds
  // what the instance g lacked.
  Ref<MethodRef> make = NewMethodRef(Value::object(Grid::type), "make");
  make->Invoke(&frame);
  EXPECT_NE(ds().Pop().objectAs<Grid>(), nullptr);

  Type* pr = GetTypeRegistrar()->Get("PropertyRef");
  Type* mr = GetTypeRegistrar()->Get("MethodRef");
  ASSERT_NE(pr, nullptr);
  ASSERT_NE(mr, nullptr);
  EXPECT_EQ(make->WexelType(), mr);
  EXPECT_EQ(faultOf([&] { pr->Zero(); }), "PropertyRef: no zero value");
  EXPECT_EQ(faultOf([&] { mr->Zero(); }), "MethodRef: no zero value");
  EXPECT_TRUE(GetTypeRegistrar()->Get("DTSlotRef")->Zero().isNull());
  EXPECT_TRUE(mr->CheckCoerceType(I(5)).isInt());  // every value passes
  // Pins the relative order of the type indexes, not their values: PropertyRef, then MethodRef,
  // then DTSlotRef.
  EXPECT_LT(pr->TypeIdx(), mr->TypeIdx());
  EXPECT_LT(mr->TypeIdx(), GetTypeRegistrar()->Get("DTSlotRef")->TypeIdx());
}

}  // namespace
}  // namespace wexel
