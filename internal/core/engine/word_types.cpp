/*
 * Gives scripts language types for words, dictionaries, dictionary contexts, code and data tables
 * and context marks, and builds the dictionary words that stand for types. Property accessors and
 * native methods first recover the host object from the Value, raising on a wrong class, and
 * native methods then work on the frame's data stack. Since they act on the host object itself, a
 * script's write is seen by whoever else holds it. CompileWord forwards to an emitter that must
 * have been installed through setWordReferenceEmitter. NewTypeWord packs a module id and type
 * index into a sub-code, and typeForTypeWordSubCode unpacks it.
 */
#include "internal/core/engine/word_types.h"

#include <atomic>

#include "internal/core/engine/compiler.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Null until setWordReferenceEmitter runs, and CompileWord reports an error for as long as it is.
// It is atomic so that one thread may install the function while another reads it.
std::atomic<WordReferenceEmitter> gEmitter{nullptr};

// Returns its argument so that a caller can close the type and store its pointer in one statement.
// Members are attached before this call.
Type* closeRegistration(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

// "<who>: ... expected Int or Uint" style readers of 32-bit flag operands.
bool lowBits32(const Value& v, uint32_t& out) noexcept {
  // Higher bits are dropped without an error: 0x100000005 reads as 5. On failure `out` is left
  // untouched, so callers must test the result before they use it.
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
  // Only the pointer `name` is captured, not its text, so callers must pass a string that lives as
  // long as the check, such as a literal.
  return [name](const Value& v) -> Value {
    if (v.isNull() || v.objectAs<T>()) return v;
    raisef("%s.checkCoerceType: value %T is not *%s", name, v, name);
  };
}

// The Int/Uint check of the flag-set types: low 32 bits as a Uint.
CheckCoerceFn flagSetCheck(const char* name, const char* shownAs) {
  // An accepted Int comes back as a Uint, so the value may change kind: Int 5 becomes Uint 5.
  // `name` labels the failing check and `shownAs` is the type named as expected; the two differ
  // for SR.
  return [name, shownAs](const Value& v) -> Value {
    uint32_t bits;
    if (lowBits32(v, bits)) return Value::uinteger(bits);
    raisef("%s.checkCoerceType: value %T is not %s", name, v, shownAs);
  };
}

// The operand is popped before it is checked, so on a mismatch it is already gone from the stack
// when the error is raised.
Word* popWord(RunFrame* f) {
  Value v = f->ds().Pop();
  Word* w = v.objectAs<Word>();
  if (!w) raiseTypeMismatch("*Word", v);
  return w;
}

// The class check behind the Word accessors and methods below; the pointer is borrowed and never
// null.
Word* wordOf(const Value& obj) {
  Word* w = obj.objectAs<Word>();
  if (!w) raiseTypeMismatch("*Word", obj);
  return w;
}

// A writable Int field of Word.
PropertySetFn intSetter(int64_t Word::*field) {
  // The member pointer selects the field, so one setter body serves all the Int properties. Beyond
  // being an Int the value is not restricted: negative numbers are stored as given.
  return [field](const Value& obj, const Value& v) {
    wordOf(obj)->*field = checkInt(v);
  };
}
PropertyGetFn intGetter(int64_t Word::*field) {
  return [field](const Value& obj) { return Value::integer(wordOf(obj)->*field); };
}

void registerWordFlagsType() {
  Type* t = NewRegisteringType("WordFlags", [] { return Value::uinteger(0); }, flagSetCheck("WordFlags", "WordFlags"));
  // One read-only class property per named flag. The number is copied into the getter, which
  // ignores its receiver.
  for (const WordFlags::Named& c : WordFlags::kAll) {
    uint32_t v = c.value;
    t->registerClassProperty(c.name, "Uint", [v](const Value&) { return Value::uinteger(v); });
  }
  closeRegistration(t);
}

void registerWordType() {
  Type* t = NewRegisteringType("Word", nullZero, exactPointerCheck<Word>("Word"));
  t->registerProperty(
      "name", "String", [](const Value& o) { return Value::string(wordOf(o)->name); },
      [](const Value& o, const Value& v) {
        wordOf(o)->name = std::string(checkString(v));  // the dictionary index keeps the old name
      });
  t->registerProperty("ordIdx", "Int", intGetter(&Word::ordIdx), intSetter(&Word::ordIdx));
  // Declared Any so the setter sees the operand itself and can name it in
  // its own refusal; it reads back as a Uint.
  t->registerProperty(
      "flags", "Any", [](const Value& o) { return Value::uinteger(wordOf(o)->flags); },
      [](const Value& o, const Value& v) {
        uint32_t bits;
        if (!lowBits32(v, bits)) raisef("Word.flags!: expected Int or Uint, got %T", v);
        wordOf(o)->flags = bits;
      });
  t->registerProperty("opCode", "Int", intGetter(&Word::opCode), intSetter(&Word::opCode));
  t->registerProperty("dtIdx", "Int", intGetter(&Word::dtIdx), intSetter(&Word::dtIdx));
  t->registerProperty("colonCode", "Int", intGetter(&Word::colonCode), intSetter(&Word::colonCode));
  // Has no setter; scripts fill the text through setDocFromLastComment below.
  t->registerProperty("doc", "String", [](const Value& o) { return Value::string(wordOf(o)->doc); });
  struct FlagProp {
    const char* name;
    uint32_t bit;
  };
  for (const FlagProp& fp : {FlagProp{"isAxiom", WordFlags::Axiom}, FlagProp{"isColon", WordFlags::Colon},
                             FlagProp{"isDefined", WordFlags::Defined}, FlagProp{"isType", WordFlags::Type}}) {
    // Copied out of the list because the getter outlives both the loop and the temporary list it
    // runs over.
    uint32_t bit = fp.bit;
    t->registerProperty(fp.name, "Bool", [bit](const Value& o) { return Value::boolean(wordOf(o)->has(bit)); });
  }
  // Computed at each read from moduleId and ordIdx, so writing `ordIdx` changes it as well. Module
  // 2 with ordIdx 7 gives (2 << 32) | 9, that is 8589934601; a negative ordIdx gives 0.
  t->registerProperty("xt", "Int", [](const Value& o) { return Value::integer(wordOf(o)->XT()); });

  t->registerNativeMethod("compileWord", [](RunFrame* f, const TypeObjPair& p) {
    // CompileWord reports failure as a Status; here it becomes a raised error so that the script
    // sees it.
    Status st = CompileWord(wordOf(p.Obj), f);
    if (!st) raise(st.error());
  });
  // The frame is given the token, not the Word pointer, so a word without an ordinal arrives as 0,
  // which is no valid token.
  t->registerNativeMethod("exec", [](RunFrame* f, const TypeObjPair& p) { f->SetExec(wordOf(p.Obj)->XT()); });
  t->registerNativeMethod("setDocFromLastComment", [](RunFrame* f, const TypeObjPair& p) {
    Word* w = wordOf(p.Obj);
    // Without a parser the existing doc is kept, not emptied.
    if (f->rp->SourceParser) w->doc = f->rp->SourceParser->GetClearLastComment();
  });
  // ( flags name -- word ). The name is on top and is popped first. The new word is in no
  // dictionary yet: its ordIdx is still -1, so its `xt` reads 0 until an ordinal is set. A name
  // holding a backslash raises in NewWord.
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    Value name = popString(f->ds());
    Value flags = f->ds().Pop();
    uint32_t bits;
    if (!lowBits32(flags, bits)) raise("Word.new: flags expected Int or Uint");
    f->ds().Push(Value::object(NewWord(name.asString(), bits)));
  });
  // ( -- ref ) a writable reference to the word's slot in its own module's
  // data table, whichever context runs the caller (`is` at the prompt runs
  // in the core context). Raises.
  t->registerNativeMethod("dtRef", [](RunFrame* f, const TypeObjPair& p) {
    Word* w = wordOf(p.Obj);
    // New words start with dtIdx -1, meaning no slot was given to them.
    if (w->dtIdx < 0) raisef("Word.dtRef: %q has no data slot", w->name);
    DictionaryContext* dc = Modules::Get().DCForModule(f->task, w->moduleId);
    DataTable* dt = dc ? dc->dt() : nullptr;
    if (!dt) raisef("Word.dtRef: %q has no data table", w->name);
    // dtIdx is writable by scripts, so it is checked against the table's present length: with 4
    // entries, 3 passes and 4 raises.
    if (w->dtIdx >= dt->Len()) raiseIndexOutOfRange(w->dtIdx, dt->Len());
    // The reference holds the table through a Ref together with the index, so it names a slot, not
    // the value now in it.
    f->ds().Push(Value::object(makeRef<DTSlotRef>(Ref<DataTable>(dt), w->dtIdx, false)));
  });
  // Word::WexelType returns this pointer, so until this assignment a word reports a null language
  // type.
  Word::languageType = closeRegistration(t);
}

Dictionary* dictOf(const Value& obj) {
  Dictionary* d = obj.objectAs<Dictionary>();
  if (!d) raiseTypeMismatch("*Dictionary", obj);
  return d;
}

void registerDictionaryType() {
  Type* t = NewRegisteringType("Dictionary", nullZero, exactPointerCheck<Dictionary>("Dictionary"));
  // Only the by-key reader is supplied: dictionary[name] can be read, while reading by position
  // and writing through an item have no accessor. New words enter through `add` or the building
  // methods.
  t->registerItemsData(
      "Word", nullptr, nullptr,
      [](const Value& obj, const Value& key) {
        return Value::object(dictOf(obj)->GetByName(checkString(key)));
      },
      nullptr, nullptr);
  t->registerProperty("len", "Int", [](const Value& o) { return Value::integer(dictOf(o)->Len()); });
  t->registerNativeMethod("getUserWordsIter", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::object(dictOf(p.Obj)->GetUserWords(f->task)));
  });
  t->registerNativeMethod("hasName", [](RunFrame* f, const TypeObjPair& p) {
    Value name = popString(f->ds());
    f->ds().Push(Value::boolean(dictOf(p.Obj)->HasName(name.asString())));
  });
  // The building stack belongs to the dictionary, not to the frame. This method moves a word there
  // from the data stack, peekBuilding shows the top one, and popAddBuildingWordToParent neither
  // takes nor leaves an operand.
  t->registerNativeMethod("pushBuilding",
                          [](RunFrame* f, const TypeObjPair& p) { dictOf(p.Obj)->PushBuilding(popWord(f)); });
  t->registerNativeMethod("peekBuilding", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::object(dictOf(p.Obj)->PeekBuilding()));
  });
  t->registerNativeMethod("popAddBuildingWordToParent",
                          [](RunFrame*, const TypeObjPair& p) { dictOf(p.Obj)->PopAddBuildingWordToParent(); });
  // ( flags name -- word ), the same operand order as Word.new, but the dictionary creates the
  // word.
  t->registerNativeMethod("makeNewWord", [](RunFrame* f, const TypeObjPair& p) {
    Value name = popString(f->ds());
    Value flags = f->ds().Pop();
    uint32_t bits;
    if (!lowBits32(flags, bits)) raise("Dictionary.makeNewWord: flags expected Int or Uint");
    f->ds().Push(Value::object(dictOf(p.Obj)->MakeNewWord(name.asString(), bits)));
  });
  t->registerNativeMethod("add", [](RunFrame* f, const TypeObjPair& p) { dictOf(p.Obj)->Add(popWord(f)); });
  Dictionary::languageType = closeRegistration(t);
}

DictionaryContext* dcOf(const Value& obj) {
  DictionaryContext* d = obj.objectAs<DictionaryContext>();
  if (!d) raiseTypeMismatch("*DictionaryContext", obj);
  return d;
}

void registerDictionaryContextType() {
  Type* t =
      NewRegisteringType("DictionaryContext", nullZero, exactPointerCheck<DictionaryContext>("DictionaryContext"));
  t->registerProperty("dict", "Dictionary", [](const Value& o) { return Value::object(dcOf(o)->dict()); });
  t->registerProperty("ct", "CodeTable", [](const Value& o) { return Value::object(dcOf(o)->ct()); });
  t->registerProperty("dt", "DataTable", [](const Value& o) { return Value::object(dcOf(o)->dt()); });
  t->registerNativeMethod("allotDTIndex", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::integer(dcOf(p.Obj)->AllotDTIndex()));
  });
  // ( name -- word true | false ).
  t->registerNativeMethod("findWordByName", [](RunFrame* f, const TypeObjPair& p) {
    Value name = popString(f->ds());
    Word* w = dcOf(p.Obj)->FindWordByName(name.asString());
    if (!w) {
      f->ds().Push(Value::boolean(false));
      return;
    }
    // Checked before anything is pushed, so a refused word raises instead of answering false,
    // which is kept for a missing name. A word with srFlags 4 is refused to a task whose mask is
    // 6, since 4 & 6 is not 0.
    CheckWordAllowed(w, f->task);
    f->ds().Push(Value::object(w));
    f->ds().Push(Value::boolean(true));
  });
  t->registerNativeMethod("hasName", [](RunFrame* f, const TypeObjPair& p) {
    Value name = popString(f->ds());
    f->ds().Push(Value::boolean(dcOf(p.Obj)->HasName(name.asString())));
  });
  DictionaryContext::languageType = closeRegistration(t);
}

}  // namespace

// DictionaryContext declares properties of types CodeTable and DataTable, which
// registerCodeDataTableTypes registers, so the two functions belong together.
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
    // The helper has no state and is copied into each accessor, so the accessors stay valid after
    // this block ends.
    auto ctOf = [](const Value& o) {
      CodeTable* c = o.objectAs<CodeTable>();
      if (!c) raiseTypeMismatch("*CodeTable", o);
      return c;
    };
    t->registerItemsData(
        "Int", [ctOf](const Value& o, const Value& i) { return Value::integer(ctOf(o)->Read(checkInt(i))); },
        [ctOf](const Value& o, const Value& i, const Value& v) {
          // The value is checked before the write starts, so one that is not an Int raises with
          // the table unchanged.
          int64_t n = checkInt(v);
          ctOf(o)->Write(checkInt(i), n);
        },
        nullptr, nullptr, nullptr);
    t->registerNativeMethod("append", [ctOf](RunFrame* f, const TypeObjPair& p) {
      Value v = checkCoerceInt(f->ds().Pop());
      f->ds().Push(Value::integer(ctOf(p.Obj)->Append(v.asInt())));
    });
    CodeTable::languageType = closeRegistration(t);
  }
  {
    Type* t = NewRegisteringType("DataTable", nullZero, [](const Value& v) -> Value {
      if (v.objectAs<DataTable>()) return v;
      raisef("DataTable.checkCoerceType: value %T is not *DataTable", v);
    });
    auto dtOf = [](const Value& o) {
      DataTable* d = o.objectAs<DataTable>();
      if (!d) raiseTypeMismatch("*DataTable", o);
      return d;
    };
    // Cells are declared Any: v is stored as it comes, and only the index has to be an Int.
    t->registerItemsData(
        "Any", [dtOf](const Value& o, const Value& i) { return dtOf(o)->Read(checkInt(i)); },
        [dtOf](const Value& o, const Value& i, const Value& v) { dtOf(o)->Write(checkInt(i), v); }, nullptr,
        nullptr, nullptr);
    t->registerNativeMethod("append", [dtOf](RunFrame* f, const TypeObjPair& p) {
      Value v = f->ds().Pop();
      f->ds().Push(Value::integer(dtOf(p.Obj)->Append(std::move(v))));
    });
    DataTable::languageType = closeRegistration(t);
  }
  {
    // No check of its own: marks are only made by the engine.
    Type* t = NewRegisteringType("ContextMark", nullZero, [](const Value& v) { return v; });
    auto cmOf = [](const Value& o) {
      ContextMark* m = o.objectAs<ContextMark>();
      if (!m) raiseTypeMismatch("*ContextMark", o);
      return m;
    };
    // Position matters: entry i names ContextMark::stacks[i], so "ds" reads stacks[0] and "os"
    // stacks[5]. The names, the loop bound and that array have to change together.
    static const char* const kStackNames[6] = {"ds", "ts", "xs", "ys", "zs", "os"};
    for (int i = 0; i < 6; ++i)
      t->registerProperty(kStackNames[i], "Int", [cmOf, i](const Value& o) { return Value::integer(cmOf(o)->stacks[i]); });
    t->registerProperty("dict", "Int", [cmOf](const Value& o) { return Value::integer(cmOf(o)->dict); });
    t->registerProperty("ct", "Int", [cmOf](const Value& o) { return Value::integer(cmOf(o)->ct); });
    t->registerProperty("dt", "Int", [cmOf](const Value& o) { return Value::integer(cmOf(o)->dt); });
    ContextMark::languageType = closeRegistration(t);
  }
}

void registerSRType() {
  Type* t = NewRegisteringType("SR", [] { return Value::uinteger(0); }, flagSetCheck("SR", "SecurityRestrictions"));
  for (const WordFlags::Named& c : SR::kAll) {
    uint32_t v = c.value;
    t->registerClassProperty(c.name, "Uint", [v](const Value&) { return Value::uinteger(v); });
  }
  // The result is dropped because SR has no host class to point back to the type; its values are
  // plain Uints.
  closeRegistration(t);
}

// ---------------------------------------------------------------- CompileWord

void setWordReferenceEmitter(WordReferenceEmitter fn) noexcept { gEmitter.store(fn, std::memory_order_release); }

// Reports problems as a returned Status, so C++ callers have to test it.
Status CompileWord(Word* w, RunFrame* frame) {
  if (!w || !frame || !frame->task) return Error("CompileWord: nil argument");
  // The acquire load pairs with the release store of the setter, so what the installing thread
  // wrote beforehand is visible here. Loading once also means that the function tested is the
  // function called.
  WordReferenceEmitter emit = gEmitter.load(std::memory_order_acquire);
  if (!emit) return Error("CompileWord: not in compile state");
  return emit(w, frame);
}

// ---------------------------------------------------------------- type words

Word* NewTypeWord(DictionaryContext* dc, Type* t) {
  if (!t) raise("NewTypeWord: nil type");
  if (t->name.empty()) raise("NewTypeWord: empty type name");
  Word* w = NewWord(t->name, WordFlags::Axiom | WordFlags::Type);
  // The type's restrictions are copied when the word is made, so CheckWordAllowed refuses the word
  // to a task whose mask meets them. A later change of t->restrict does not reach the word.
  w->srFlags = t->restrict;
  w->opCode = kPushTypeOpCode;
  int64_t mod = dc ? dc->moduleId() : 0;
  // Same layout as an execution token, with unsigned arithmetic so that odd ids cannot overflow
  // into undefined behaviour. Module 2 and typeIdx 10 give (2 << 32) | 12; module 0 leaves the
  // bare typeIdx.
  w->subCode = int64_t((uint64_t(mod) << 32) | (uint64_t(mod) + uint64_t(t->typeIdx)));
  return w;
}

Word* addTypeDictionaryWord(DictionaryContext* dc, Type* t) {
  // Tested before the word is made, because words are never freed and a failure after that would
  // leave a stray one behind.
  if (!dc || !dc->dict()) raise("addTypeDictionaryWord: nil dictionary context or dictionary");
  Word* w = NewTypeWord(dc, t);
  dc->dict()->Add(w);
  return w;
}

void registerTypeWords(DictionaryContext* dc) {
  if (!dc || !dc->tr()) raise("registerTypeWords: nil dictionary context or TypeRegistrar");
  // Existing words are not looked up, so a second call on the same context makes a second word for
  // each type.
  for (Type* t : dc->tr()->Types()) addTypeDictionaryWord(dc, t);
}

Type* typeForTypeWordSubCode(int64_t subCode, DictionaryContext* execDC) {
  // Reverses the packing of NewTypeWord: (2 << 32) | 12 gives module 2 and ordinal 12 - 2 = 10,
  // and a plain 10 gives module 0 and ordinal 10.
  DecodedXT d = DecodeXT(subCode);
  DictionaryContext* dc = execDC;
  if (d.moduleId != 0) {
    Module* m = Modules::Get().moduleByID(d.moduleId);
    // An unknown module must not fall back to execDC, where the same ordinal could name an
    // unrelated type.
    dc = m ? m->dc : nullptr;
  }
  if (!dc || !dc->tr()) return nullptr;
  return dc->tr()->GetByTypeIdx(d.ordinal);
}

}  // namespace wexel
