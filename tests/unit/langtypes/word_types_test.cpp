/*
 * Checks the language types for words, flag sets and code tables, and the words generated for
 * types. ensureTypes registers whatever the shared registrar still lacks, so each test calls it
 * before looking up a type. A Frame then supplies a data stack and a task for members that run on
 * a frame, while properties and item accessors are called directly on the metadata. Faults are
 * compared by their text, and the last test builds its own dictionary context so that its type
 * words stay out of the shared catalog.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/task.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/langtypes/word_types.h"
#include "tests/unit/support/builtins.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

void ensureTypes() {
  // The static initializer makes this run once per process. One name stands for each group, so a
  // group that is already registered is not registered again.
  static bool done = [] {
    wexel::test::ensureBuiltIns();
    TypeRegistrar* reg = GetTypeRegistrar();
    if (!reg->Get("Word")) registerWordTypes();
    if (!reg->Get("CodeTable")) registerCodeDataTableTypes();
    if (!reg->Get("SR")) registerSRType();
    wexel::test::ensureBuiltIns();
    return true;
  }();
  (void)done;
}

// A frame of a task refused `restrict` (0: nothing).
struct Frame {
  // The run frame below borrows both the provider and the task as raw pointers, so this struct has
  // to outlive any call made through f.
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<Task> task = makeRef<Task>();
  RunFrame f;
  explicit Frame(uint32_t restrict = 0) {
    f.rp = rp.get();
    task->restrict = restrict;
    f.task = task.get();
  }
  void call(Type* t, const char* method, const Value& recv) {
    // The pair is built by hand with t as the type, so the method is looked up on t and not on the
    // type of the receiver value.
    t->MethodByName(method)->invokeCall(&f, TypeObjPair{recv, t});
  }
  void callClass(Type* t, const char* method) { t->ClassMethodByName(method)->invokeCall(&f, TypeObjPair{Value(), t}); }
};

TEST(WordTypes, WordMembers) {
  ensureTypes();
  Type* wt = Word::languageType;
  ASSERT_NE(wt, nullptr);
  Frame fr;
  fr.rp->DataStack.Push(Value::integer(-1));
  // The name goes on top of the flags. The flags -1 keep their low 32 bits, giving 0xFFFFFFFF
  // below.
  fr.rp->DataStack.Push(Value::string("made"));
  fr.callClass(wt, "new");
  Value wv = fr.rp->DataStack.Pop();
  Word* w = wv.objectAs<Word>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->flags, 0xFFFFFFFFu);
  EXPECT_EQ(wt->PropertyByName("xt")->GetValue(wv).asInt(), 0);
  // A word made by new has no code yet: its xt reads 0, and exec refuses to run it.
  EXPECT_EQ(faultOf([&] { fr.call(wt, "exec", wv); }), "SetExec: VirtXT was 0");

  PropertyMetadata* flags = wt->PropertyByName("flags");
  flags->SetValue(wv, Value::integer(0x2A), nullptr);
  EXPECT_EQ(flags->GetValue(wv).asUint(), 0x2Au);
  EXPECT_TRUE(wt->PropertyByName("isColon")->GetValue(wv).asBool());
  EXPECT_EQ(faultOf([&] { flags->SetValue(wv, Value::floating(1.5), nullptr); }), "Word.flags!: expected Int or Uint, got Float");
  EXPECT_EQ(faultOf([&] { wt->CheckCoerceType(Value::integer(1)); }), "Word.checkCoerceType: value Int is not *Word");

  fr.rp->DataStack.Push(Value::integer(0));
  fr.rp->DataStack.Push(Value::string("a\\b"));
  // The message quotes and escapes the name, so the single backslash in a\b appears there as two.
  EXPECT_EQ(faultOf([&] { fr.callClass(wt, "new"); }), "word name \"a\\\\b\" may not contain '\\'");
  // Clearing drops anything the refused call left, so the next operands are the only ones on the
  // stack.
  fr.rp->DataStack.Clear();
  fr.rp->DataStack.Push(Value::floating(1));
  fr.rp->DataStack.Push(Value::string("x"));
  EXPECT_EQ(faultOf([&] { fr.callClass(wt, "new"); }), "Word.new: flags expected Int or Uint");

  // This failure comes back as an error in the returned status, so it is read directly and not
  // through faultOf.
  EXPECT_EQ(CompileWord(nullptr, &fr.f).error().message(), "CompileWord: nil argument");
}

TEST(WordTypes, FlagSetsAndTables) {
  ensureTypes();
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* wf = reg->Get("WordFlags");
  Type* sr = reg->Get("SR");
  ASSERT_TRUE(wf && sr);
  Value defer = wf->GetClassPropertyMetadata("Defer")->GetValue(Value());
  EXPECT_TRUE(defer.isUint());
  EXPECT_EQ(defer.asUint(), 0x2000u);
  EXPECT_EQ(sr->GetClassPropertyMetadata("Mask")->GetValue(Value()).asUint(), 0xFFFFFFFFu);
  // Signed input is accepted and reduced to 32 bits, so -1 becomes the value with all of them set.
  EXPECT_EQ(wf->CheckCoerceType(Value::integer(-1)).asUint(), 0xFFFFFFFFu);
  EXPECT_EQ(faultOf([&] { sr->CheckCoerceType(Value::string("x")); }),
            "SR.checkCoerceType: value String is not SecurityRestrictions");
  EXPECT_EQ(wf->Zero().asUint(), 0u);

  Type* ct = reg->Get("CodeTable");
  EXPECT_EQ(ct->Zero().asInt(), 0);
  EXPECT_TRUE(reg->Get("DataTable")->Zero().isNull());
  Value table = Value::object(NewCodeTable(4, 0));
  Frame fr;
  fr.rp->DataStack.Push(Value::integer(5));
  fr.call(ct, "append", table);
  // append leaves the index of the new cell, which is 0 for the first one.
  EXPECT_EQ(fr.rp->DataStack.Pop().asInt(), 0);
  ItemsMetadata* items = ct->GetItemsMetadata();
  EXPECT_EQ(items->GetByOrdinal(table, Value::integer(0)).asInt(), 5);
  EXPECT_NE(faultOf([&] { items->SetByOrdinal(table, Value::integer(0), Value::floating(2.5)); }), "<no fault>");
  // The range check goes by the cells appended, one so far, and not by the 4 passed to
  // NewCodeTable.
  EXPECT_EQ(faultOf([&] { items->GetByOrdinal(table, Value::integer(1)); }), "index 1 out of range for length 1");
}

TEST(TypeWords, SubCodeAndRegistration) {
  ensureTypes();
  DictionaryContext* seven = NewDictionaryContext("seven", 8, 4, 8, 4, 8, 4, NewModuleTypeRegistrar());
  seven->setModuleId(7);
  static Type* const t = NewRegisteringType("TypeWordProbe", nullZero, [](const Value& v) { return v; });  // never catalogued
  t->restrict = SR::FileRead;
  // The index is set by hand because this type is not entered in a catalog that would number it.
  t->typeIdx = 3;
  Word* w = NewTypeWord(seven, t);
  EXPECT_EQ(w->subCode, 30064771082);
  EXPECT_EQ(w->flags, 0x201u);
  EXPECT_EQ(w->opCode, 142);
  // The word takes over the restriction set on its type.
  EXPECT_EQ(w->srFlags, SR::FileRead);
  EXPECT_EQ(faultOf([&] { NewTypeWord(seven, nullptr); }), "NewTypeWord: nil type");
  EXPECT_EQ(faultOf([&] { addTypeDictionaryWord(nullptr, t); }),
            "addTypeDictionaryWord: nil dictionary context or dictionary");
  EXPECT_EQ(faultOf([] { registerTypeWords(nullptr); }), "registerTypeWords: nil dictionary context or TypeRegistrar");

  // A module's own catalog gets its words in ordinal order.
  seven->tr()->RegisterCurrentType(NewRegisteringType("Local0", nullZero, [](const Value& v) { return v; }));
  seven->tr()->RegisterCurrentType(NewRegisteringType("Local1", nullZero, [](const Value& v) { return v; }));
  registerTypeWords(seven);
  Word* w1 = seven->dict()->GetByName("Local1");
  ASSERT_NE(w1, nullptr);
  // Local1 was registered second in this module, so its zero-based ordinal is 1.
  EXPECT_EQ(w1->ordIdx, 1);
  EXPECT_EQ(typeForTypeWordSubCode(w1->subCode, nullptr), nullptr);  // module 7 is not registered
  EXPECT_EQ(typeForTypeWordSubCode(1, seven)->name, "Local1");        // no module part: the executing context
  // Index 0 is Local0, which already got its word from registerTypeWords, so adding it again must
  // fault.
  EXPECT_EQ(faultOf([&] { addTypeDictionaryWord(seven, seven->tr()->GetByTypeIdx(0)); }),
            "Dictionary item already exists for name: Local0");
}

}  // namespace
}  // namespace wexel
