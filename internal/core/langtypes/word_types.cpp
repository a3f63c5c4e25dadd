#include "internal/core/langtypes/word_types.h"

#include <atomic>
#include <iterator>
#include <utility>

#include "internal/core/collections/list.h"
#include "internal/core/engine/compiled_path.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/engine/module.h"
#include "internal/core/engine/shared_cell.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

Type* closeRegistration(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

// "<who>: ... expected Int or Uint" style readers of 32-bit flag operands.
bool lowBits32(const Value& v, uint32_t& out) noexcept {
  if (v.isInt() || v.isUint()) {
    out = uint32_t(v.asUint() & 0xFFFFFFFFu);
    return true;
  }
  return false;
}

// A check-coerce that accepts null and exactly one host class, refusing
// with "<name>.checkCoerceType: value %T is not *<name>".
template <class T>
CheckCoerceFn exactPointerCheck(const char* name) {
  return [name](const Value& v) -> Value {
    if (v.isNull() || v.objectAs<T>()) return v;
    raisef("%s.checkCoerceType: value %T is not *%s", name, v, name);
  };
}

// The Int/Uint check of the flag-set types: low 32 bits as a Uint.
CheckCoerceFn flagSetCheck(const char* name, const char* shownAs) {
  return [name, shownAs](const Value& v) -> Value {
    uint32_t bits;
    if (lowBits32(v, bits)) return Value::uinteger(bits);
    raisef("%s.checkCoerceType: value %T is not %s", name, v, shownAs);
  };
}

// The receiver of a property or item accessor as host class T; refusals
// read as a method receiver's do.
template <class T>
T* recv(const Value& obj) {
  return receiverAs<T>(TypeObjPair{obj, nullptr});
}

// A named constant of a flag table as a class property: row I of Table.
template <const auto& Table, size_t I>
Value namedConstant(const Value&) {
  return Value::uinteger(Table[I].value);
}

// One Uint class property per row of Table, in row order.
template <const auto& Table, size_t... I>
void registerNamedConstants(Type* t, std::index_sequence<I...>) {
  (t->registerClassProperty(Table[I].name, "Uint", namedConstant<Table, I>), ...);
}

template <const auto& Table>
void registerNamedConstants(Type* t) {
  registerNamedConstants<Table>(t, std::make_index_sequence<std::size(Table)>());
}

void registerWordFlagsType() {
  Type* t = NewRegisteringType("WordFlags", [] { return Value::uinteger(0); }, flagSetCheck("WordFlags", "WordFlags"));
  registerNamedConstants<WordFlags::kAll>(t);
  closeRegistration(t);
}

// Words, dictionaries, contexts and their code and data tables are shared by
// every task that runs them: a change to one rewrites code that others run
// with their own rights. Only a task refused nothing may make such a change
// (SR::Mask meets every non-zero mask); reading stays open to all. Start-up
// and system-mode compiles run unrestricted.
constexpr uint32_t kChangesSharedCode = SR::Mask;

// ---------------------------------------------------------------- Word

// A writable Int field of Word.
template <int64_t Word::*Field>
Value wordIntGet(const Value& obj) {
  return Value::integer(recv<Word>(obj)->*Field);
}
template <int64_t Word::*Field>
void wordIntSet(const Value& obj, const Value& v) {
  recv<Word>(obj)->*Field = checkInt(v);
}

// A read-only flag bit of Word as a Bool.
template <uint32_t Bit>
Value wordHasFlag(const Value& obj) {
  return Value::boolean(recv<Word>(obj)->has(Bit));
}

Value wordName(const Value& obj) { return Value::string(recv<Word>(obj)->name); }
void wordSetName(const Value& obj, const Value& v) {
  recv<Word>(obj)->name = std::string(checkString(v));  // the dictionary index keeps the old name
}

Value wordFlags(const Value& obj) { return Value::uinteger(recv<Word>(obj)->flags); }
void wordSetFlags(const Value& obj, const Value& v) {
  uint32_t bits;
  if (!lowBits32(v, bits)) raiseNotIntegral("Word.flags!", v);
  recv<Word>(obj)->flags = bits;
}

Value wordDoc(const Value& obj) {
  attachDeferredDocs();
  return Value::string(recv<Word>(obj)->doc);
}
Value wordXT(const Value& obj) { return Value::integer(recv<Word>(obj)->XT()); }

void nativeWordCompileWord(RunFrame* f, const TypeObjPair& p) {  // ( -- )
  Status st = CompileWord(receiverAs<Word>(p), f);
  if (!st) raise(st.error());
}

void nativeWordExec(RunFrame* f, const TypeObjPair& p) { f->SetExec(receiverAs<Word>(p)->XT()); }  // ( -- ... )

void nativeWordSetDocFromLastComment(RunFrame* f, const TypeObjPair& p) {  // ( -- )
  Word* w = receiverAs<Word>(p);
  if (!f->rp->SourceParser) return;
  docSetWhileWaiting(w);  // the library's waiting docs must not replace this one later
  w->doc = f->rp->SourceParser->GetClearLastComment();
}

void nativeWordNew(RunFrame* f, const TypeObjPair&) {  // ( flags name -- word )
  Value name = popString(f->ds());
  Value flags = f->ds().Pop();
  uint32_t bits;
  if (!lowBits32(flags, bits)) raise("Word.new: flags expected Int or Uint");
  f->ds().Push(Value::object(NewWord(name.asString(), bits)));
}

// ( -- ref ) a writable reference to the word's slot in its own module's
// data table, whichever context runs the caller (`is` at the prompt runs
// in the core context). Raises.
void nativeWordDTRef(RunFrame* f, const TypeObjPair& p) {
  Word* w = receiverAs<Word>(p);
  if (w->dtIdx < 0) raisef("Word.dtRef: %q has no data slot", w->name);
  DictionaryContext* dc = Modules::Get().DCForModule(f->task, w->moduleId);
  DataTable* dt = dc ? dc->dt() : nullptr;
  if (!dt) raisef("Word.dtRef: %q has no data table", w->name);
  if (w->dtIdx >= dt->Len()) raiseIndexOutOfRange(w->dtIdx, dt->Len());
  f->ds().Push(Value::object(makeRef<DTSlotRef>(Ref<DataTable>(dt), w->dtIdx, false)));
}

constexpr NativeMember kWordMethods[] = {
    {"compileWord", nativeWordCompileWord},
    {"exec", nativeWordExec},
    {"setDocFromLastComment", nativeWordSetDocFromLastComment},
    {"dtRef", nativeWordDTRef},
};

constexpr NativeMember kWordClassMethods[] = {
    {"new", nativeWordNew},
};

void registerWordType() {
  Type* t = NewRegisteringType("Word", nullZero, exactPointerCheck<Word>("Word"));
  // Every writable property changes the word for all its users.
  PropertyMetadata* writable[] = {
      t->registerProperty("name", "String", wordName, wordSetName),
      t->registerProperty("ordIdx", "Int", wordIntGet<&Word::ordIdx>, wordIntSet<&Word::ordIdx>),
      // Declared Any so the setter sees the operand itself and can name it in
      // its own refusal; it reads back as a Uint.
      t->registerProperty("flags", "Any", wordFlags, wordSetFlags),
      t->registerProperty("opCode", "Int", wordIntGet<&Word::opCode>, wordIntSet<&Word::opCode>),
      t->registerProperty("dtIdx", "Int", wordIntGet<&Word::dtIdx>, wordIntSet<&Word::dtIdx>),
      t->registerProperty("colonCode", "Int", wordIntGet<&Word::colonCode>, wordIntSet<&Word::colonCode>),
  };
  for (PropertyMetadata* pm : writable) pm->setRestrict = kChangesSharedCode;
  t->registerProperty("doc", "String", wordDoc);
  t->registerProperty("isAxiom", "Bool", wordHasFlag<WordFlags::Axiom>);
  t->registerProperty("isColon", "Bool", wordHasFlag<WordFlags::Colon>);
  t->registerProperty("isDefined", "Bool", wordHasFlag<WordFlags::Defined>);
  t->registerProperty("isType", "Bool", wordHasFlag<WordFlags::Type>);
  t->registerProperty("xt", "Int", wordXT);
  t->registerNativeMethods(kWordMethods);
  t->registerNativeClassMethods(kWordClassMethods);
  Word::languageType = closeRegistration(t);
}

// ---------------------------------------------------------------- Dictionary

Value dictionaryWordByName(const Value& obj, const Value& key) {
  return Value::object(recv<Dictionary>(obj)->GetByName(checkString(key)));
}

Value dictionaryLen(const Value& obj) { return Value::integer(recv<Dictionary>(obj)->Len()); }

void nativeDictGetUserWordsIter(RunFrame* f, const TypeObjPair& p) {  // ( -- iter )
  f->ds().Push(Value::object(receiverAs<Dictionary>(p)->GetUserWords(f->task)));
}

void nativeDictHasName(RunFrame* f, const TypeObjPair& p) {  // ( name -- bool )
  Dictionary* d = receiverAs<Dictionary>(p);
  Value name = popString(f->ds());
  f->ds().Push(Value::boolean(d->HasName(name.asString())));
}

void nativeDictPushBuilding(RunFrame* f, const TypeObjPair& p) {  // ( word -- )
  Dictionary* d = receiverAs<Dictionary>(p);
  d->PushBuilding(popObject<Word>(f->ds()).get());
}

void nativeDictPeekBuilding(RunFrame* f, const TypeObjPair& p) {  // ( -- word )
  f->ds().Push(Value::object(receiverAs<Dictionary>(p)->PeekBuilding()));
}

void nativeDictPopAddBuildingWordToParent(RunFrame*, const TypeObjPair& p) {  // ( -- )
  receiverAs<Dictionary>(p)->PopAddBuildingWordToParent();
}

void nativeDictMakeNewWord(RunFrame* f, const TypeObjPair& p) {  // ( flags name -- word )
  Dictionary* d = receiverAs<Dictionary>(p);
  Value name = popString(f->ds());
  Value flags = f->ds().Pop();
  uint32_t bits;
  if (!lowBits32(flags, bits)) raise("Dictionary.makeNewWord: flags expected Int or Uint");
  f->ds().Push(Value::object(d->MakeNewWord(name.asString(), bits)));
}

void nativeDictAdd(RunFrame* f, const TypeObjPair& p) {  // ( word -- )
  Dictionary* d = receiverAs<Dictionary>(p);
  d->Add(popObject<Word>(f->ds()).get());
}

constexpr NativeMember kDictionaryMethods[] = {
    {"getUserWordsIter", nativeDictGetUserWordsIter},
    {"hasName", nativeDictHasName},
    {"pushBuilding", nativeDictPushBuilding, kChangesSharedCode},
    {"peekBuilding", nativeDictPeekBuilding},
    {"popAddBuildingWordToParent", nativeDictPopAddBuildingWordToParent, kChangesSharedCode},
    {"makeNewWord", nativeDictMakeNewWord, kChangesSharedCode},
    {"add", nativeDictAdd, kChangesSharedCode},
};

void registerDictionaryType() {
  Type* t = NewRegisteringType("Dictionary", nullZero, exactPointerCheck<Dictionary>("Dictionary"));
  t->registerItemsData("Word", nullptr, nullptr, dictionaryWordByName, nullptr, nullptr);
  t->registerProperty("len", "Int", dictionaryLen);
  t->registerNativeMethods(kDictionaryMethods);
  Dictionary::languageType = closeRegistration(t);
}

// ---------------------------------------------------------------- DictionaryContext

Value contextDict(const Value& obj) { return Value::object(recv<DictionaryContext>(obj)->dict()); }
Value contextCT(const Value& obj) { return Value::object(recv<DictionaryContext>(obj)->ct()); }
Value contextDT(const Value& obj) { return Value::object(recv<DictionaryContext>(obj)->dt()); }

void nativeContextAllotDTIndex(RunFrame* f, const TypeObjPair& p) {  // ( -- index )
  f->ds().Push(Value::integer(receiverAs<DictionaryContext>(p)->AllotDTIndex()));
}

void nativeContextFindWordByName(RunFrame* f, const TypeObjPair& p) {  // ( name -- word true | false )
  DictionaryContext* dc = receiverAs<DictionaryContext>(p);
  Value name = popString(f->ds());
  Word* w = dc->FindWordByName(name.asString());
  if (!w) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  CheckWordAllowed(w, f->task);
  f->ds().Push(Value::object(w));
  f->ds().Push(Value::boolean(true));
}

void nativeContextHasName(RunFrame* f, const TypeObjPair& p) {  // ( name -- bool )
  DictionaryContext* dc = receiverAs<DictionaryContext>(p);
  Value name = popString(f->ds());
  f->ds().Push(Value::boolean(dc->HasName(name.asString())));
}

constexpr NativeMember kDictionaryContextMethods[] = {
    {"allotDTIndex", nativeContextAllotDTIndex, kChangesSharedCode},
    {"findWordByName", nativeContextFindWordByName},
    {"hasName", nativeContextHasName},
};

// ( -- list ) the running task's module search order, first searched first:
// a List of KeyValue entries, prefix to DictionaryContext (the word
// listings walk it); attachments without a context are left out.
void nativeContextSearchOrder(RunFrame* f, const TypeObjPair&) {
  Ref<AnyList> out = NewAnyListWithCapacity(0);
  if (f->task && f->task->currentSearchOrder)
    for (const Ref<ModuleReference>& r : *f->task->currentSearchOrder)
      if (r && r->module && r->module->dc)
        out->Append(Value::object(makeRef<KeyValue>(Value::string(r->prefix), Value::object(r->module->dc))));
  f->ds().Push(Value::object(out));
}

constexpr NativeMember kDictionaryContextClassMethods[] = {
    {"searchOrder", nativeContextSearchOrder},
};

void registerDictionaryContextType() {
  Type* t =
      NewRegisteringType("DictionaryContext", nullZero, exactPointerCheck<DictionaryContext>("DictionaryContext"));
  t->registerProperty("dict", "Dictionary", contextDict);
  t->registerProperty("ct", "CodeTable", contextCT);
  t->registerProperty("dt", "DataTable", contextDT);
  t->registerNativeMethods(kDictionaryContextMethods);
  t->registerNativeClassMethods(kDictionaryContextClassMethods);
  DictionaryContext::languageType = closeRegistration(t);
}

// ---------------------------------------------------------------- CodeTable, DataTable, ContextMark

Value codeTableGet(const Value& obj, const Value& i) { return Value::integer(recv<CodeTable>(obj)->Read(checkInt(i))); }
void codeTableSet(const Value& obj, const Value& i, const Value& v) {
  int64_t n = checkInt(v);
  recv<CodeTable>(obj)->Write(checkInt(i), n);
}

void nativeCodeTableAppend(RunFrame* f, const TypeObjPair& p) {  // ( n -- index )
  Value v = checkCoerceInt(f->ds().Pop());
  f->ds().Push(Value::integer(receiverAs<CodeTable>(p)->Append(v.asInt())));
}

constexpr NativeMember kCodeTableMethods[] = {
    {"append", nativeCodeTableAppend, kChangesSharedCode},
};

// A compiled member path reads as the literal it was compiled from. Other
// tasks of the module may store into a cell meanwhile (a variable's slot):
// items are read and stored under the cell's guard (engine/shared_cell.h).
Value dataTableGet(const Value& obj, const Value& i) {
  DataTable* dt = recv<DataTable>(obj);
  const int64_t idx = checkInt(i);
  if (idx < 0 || idx >= dt->Len()) raiseIndexOutOfRange(idx, dt->Len());
  Value v = loadSharedCell(dt->cells()[idx]);
  if (const CompiledPath* cp = compiledPathOf(v)) return cp->text();
  return v;
}
void dataTableSet(const Value& obj, const Value& i, const Value& v) {
  DataTable* dt = recv<DataTable>(obj);
  const int64_t idx = checkInt(i);
  if (idx < 0 || idx >= dt->Len()) raisef("CodeDataTable: write out of range: idx %d, len %d", idx, dt->Len());
  storeSharedCell(dt->cells()[idx], v);
}

void nativeDataTableAppend(RunFrame* f, const TypeObjPair& p) {  // ( v -- index )
  Value v = f->ds().Pop();
  f->ds().Push(Value::integer(receiverAs<DataTable>(p)->Append(std::move(v))));
}

constexpr NativeMember kDataTableMethods[] = {
    {"append", nativeDataTableAppend, kChangesSharedCode},
};

// The length of the I-th value stack when the mark was taken.
template <int I>
Value contextMarkStack(const Value& obj) {
  return Value::integer(recv<ContextMark>(obj)->stacks[I]);
}
Value contextMarkDict(const Value& obj) { return Value::integer(recv<ContextMark>(obj)->dict); }
Value contextMarkCT(const Value& obj) { return Value::integer(recv<ContextMark>(obj)->ct); }
Value contextMarkDT(const Value& obj) { return Value::integer(recv<ContextMark>(obj)->dt); }

}  // namespace

void registerWordTypes() {
  registerWordFlagsType();
  registerWordType();
  registerDictionaryType();
  registerDictionaryContextType();
}

void registerCodeDataTableTypes() {
  {
    Type* t = NewRegisteringType(
        "CodeTable", [] { return Value::integer(0); },
        [](const Value& v) -> Value {
          if (v.objectAs<CodeTable>()) return v;
          raisef("CodeTable.checkCoerceType: value %T is not *CodeTable", v);
        });
    t->registerItemsData("Int", codeTableGet, codeTableSet, nullptr, nullptr, nullptr)->setRestrict =
        kChangesSharedCode;
    t->registerNativeMethods(kCodeTableMethods);
    CodeTable::languageType = closeRegistration(t);
  }
  {
    Type* t = NewRegisteringType("DataTable", nullZero, [](const Value& v) -> Value {
      if (v.objectAs<DataTable>()) return v;
      raisef("DataTable.checkCoerceType: value %T is not *DataTable", v);
    });
    t->registerItemsData("Any", dataTableGet, dataTableSet, nullptr, nullptr, nullptr)->setRestrict =
        kChangesSharedCode;
    t->registerNativeMethods(kDataTableMethods);
    DataTable::languageType = closeRegistration(t);
  }
  {
    // No check of its own: marks are only made by the engine.
    Type* t = NewRegisteringType("ContextMark", nullZero, [](const Value& v) { return v; });
    t->registerProperty("ds", "Int", contextMarkStack<0>);
    t->registerProperty("ts", "Int", contextMarkStack<1>);
    t->registerProperty("xs", "Int", contextMarkStack<2>);
    t->registerProperty("ys", "Int", contextMarkStack<3>);
    t->registerProperty("zs", "Int", contextMarkStack<4>);
    t->registerProperty("os", "Int", contextMarkStack<5>);
    t->registerProperty("dict", "Int", contextMarkDict);
    t->registerProperty("ct", "Int", contextMarkCT);
    t->registerProperty("dt", "Int", contextMarkDT);
    ContextMark::languageType = closeRegistration(t);
  }
}

void registerSRType() {
  Type* t = NewRegisteringType("SR", [] { return Value::uinteger(0); }, flagSetCheck("SR", "SecurityRestrictions"));
  registerNamedConstants<SR::kAll>(t);
  closeRegistration(t);
}

}  // namespace wexel
