#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/core/value/check_coerce.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/engine/code_data_table.h"
#include "internal/core/compiler/forget.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "tests/unit/support/compiler_fixture.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/values.h"

namespace wexel::testing {
namespace {

using test::faultOf;
using namespace test::spellings;

Value T(Type* t) { return Value::object(t); }
Type* G(const char* name) { return GetTypeRegistrar()->Get(name); }

DynamicObject* fieldsOf(const Ref<DynamicObject>& def) { return def->Get("fields").objectAs<DynamicObject>(); }

// A definition named `name` with the given fields (name, type) in order.
Ref<DynamicObject> pointDef(const char* name, std::vector<std::pair<const char*, Value>> fields) {
  Ref<DynamicObject> def = NewTypeDef();
  def->Set("name", S(name));
  for (auto& [n, v] : fields) fieldsOf(def)->Set(n, v);
  return def;
}

// A local type of the machine's module whose class method _newWithDelegate
// pops the delegate and leaves "base of <n fields>".
Type* newBaseType(Machine& m, const char* name) {
  Type* t = NewRegisteringType(name, nullZero, [](const Value& v) { return v; });
  t->registrar = m.dc->tr();
  t->registerNativeClassMethod("_newWithDelegate", [](RunFrame* f, const TypeObjPair&) {
    Value d = f->ds().Pop();
    TypedObject* o = d.objectAs<TypedObject>();
    f->ds().Push(S(o ? "base of " + std::to_string(o->Len()) + " fields" : "no delegate"));
  });
  m.dc->tr()->RegisterCurrentType(t);
  return t;
}

TEST(RecordTypes, RefusalsLeaveNothingRegistered) {
  struct Case {
    const char* why;
    std::function<void(Machine&, Ref<DynamicObject>&)> edit;
    const char* want;
  } cases[] = {
      {"no name", [](Machine&, Ref<DynamicObject>& d) { d = NewDynamicObject(); }, "CreateTypeFromDef: name is required"},
      {"name never set", [](Machine&, Ref<DynamicObject>& d) { d->Set("name", S("")); },
       "CreateTypeFromDef: empty type name"},
      {"name not a String", [](Machine&, Ref<DynamicObject>& d) { d->Set("name", I(42)); },
       "CreateTypeFromDef: empty type name"},
      {"built-in name", [](Machine&, Ref<DynamicObject>& d) { d->Set("name", S("List")); },
       "CreateTypeFromDef: type name \"List\" already used"},
      {"no fields",
       [](Machine&, Ref<DynamicObject>& d) {
         d = NewDynamicObject();
         d->Set("name", S("P"));
       },
       "CreateTypeFromDef: fields is required"},
      {"fields not an object", [](Machine&, Ref<DynamicObject>& d) { d->Set("fields", S("x")); },
       "CreateTypeFromDef: fields is String, want *DynamicObject"},
      {"field not a type", [](Machine&, Ref<DynamicObject>& d) { fieldsOf(d)->Set("b", I(5)); },
       "CreateProperties(P): field \"b\" value is Int, want *Type"},
      {"field of nil type", [](Machine&, Ref<DynamicObject>& d) { fieldsOf(d)->Set("b", Value::null()); },
       "CreateProperties(P): field \"b\" has nil type"},
      // The first constant is added (with its by-name type reference) before
      // the second one clashes.
      {"constant named like a field",
       [](Machine&, Ref<DynamicObject>& d) {
         DynamicObject* c = d->Get("constants").objectAs<DynamicObject>();
         c->Set("k", I(1));
         c->Set("a", I(2));
       },
       "CreateConstants(P): \"a\" clashes with an existing member"},
      {"constants not an object", [](Machine&, Ref<DynamicObject>& d) { d->Set("constants", I(1)); },
       "CreateTypeFromDef: constants is Int, want *DynamicObject"},
      {"base type not a type", [](Machine&, Ref<DynamicObject>& d) { d->Set("baseType", I(3)); },
       "CreateTypeFromDef(P): baseType is Int, want catalog *Type"},
      {"base type without delegate maker", [](Machine&, Ref<DynamicObject>& d) { d->Set("baseType", T(G("Int"))); },
       "CreateTypeFromDef(P): \"Int\" is not a Base type (missing _newWithDelegate)"},
      {"field named base",
       [](Machine& m, Ref<DynamicObject>& d) {
         d->Set("baseType", T(newBaseType(m, "B")));
         fieldsOf(d)->Set("base", T(G("Int")));
       },
       "CreateTypeFromDef(P): fields must not declare \"base\" (reserved for baseType)"},
      {"name is a word", [](Machine& m, Ref<DynamicObject>&) { ASSERT_EQ(m.interpret(": P ;"), ""); },
       "Dictionary item already exists for name: P"},
  };
  for (const Case& c : cases) {
    Machine m;
    Ref<DynamicObject> def = pointDef("P", {{"a", T(G("Int"))}});
    c.edit(m, def);
    const int64_t types = m.dc->tr()->Len(), words = m.dc->dict()->Len();
    const int64_t pending = m.dc->tr()->currentRegistration().Len();
    EXPECT_EQ(faultOf([&] { CreateTypeFromDef(m.dc, def.get()); }), c.want) << c.why;
    EXPECT_EQ(m.dc->tr()->Len(), types) << c.why;
    EXPECT_EQ(m.dc->dict()->Len(), words) << c.why;
    EXPECT_EQ(m.dc->tr()->currentRegistration().Len(), pending) << c.why;
    EXPECT_EQ(m.dc->tr()->GetLocal("P"), nullptr) << c.why;
  }
}

TEST(RecordTypes, SameNameInTwoModulesAndTwiceInOne) {
  Machine a, b;
  ASSERT_NE(CreateTypeFromDef(a.dc, pointDef("P", {}).get()), nullptr);
  ASSERT_NE(CreateTypeFromDef(b.dc, pointDef("P", {}).get()), nullptr);
  EXPECT_EQ(faultOf([&] { CreateTypeFromDef(a.dc, pointDef("P", {}).get()); }),
            "CreateTypeFromDef: type name \"P\" already used");
}

TEST(RecordTypes, FieldsConstantsItemsAndTypeWord) {
  Machine m;
  Ref<DynamicObject> def = pointDef("P", {{"a", T(G("Int"))}, {"b", T(G("String"))}});
  Ref<DynamicObject> shared = NewDynamicObject();
  def->Get("constants").objectAs<DynamicObject>()->Set("k", I(5));
  def->Get("constants").objectAs<DynamicObject>()->Set("o", Value::object(shared));
  Type* t = CreateTypeFromDef(m.dc, def.get());
  ASSERT_NE(t, nullptr);
  def->Get("constants").objectAs<DynamicObject>()->Set("k", I(6));  // the type keeps the value it saw

  Word* w = m.word("P");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->has(WordFlags::Type));
  EXPECT_EQ(m.dc->tr()->GetLocal("P"), t);
  EXPECT_EQ(t->parent, TypedObject::languageType);
  EXPECT_EQ(TypedObject::languageType->parent, TypedObject::protoLanguageType);
  EXPECT_EQ(TypedObject::protoLanguageType->parent, G("ProtoMap"));
  EXPECT_EQ(t->GetPropertyNames(), (std::vector<std::string>{"a", "b"}));
  PropertyMetadata* k = t->GetClassPropertyMetadata("k");
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->HasSet());
  EXPECT_EQ(k->type, G("Any"));
  EXPECT_EQ(k->GetValue(Value::null()).asInt(), 5);
  EXPECT_EQ(t->GetClassPropertyMetadata("o")->GetValue(Value::null()).asObject(), shared.get());
  ASSERT_NE(t->GetItemsMetadata(), nullptr);
  EXPECT_EQ(t->GetItemsMetadata()->itemType, G("Any"));
  EXPECT_NE(t->GetClassMethodMetadata("new"), nullptr);
  EXPECT_NE(t->GetClassMethodMetadata("makeType"), nullptr);

  Ref<TypedObject> o = MakeNewTypedObject(t);
  Value ov = Value::object(o);
  EXPECT_EQ(o->GetFieldByName("a").asInt(), 0);
  EXPECT_EQ(o->GetFieldByName("b").asString(), "");
  EXPECT_EQ(o->GetPropertyNames()->items(), (std::vector<std::string>{"a", "b"}));
  o->SetFieldByName("a", Value::uinteger(3));
  EXPECT_TRUE(o->GetFieldByOrdinal(0).isInt());
  EXPECT_EQ(faultOf([&] { o->SetFieldByName("a", S("x")); }), "Int.checkCoerceType: value String is not integral");
  EXPECT_EQ(faultOf([&] { o->SetFieldByName("zz", I(1)); }), "TypedObject !{}: unknown name \"zz\"");
  EXPECT_EQ(faultOf([&] { o->GetFieldByName("zz"); }), "TypedObject @{}: unknown name \"zz\"");
  EXPECT_EQ(o->GetFieldByName("a").asInt(), 3);

  ItemsMetadata* im = t->GetItemsMetadata();
  EXPECT_EQ(faultOf([&] { im->GetByOrdinal(ov, I(2)); }), "TypedObject @(): ordinal 2 out of range [0,2)");
  EXPECT_EQ(faultOf([&] { im->SetByOrdinal(ov, I(-1), I(0)); }), "TypedObject !(): ordinal -1 out of range [0,2)");
  EXPECT_EQ(faultOf([&] { im->SetByOrdinal(ov, I(1), I(9)); }), "String.checkCoerceType: value Int is not String");
  im->SetByOrdinal(ov, I(1), S("hi"));
  EXPECT_EQ(im->GetByKey(ov, S("b")).asString(), "hi");
  EXPECT_EQ(faultOf([&] { im->GetByKey(ov, S("q")); }), "TypedObject @{}: unknown name \"q\"");
  EXPECT_EQ(faultOf([&] { im->SetByKey(ov, S("q"), I(1)); }), "TypedObject !{}: unknown name \"q\"");
  EXPECT_TRUE(im->HasByKey(ov, S("a")));
  EXPECT_FALSE(im->HasByKey(ov, S("base")));
  EXPECT_FALSE(im->HasByKey(ov, S("k")));

  // The walk is live: a store after it started is seen.
  Ref<Iterator> it = o->GetIter();
  ASSERT_TRUE(it->GetNext());
  o->SetFieldByName("b", S("later"));
  ASSERT_TRUE(it->GetNext());
  Value cur = it->Current();
  KeyValue* kv = cur.objectAs<KeyValue>();
  ASSERT_NE(kv, nullptr);
  EXPECT_EQ(kv->Key.asString(), "b");
  EXPECT_EQ(kv->Val.asString(), "later");
  EXPECT_FALSE(it->GetNext());

  // The record check-coerce takes any record instance and null, nothing else.
  Type* q = CreateTypeFromDef(m.dc, pointDef("Q", {{"p", T(t)}}).get());
  Ref<TypedObject> qo = MakeNewTypedObject(q);
  EXPECT_TRUE(qo->GetFieldByName("p").isNull());
  qo->SetFieldByName("p", Value::object(qo));
  qo->SetFieldByName("p", Value::null());
  EXPECT_EQ(faultOf([&] { qo->SetFieldByName("p", S("x")); }), "P.checkCoerceType: expected P or nil, got String");
}

TEST(RecordTypes, EmptyTypesAndFieldsWithoutZero) {
  Machine m;
  Type* e = CreateTypeFromDef(m.dc, pointDef("E", {}).get());
  Ref<TypedObject> o = MakeNewTypedObject(e);
  EXPECT_EQ(o->Len(), 0);
  EXPECT_TRUE(o->GetPropertyNames()->items().empty());
  EXPECT_FALSE(o->GetIter()->GetNext());
  EXPECT_EQ(faultOf([&] { e->GetItemsMetadata()->GetByOrdinal(Value::object(o), I(0)); }),
            "TypedObject @(): ordinal 0 out of range [0,0)");
  EXPECT_EQ(MakeNewTypedObject(TypedObject::languageType)->Len(), 0);
  EXPECT_EQ(MakeNewTypedObject(TypedObject::protoLanguageType)->Len(), 0);

  Type* z = CreateTypeFromDef(m.dc, pointDef("Z", {{"t", T(TypedObject::protoLanguageType)}}).get());
  EXPECT_EQ(faultOf([&] { MakeNewTypedObject(z); }), "ProtoTypedObject: no zero value");
  EXPECT_EQ(faultOf([] { TypedObject::protoLanguageType->CheckCoerceType(I(1)); }),
            "ProtoTypedObject.checkCoerceType: expected *Type, got Int");
}

TEST(RecordTypes, BaseObjectComesFromTheDelegateMaker) {
  Machine m;
  Type* base = newBaseType(m, "Engine");
  Ref<DynamicObject> def = pointDef("Car", {{"model", T(G("String"))}});
  def->Set("baseType", T(base));
  Type* car = CreateTypeFromDef(m.dc, def.get());
  EXPECT_EQ(car->GetPropertyNames(), (std::vector<std::string>{"model", "base"}));
  EXPECT_EQ(car->baseType, base);

  Ref<TypedObject> o = MakeNewTypedObject(car);
  EXPECT_EQ(faultOf([&] { FinishNewTypedObject(nullptr, o.get()); }),
            "FinishNewTypedObject: nil RunFrame for based TypedObject");
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  FinishNewTypedObject(&f, o.get());
  EXPECT_EQ(o->GetFieldByName("base").asString(), "base of 2 fields");
  EXPECT_EQ(m.rp->DataStack.Len(), 0);
  EXPECT_TRUE(car->GetItemsMetadata()->HasByKey(Value::object(o), S("base")));
}

TEST(RecordTypes, FailedCompileUnitRemovesTheTypeAndPoisonsItsMethods) {
  Machine m;
  const int64_t words = m.dc->dict()->Len();
  m.st()->beginTransaction();
  Type* t = CreateTypeFromDef(m.dc, pointDef("P", {{"a", T(G("Int"))}}).get());
  ASSERT_EQ(m.interpret(": P#get o:.a ;"), "");
  MethodMetadata* mm = t->GetMethodMetadata("get");
  ASSERT_NE(mm, nullptr);
  m.st()->endTransaction(false);
  EXPECT_EQ(m.dc->tr()->GetLocal("P"), nullptr);
  EXPECT_EQ(m.dc->dict()->Len(), words);
  EXPECT_TRUE(mm->Forgotten());
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  EXPECT_EQ(faultOf([&] { mm->invokeCall(&f, TypeObjPair{Value::object(MakeNewTypedObject(t)), t}); }),
            "MethodRef: type P#get forgotten");
  // The name is free again.
  EXPECT_NE(CreateTypeFromDef(m.dc, pointDef("P", {}).get()), nullptr);
}

// A compiled path keeps the member it found with the receiver's type and the
// member epoch. A use with another type, after a member was added, after the
// type was forgotten, or after a script rewrote the literal's cell looks
// again (or walks), and must answer exactly as the same path walked afresh
// at the prompt: the same stack, the same message.
TEST(RecordTypes, CompiledPathsAnswerAsTheWalkAfterAMiss) {
  Machine m;
  ASSERT_EQ(m.interpret(": call x:.get^ ; : rd x:.x ; : st x:.x! ;"), "");
  const int64_t dictKeep = m.dc->dict()->Len(), ctKeep = m.dc->ct()->Len(), dtKeep = m.dc->dt()->Len(),
                typeKeep = m.dc->tr()->Len();
  Type* spot = CreateTypeFromDef(m.dc, pointDef("Spot", {{"x", T(G("Int"))}}).get());
  Type* blot = CreateTypeFromDef(m.dc, pointDef("Blot", {{"y", T(G("Float"))}, {"x", T(G("Int"))}}).get());
  ASSERT_EQ(m.interpret(": Spot#get o:.x ;"), "");
  Ref<TypedObject> so = MakeNewTypedObject(spot), bo = MakeNewTypedObject(blot);
  so->SetFieldByOrdinal(0, I(5));
  bo->SetFieldByOrdinal(1, I(6));
  const Value s = Value::object(so), b = Value::object(bo);

  // The stack after `text` with recv alone on the X stack, or the message.
  auto run = [&](const Value& recv, const std::string& text) {
    m.rp->DataStack.Clear();
    m.rp->XStack.Clear();
    m.rp->OStack.Clear();
    m.rp->XStack.Push(recv);
    std::string err = m.interpret(text);
    return err.empty() ? m.stack() : err;
  };
  struct Case {
    const Value* recv;
    const char* compiled;
    const char* walked;
    const char* want;
  };
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      const std::string got = run(*c.recv, c.compiled);
      EXPECT_EQ(got, c.want) << c.compiled;
      EXPECT_EQ(got, run(*c.recv, c.walked)) << c.compiled;
    }
  };
  check({
      {&s, "call", "x:.get^", "5 "},
      {&b, "call", "x:.get^", "Blot: no accessor \"get\""},
      {&s, "call call", "x:.get^ x:.get^", "5 5 "},
      {&b, "rd", "x:.x", "6 "},
      {&s, "rd", "x:.x", "5 "},
      // Stores the field's check-coerce would convert or refuse take the setter.
      {&b, "7u st rd", "7u x:.x! x:.x", "7 "},
      {&b, "\"a\" st", "\"a\" x:.x!", "Int.checkCoerceType: value String is not integral"},
      {&b, "8 st rd", "8 x:.x! x:.x", "8 "},
  });

  // A method added since: the same site now finds it.
  ASSERT_EQ(m.interpret(": Blot#get o:.x 100 + ;"), "");
  check({{&b, "call", "x:.get^", "108 "}, {&s, "call", "x:.get^", "5 "}, {&b, "call", "x:.get^", "108 "}});

  // The types forgotten: their methods are poisoned, their records keep
  // their fields.
  Forget(m.dc, dictKeep, ctKeep, dtKeep, typeKeep);
  check({
      {&s, "call", "x:.get^", "MethodRef: type Spot#get forgotten"},
      {&b, "call", "x:.get^", "MethodRef: type Blot#get forgotten"},
      {&s, "rd", "x:.x", "5 "},
      {&b, "9 st rd", "9 x:.x! x:.x", "9 "},
  });

  // The literal's cell reads as the frozen text; a script that writes
  // another text there gets that path walked.
  const int64_t cell = m.body("rd")[1];
  const Ref<DataTable> dt(m.dc->dt());
  Type* dtType = DataTable::languageType;
  EXPECT_EQ(dtType->GetItemsMetadata()->GetByOrdinal(Value::object(dt), I(cell)).asString(), "x: . x");
  dtType->GetItemsMetadata()->SetByOrdinal(Value::object(dt), I(cell), S("x: . y"));
  check({{&b, "rd", "x:.y", "0.0 "}, {&s, "rd", "x:.y", "Spot: no accessor \"y\""}});
}

// What a script leaves: its output, and for a fault the message and the
// whole report (return stack, the stacks, `o:` among them).
struct ScriptRun {
  std::string output, report;
};
ScriptRun runScript(const std::string& text) {
  Ref<Task> task = CreateLocalTask();
  task->name = "t";  // reports name the task; the module's own name is random
  auto rp = NewRunProviderWithLimits(64, 1024, 256);
  InterpretResult r = InterpretSource(task.get(), rp.get(), text);
  ScriptRun out{r.output, ""};
  if (!r.err.ok()) {
    out.report = r.err.error().message();
    if (const RunFaultPtr& f = r.err.error().runFault()) out.report = FormatRunFaultReport(f.get());
  }
  return out;
}

// A lent body is also called without its return frame; whatever could see
// the return stack gets the frame first. So a fault inside such a body
// reports what a fault in a called one reports, and a site whose method or
// receiver type changes between calls runs each body as it now stands.
TEST(RecordTypes, AFramelessBodyRunsAsACalledOne) {
  ASSERT_TRUE(InitGlobalExecutionEnvironment().ok());
  const std::string types =
      "TypedObject.newTypeDef^ >xs \"Tally\" x:.name! x:.fields Int \"n\" !{} drop xs> TypedObject.makeType^\n"
      "TypedObject.newTypeDef^ >xs \"Other\" x:.name! x:.fields Int \"n\" !{} drop xs> TypedObject.makeType^\n"
      ": Tally#div 10 o:.n / o:.n! ;\n"
      ": Tally#inc o:.n 1 + o:.n! ;\n"
      ": twice 2 * ;\n"
      ": Other#inc o:.n twice 1 + o:.n! ;\n"
      ": go x:.div^ ;\n"
      ": bump x:.inc^ ;\n";
  // The site's first call looks its method up and runs out of line; the
  // later ones are lent and frameless. A fault in either reports the same.
  const ScriptRun first = runScript(types + "Tally.new^ >xs 0 x:.n! go");
  const ScriptRun lent = runScript(types + "Tally.new^ >xs 1 x:.n! go go go 0 x:.n! go");
  EXPECT_NE(first.report, "");
  EXPECT_NE(first.report.find("divide by zero"), std::string::npos) << first.report;
  EXPECT_EQ(lent.report, first.report);
  // The same inside a nesting: the caller's frames stay below.
  const ScriptRun deepFirst = runScript(types + ": outer 5 go drop ; Tally.new^ >xs 0 x:.n! outer");
  const ScriptRun deepLent = runScript(types + ": outer 5 go drop ; Tally.new^ >xs 1 x:.n! outer outer 0 x:.n! outer");
  EXPECT_NE(deepFirst.report, first.report);
  EXPECT_EQ(deepLent.report, deepFirst.report);

  struct Case {
    const char* why;
    const char* script;
    const char* want;
  } cases[] = {
      {"lent calls in a loop", ": five 1 5 range foreach bump /foreach ; Tally.new^ >xs five x:.n $", "5"},
      {"a method added between calls (a new member epoch)",
       "Tally.new^ >xs bump bump : Tally#dec o:.n 1 - o:.n! ; bump x:.dec^ bump x:.n $", "3"},
      // Other#inc calls a word, so its receiver is counted and framed.
      {"the receiver's type changing at the site",
       ": alt 1 4 range foreach bump ys> xs> >ys >xs /foreach ; Tally.new^ >xs Other.new^ >ys alt x:.n $ sp y:.n $",
       "2 3"},
  };
  for (const Case& c : cases) {
    const ScriptRun r = runScript(types + c.script);
    EXPECT_EQ(r.report, "") << c.why;
    EXPECT_EQ(r.output, c.want) << c.why;
  }
}

// A method called through x:.m^ whose body only reads and writes its
// receiver's fields has the receiver lent to the O stack without a count of
// its own, while the X stack keeps it. The counts must come out even, a
// fault inside the body must leave a counted receiver on the O stack, and a
// body that could take the receiver off its stack must get it counted.
TEST(RecordTypes, ALentReceiverKeepsItsCount) {
  Machine m;
  Type* tally = CreateTypeFromDef(m.dc, pointDef("Tally", {{"n", T(G("Int"))}}).get());
  ASSERT_EQ(m.interpret(": Tally#inc o:.n 1 + o:.n! ; : Tally#div 10 o:.n / o:.n! ; : Tally#gone xdrop o:.n ;"), "");
  ASSERT_EQ(m.interpret(": inc x:.inc^ ; : div x:.div^ ; : gone x:.gone^ ;"), "");
  Ref<TypedObject> t = MakeNewTypedObject(tally);
  const int64_t alone = t->refCount();
  m.rp->XStack.Push(Value::object(t));
  // The first call of a site looks the method up; the later ones lend.
  ASSERT_EQ(m.interpret("inc inc inc div"), "");
  EXPECT_EQ(t->GetFieldByOrdinal(0).asInt(), 3);
  EXPECT_EQ(t->refCount(), alone + 1);
  EXPECT_EQ(m.rp->OStack.Len(), 0);

  // A fault inside a lent body leaves the receiver on the O stack with a
  // count of its own, as the walk leaves it.
  for (const char* call : {"0 x:.n! div", "0 x:.n! x:.div^"}) {
    EXPECT_EQ(m.interpret(call), "divide by zero") << call;
    ASSERT_EQ(m.rp->OStack.Len(), 1) << call;
    EXPECT_EQ(m.rp->OStack.Peek().asObject(), t.get());
    EXPECT_EQ(t->refCount(), alone + 2) << call;
    m.rp->OStack.Clear();
    m.rp->DataStack.Clear();
    EXPECT_EQ(t->refCount(), alone + 1);
  }

  // Held by the X stack alone, dropped from it inside the body: the O
  // stack's copy keeps it alive for the field read.
  m.rp->XStack.Clear();
  for (int i = 0; i < 2; ++i) {
    m.rp->XStack.Push(Value::object(MakeNewTypedObject(tally)));
    ASSERT_EQ(m.interpret("gone"), "");
  }
  EXPECT_EQ(m.stack(), "0 0 ");
  EXPECT_EQ(m.rp->XStack.Len(), 0);
  EXPECT_EQ(m.rp->OStack.Len(), 0);
  EXPECT_EQ(t->refCount(), alone);
}

}  // namespace
}  // namespace wexel::testing
