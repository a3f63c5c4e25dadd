// Compound paths at run time: interpreting and compiling member paths and
// prefixed words, and the walk's roots, segments and messages.
#include <gtest/gtest.h>

#include "internal/core/engine/compiled_path.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/value/member_epoch.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/references.h"
#include "tests/unit/support/compiler_fixture.h"
#include "tests/unit/support/grid_type.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using test::I;

using namespace wexel::testing;

class CompoundWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    registerGridTypes();
    grid->cells[1][2] = I(77);
    // gw ( -- grid ) and gt ( -- Grid type ) as root words.
    defineConstant("gw", g);
    defineConstant("gt", Value::object(Grid::type));
    ASSERT_EQ(m.interpret(": nothing ;"), "");
  }
  void defineConstant(const char* name, const Value& v) {
    ASSERT_EQ(m.interpret(std::string(": ") + name), "");
    bootstrapEmitLiteral(m.st(), v);
    ASSERT_EQ(m.interpret(";"), "");
  }
  // The stack with the test grid shown as G.
  std::string stack(Stack<Value>& s) {
    std::string out;
    for (const Value& v : s.SnapshotItems()) {
      if (v.objectAs<Grid>() == grid.get()) out += "G ";
      else if (v.objectAs<PropertyRef>()) out += "PropertyRef ";
      else if (v.objectAs<MethodRef>()) out += "MethodRef ";
      else out += formatNaturalString(v) + " ";
    }
    return out;
  }
  std::string ds() { return stack(m.rp->DataStack); }
  // Runs a frozen path through the handleCompound body on a task frame.
  std::string walkLiteral(const char* path) {
    RunFrame f;
    f.task = m.task.get();
    f.rp = m.rp.get();
    m.rp->DataStack.Push(Value::string(path));
    try {
      handleCompound(f);
    } catch (const Fault& e) {
      return e.message();
    }
    return "";
  }

  Machine m;
  Ref<Grid> grid = makeRef<Grid>();
  Value g = Value::object(grid);
};

TEST_F(CompoundWalk, MembersOfTheStackTop) {
  m.rp->DataStack.Push(g);
  m.rp->XStack.Push(g);
  EXPECT_EQ(m.interpret(".w x:.ro"), "");
  EXPECT_EQ(ds(), "G 0 7 ");
  EXPECT_EQ(stack(m.rp->XStack), "G ");
  EXPECT_EQ(m.interpret(".ro"), "Int: no accessor \"ro\"");  // the top is now the Int 7
}

TEST_F(CompoundWalk, InterpretedPaths) {
  struct Case {
    const char* text;
    std::string want;  // data stack afterwards, or the error
  } cases[] = {
      {"gw.ro", "7 "},
      {"gw.w~", "PropertyRef "},
      {"gw.bump~", "MethodRef "},
      {"3 gw.bump^", "3 "},
      {"gw.w@", "3 "},
      {"1 gw@()", "11 "},
      {"1 2 gw@[]", "77 "},
      {"gw@{}", "Grid: getByKey: empty DS"},
      {"gt.version", "3 "},
      {"gt.make^ .ro", "<*Grid> 7 "},
      {"gt.make~", "MethodRef "},
      {"gw.bump", "Grid: bare .bump requires \"^\" to invoke"},
      {"gt.make", "Class: bare .make requires \"^\" to invoke"},
      {"gw.nope", "Grid: no accessor \"nope\""},
      {"gt.nope", "Grid: no accessor \"nope\""},
      {"nothing.w", "compound ident \"nothing\" left no value on DS"},
      {"missing.w", "unknown word \"missing\""},
      {"a@b", "compound: not a member-access path"},
      {"gw^", "compound: not a member-access path"},
      {".w!", "compound: store path requires t:/x:/y:/z:/o: prefix"},
      {"t:nothing", "\"nothing\" does not accept a stack selector prefix"},
      {"t:missing", "unknown word \"missing\""},
  };
  for (const Case& c : cases) {
    m.rp->DataStack.Clear();
    std::string err = m.interpret(c.text);
    std::string got = err.empty() ? ds() : err;
    EXPECT_NE(got.find(c.want), std::string::npos) << c.text << " gave " << got;
  }
}

TEST_F(CompoundWalk, StoresNeedAPrefixOrARootWord) {
  m.rp->XStack.Push(g);
  EXPECT_EQ(m.interpret("5 x:.w! 6 gw.twin!"), "");
  EXPECT_EQ(grid->w.asInt(), 5);
  EXPECT_EQ(stack(m.rp->XStack), "G ");
  EXPECT_EQ(m.interpret("9 1 x:!() 8 0 gw!() 4 2 2 gw![]"), "");
  EXPECT_EQ(grid->items[1].asInt(), 9);
  EXPECT_EQ(grid->items[0].asInt(), 8);
  EXPECT_EQ(grid->cells[2][2].asInt(), 4);
  EXPECT_NE(m.interpret("1 gw.ro!").find("PropertyMetadata.SetValue: read-only \"ro\""), std::string::npos);
  EXPECT_EQ(ds(), "");
}

TEST_F(CompoundWalk, AffixRootsTakeTheReceiverOff) {
  // @[] alone: the receiver on top is removed, the indexes below become the item.
  m.rp->DataStack.Push(I(1));
  m.rp->DataStack.Push(I(2));
  m.rp->DataStack.Push(g);
  EXPECT_EQ(m.interpret("@[]"), "");
  EXPECT_EQ(ds(), "77 ");
  // References above the receiver stay; the receiver is the one removed.
  m.rp->DataStack.Clear();
  Value ref = Value::object(NewMethodRef(g, "bump"));
  for (const Value& v : {I(1), I(2), g, ref}) m.rp->XStack.Push(v);
  m.rp->DataStack.Push(I(1));
  m.rp->DataStack.Push(I(2));
  EXPECT_EQ(walkLiteral("x: @[]"), "");
  EXPECT_EQ(ds(), "77 ");
  EXPECT_EQ(stack(m.rp->XStack), "1 2 MethodRef ");
}

TEST_F(CompoundWalk, LeadingFetchAndFocusRules) {
  Ref<Grid> inner = makeRef<Grid>();
  inner->w = I(5);
  grid->w = Value::object(inner);
  m.rp->DataStack.Push(Value::object(makeRef<PropertyRef>(NewTypeObjPair(g), Grid::type->GetPropertyMetadata("w"))));
  EXPECT_EQ(walkLiteral("@ . w"), "");
  EXPECT_EQ(ds(), "5 ");

  struct Case {
    std::vector<Value> ds;
    const char* path;
    std::string want;
  } cases[] = {
      {{}, "@ . w", "compound: leading \"@\" requires PropertyRef on context stack"},
      {{I(1)}, "@ . w", "compound: leading \"@\" requires PropertyRef, got Int"},
      {{}, "l", "compound: empty path"},
      {{}, "l gw . w", "compound: l. requires .member or collection affix"},
      {{}, "pls gw . w", "compound: pls. requires .member or collection affix"},
      {{}, "gw .", "compound: \".\" missing member name"},
      {{}, "gw . ro xx", "compound: unexpected segment \"xx\" in member path"},
      {{}, "gw () . w", "compound: unexpected segment \"()\" in member path"},
      {{I(0)}, "gw @() ~", "compound: \"~\" must immediately follow .<name>"},
      {{}, "gw . w ~ @", "compound: \"~\" must be the terminal segment"},
      {{I(0)}, "gw @() @", "@: focus is Int, want PropertyRef (use .prop~@ or implied read via .prop)"},
      {{I(0)}, "gw @() !", "!: focus is Int, want PropertyRef (use .prop~!)"},
      {{}, "gw . ro ^", "^: focus is Int, want MethodRef"},
      {{}, "x: . w", "compound: no receiver on context stack"},
      {{I(0)}, "gw @[]", "Grid: @[]: need 2 index(es) on DS"},
      {{}, "gw . w", ""},
  };
  for (const Case& c : cases) {
    m.rp->DataStack.Clear();
    for (const Value& v : c.ds) m.rp->DataStack.Push(v);
    EXPECT_EQ(walkLiteral(c.path), c.want) << c.path;
  }
  // Anything but a non-empty String on top is left alone.
  m.rp->DataStack.Clear();
  m.rp->DataStack.Push(I(3));
  EXPECT_EQ(walkLiteral(""), "");
  EXPECT_EQ(ds(), "3  ");
}

TEST_F(CompoundWalk, RestrictedMembers) {
  m.task->restrict = kSecretBit;
  EXPECT_NE(m.interpret("gw.secret").find("operation not allowed"), std::string::npos);
  EXPECT_NE(m.interpret("gw.secret~").find("operation not allowed"), std::string::npos);
  m.task->restrict = 0;
  m.rp->DataStack.Clear();
  EXPECT_EQ(m.interpret("gw.secret"), "");
  EXPECT_EQ(ds(), "42 ");
}

TEST_F(CompoundWalk, CompiledPathsAndPrefixedWords) {
  ASSERT_EQ(m.interpret(": f x:gw.w ;"), "");
  Cells body = m.body("f");
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0], OpDoLit);
  EXPECT_EQ(body[2], OpHandleCompound);
  // The literal's cell holds the compiled path, which reads as its text.
  ASSERT_NE(compiledPathOf(m.dc->dt()->Read(body[1])), nullptr);
  EXPECT_EQ(formatNaturalString(scriptViewOfCell(m.dc->dt()->Read(body[1]))), "x: gw . w");

  ASSERT_EQ(m.interpret(": h t:dup ;"), "");
  EXPECT_EQ(m.body("h"), (Cells{OpDoCSSelect, 1, OpDup, OpDoCSSelect, 0, OpUnnest}));
  EXPECT_NE(m.interpret(": k o:dup ;").find("word \"dup\" is not allowed with o: prefix"), std::string::npos);
  abandonColonDefinition(m.task.get(), m.rp.get());
  EXPECT_NE(m.interpret(": k2 t:nothing ;").find("\"nothing\" does not accept a stack selector prefix"),
            std::string::npos);
  abandonColonDefinition(m.task.get(), m.rp.get());

  // Run compiled paths: a read, a store through a prefix, an invocation.
  ASSERT_EQ(m.interpret(": rd gw.ro ; : st x:.w! ; : inv gw.bump^ ;"), "");
  m.rp->DataStack.Clear();
  m.rp->XStack.Push(g);
  EXPECT_EQ(m.interpret("rd 4 st 2 inv"), "");
  EXPECT_EQ(ds(), "7 6 ");
  EXPECT_NE(m.interpret(": bad .w! ; bad").find("compound: store path requires"), std::string::npos);
}

// A compiled path keeps the member it found for the last receiver type. It
// must follow a change of receiver type at the same site, a member added
// later that hides the one found (a child's own method over its parent's),
// and the shapes it does not run itself (a property where a method call is
// asked for, a type value, a member reference on the stack).
using ParentThing = Typed<10>;
using ChildThing = Typed<11>;

TEST_F(CompoundWalk, CompiledSitesFollowReceiverTypesAndNewMembers) {
  static Type* parent = [] {
    Type* p = newTestType("SiteParent");
    Type* c = newTestType("SiteChild");
    Type::SetParent(c, p);
    ParentThing::type = p;
    ChildThing::type = c;
    p->registerNativeMethod("who", [](RunFrame* f, const TypeObjPair&) { f->ds().Push(I(1)); });
    p->registerProperty("tag", "Int", [](const Value&) { return I(10); });
    c->registerProperty("size", "Int", [](const Value&) { return I(20); });
    return p;
  }();
  Type* child = ChildThing::type;
  Value pv = Value::object(makeRef<ParentThing>());
  Value cv = Value::object(makeRef<ChildThing>());
  ASSERT_EQ(m.interpret(": who x:.who^ ; : tag x:.tag ; : ro x:.ro ;"), "");
  auto run = [&](const Value& recv, const char* word) {
    m.rp->DataStack.Clear();
    m.rp->XStack.Clear();
    m.rp->XStack.Push(recv);
    std::string err = m.interpret(word);
    return err.empty() ? ds() : err;
  };
  struct Case {
    const Value* recv;
    const char* word;
    std::string want;
  };
  const Case before[] = {
      {&cv, "who", "1 "},  {&pv, "who", "1 "}, {&cv, "who", "1 "}, {&cv, "tag", "10 "},
      {&pv, "tag", "10 "}, {&g, "ro", "7 "},   {&cv, "ro", "SiteChild: no accessor \"ro\""},
      {&g, "ro", "7 "},    {&g, "tag", "Grid: no accessor \"tag\""},
  };
  for (const Case& c : before) EXPECT_EQ(run(*c.recv, c.word), c.want) << c.word;

  // The child's own method now hides the parent's at the same sites.
  child->registerNativeMethod("who", [](RunFrame* f, const TypeObjPair&) { f->ds().Push(I(2)); });
  const Case after[] = {{&cv, "who", "2 "}, {&pv, "who", "1 "}, {&cv, "who", "2 "}, {&pv, "who", "1 "}};
  for (const Case& c : after) EXPECT_EQ(run(*c.recv, c.word), c.want) << c.word;

  // A property asked to run, a type value and a reference above the
  // receiver all take the general walk, with its answers.
  ASSERT_EQ(m.interpret(": tagrun x:.tag^ ; : clsro x:.ro ;"), "");
  EXPECT_NE(run(cv, "tagrun").find("want MethodRef"), std::string::npos);
  EXPECT_EQ(run(Value::object(parent), "tag"), "SiteParent: no accessor \"tag\"");
  m.rp->XStack.Clear();
  m.rp->XStack.Push(g);
  m.rp->XStack.Push(Value::object(makeRef<MethodRef>(NewTypeObjPair(g), Grid::type->GetMethodMetadata("bump"))));
  m.rp->DataStack.Clear();
  EXPECT_EQ(m.interpret("clsro"), "");
  EXPECT_EQ(ds(), "7 ");
}

}  // namespace
}  // namespace wexel

namespace wexel {
namespace {

using namespace wexel::testing;

// (var) ( i -- ) puts a writable reference to slot i of the executing
// context's data table on the selected stack; @ and ! go through it.
TEST(DoVar, PushesASlotReferenceOnTheSelectedStack) {
  Machine m;
  int64_t slot = m.dc->AllotDTIndex();
  m.dc->dt()->Write(slot, Value::integer(5));
  EXPECT_EQ(m.runCells({OpDoLitI, slot, OpDoCSSelect, 2, OpDoVar, OpDoCSSelect, 2, OpFetch, OpStop}), "");
  EXPECT_EQ(m.stack(), "5 ");
  EXPECT_EQ(m.rp->XStack.Len(), 0);
  EXPECT_EQ(m.runCells({OpDoLitI, 9, OpDoLitI, slot, OpDoCSSelect, 0, OpDoVar, OpDoCSSelect, 0, OpStore, OpStop}), "");
  EXPECT_EQ(m.dc->dt()->Read(slot).asInt(), 9);
  EXPECT_EQ(m.runCells({OpDoLitI, slot, OpDoVar, OpStop}), "CS is nil");
  EXPECT_NE(m.runCells({OpDoLitI, 1000, OpDoCSSelect, 0, OpDoVar, OpStop}).find("out of range"), std::string::npos);
}

// The field an l. site keeps answers for one record's serial under one
// member epoch: another record or a moved epoch finds nothing kept (and
// takes the general path), and a store site's key never answers a read.
// (Another thread's calls have serials of their own: the script test of
// locals shared by threads runs one site on several threads.)
TEST(CompiledLocalSites, AKeptFieldIsOneRecordsUnderOneEpoch) {
  const uint64_t epoch = memberEpoch();
  PathMember m;
  m.typ = DynamicObject::languageType;
  m.dynField = true;
  Ref<DynamicObject> rec = NewDynamicObject();
  rec->Set("w", I(6));
  rec->Set("x", I(7));

  CompiledPath get(Value::string("l . x"));
  ASSERT_EQ(get.shape(), PathShape::LocalGet);
  get.remember(m, epoch);
  ASSERT_NE(get.ownCached(m.typ, epoch), nullptr);
  get.keepLocalField(41, rec.get(), 1, epoch);
  const Value* field = get.localField(41, epoch);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->asInt(), 7);
  EXPECT_EQ(get.localField(42, epoch), nullptr);
  EXPECT_EQ(get.localField(41, epoch + 1), nullptr);
  EXPECT_EQ(get.localField(CompiledPath::storeKey(41), epoch), nullptr);
  // The record grows and its items move: the kept position still names x.
  for (int i = 0; i < 100; ++i) rec->Set("f" + std::to_string(i), I(i));
  ASSERT_NE(get.localField(41, epoch), nullptr);
  EXPECT_EQ(get.localField(41, epoch)->asInt(), 7);

  CompiledPath store(Value::string("l . x !"));
  ASSERT_EQ(store.shape(), PathShape::LocalStore);
  store.remember(m, epoch);
  store.keepLocalField(41, rec.get(), 1, epoch);
  EXPECT_EQ(store.localField(41, epoch), nullptr);
  EXPECT_EQ(store.localField(CompiledPath::storeKey(41), epoch), get.localField(41, epoch));
}

}  // namespace
}  // namespace wexel
