#include "internal/core/compiler/bootstrap_words.h"

#include "internal/core/collections/list.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/find_scope.h"
#include "internal/core/compiler/forget.h"
#include "internal/core/compiler/boot_slots.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/compiler/slot_words.h"
#include "internal/core/compiler/library_compile.h"
#include "internal/core/engine/task.h"
#include "internal/core/compiler/token_dispatch.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"

namespace wexel {

namespace {

using Handler = void (*)(RunFrame&);

Stack<Value>& dsOf(RunFrame& f) { return f.rp->DataStack; }

void hFind(RunFrame& f) {
  std::string name = popText(dsOf(f));
  FoundWord fw = FindNameInTask(f.task, f.rp, name);
  if (fw.ok) {
    dsOf(f).Push(Value::object(static_cast<Object*>(fw.word)));
    dsOf(f).Push(Value::boolean(true));
  } else {
    dsOf(f).Push(Value::boolean(false));
  }
}

void hGetNextToken(RunFrame& f) { runGetNextToken(f.task, f.rp); }

void hDispatchSessionToken(RunFrame& f) {
  Stack<Value>& ds = dsOf(f);
  if (ds.Len() < 2) {
    bootstrapHandleReplError(f, Error("session dispatch: expected value and TokenType on stack"));
    return;
  }
  Value type = ds.Pop();
  if (!type.isInt()) {
    bootstrapHandleReplError(f, tokenTypeMismatch(type));
    return;
  }
  Value value = ds.Pop();
  Status st = handleParsedToken(f.rp->SourceParser, f.task, f.rp, value, type.asInt(), true, &f);
  if (!st) bootstrapHandleReplError(f, st.error());
}

void hReplError(RunFrame& f) {
  Value v = dsOf(f).Pop();
  if (v.isString()) bootstrapHandleReplError(f, Error(std::string(v.asString())));
  else bootstrapHandleReplError(f, Error("replError: expected String message"));
}

void hWarmReset(RunFrame& f) { warmBootReset(f.task, f.rp); }

void hCheckResetByeReq(RunFrame& f) {
  if (!f.rp) raise("bootstrapDispatchCheckResetByeReq: nil RunFrame or RunProvider");
  dsOf(f).Push(Value::boolean(CheckResetCoreByeReq()));
}

// The source being read, for locating a refused definition.
const Parser* sourceOf(const RunFrame& f) { return f.rp ? f.rp->SourceParser : nullptr; }

// A bad definition header is a prompt error (the rest of the line is
// skipped and the run goes on); a definition refused by bootstrapCreate
// (a duplicate or invalid name, a sealed or locked context) is a fault, so
// the refused body is never interpreted as top-level code. The fault says
// where, as compile errors do.
void hColon(RunFrame& f) {
  Status st;
  locateRefusalsOf(sourceOf(f), [&] { st = bootstrapColonStart(f.rp->SourceParser, f.task, f.rp); });
  if (!st) bootstrapHandleReplError(f, st.error());
}

void compileImmediate(RunFrame& f, std::string_view tok) {
  Status st = runCompileImmediate(f.task, f.rp, tok, f.task ? f.task->compilerState.get() : nullptr);
  if (!st) raise(st.error());
}
void hSemicolon(RunFrame& f) { compileImmediate(f, ";"); }
void hSubwordOpen(RunFrame& f) { compileImmediate(f, ":s"); }
void hSubwordClose(RunFrame& f) { compileImmediate(f, ";s"); }

void hCurrentDictHasWord(RunFrame& f) {
  std::string name = popText(dsOf(f));
  bool has;
  if (FindScope* fs = f.rp->findScope()) has = fs->FindWordByName(name) != nullptr;
  else has = f.task && f.task->dc && f.task->dc->dict()->HasName(name);
  dsOf(f).Push(Value::boolean(has));
}

void hReadIdentifier(RunFrame& f) {
  if (!f.rp->SourceParser) raise("readIdentifier: nil Parser");
  f.rp->SourceParser->PushNextAsIdentifier(dsOf(f));
}

void hValidatePlainIdent(RunFrame& f) {
  Value v = dsOf(f).Pop();
  if (!v.isString()) raiseLabelledMismatch("validatePlainIdent: expected String name, got %T", v);
  if (Status st = ValidatePlainIdentName(v.asString()); !st) raise(st.error());
  dsOf(f).Push(std::move(v));
}

void hCompoundStep(RunFrame& f) { handleCompound(f); }

// After a file or manifest compile the parser goes back to its own
// position (a failed compile showed the file's); the compile's error, already
// located in the file, is raised.
void compileFromPathWord(RunFrame& f, const Status& st) {
  if (f.rp && f.rp->SourceParser) f.rp->SourceParser->restoreOwnPosition();
  if (!st) raise(st.error());
}

// The words carry FileRead; the handlers check it again, since a reference
// compiled straight to a handler runs it without a look-up.
void hCompileFromFile(RunFrame& f) {
  checkMemberRestriction(SR::FileRead, &f);
  Value v = dsOf(f).Pop();
  if (!v.isString()) raiseLabelledMismatch("compileFromFile: expected String path, got %T", v);
  compileFromPathWord(f, compileBootstrapFile(f.task, f.rp, std::string(v.asString())));
}

void hCompileFromManifest(RunFrame& f) {
  checkMemberRestriction(SR::FileRead, &f);
  Value v = dsOf(f).Pop();
  if (!v.isString()) raiseLabelledMismatch("compileFromManifest: expected String path, got %T", v);
  compileFromPathWord(f, compileBootstrapManifestFile(f.task, f.rp, std::string(v.asString())));
}

void hSetCompileState(RunFrame& f) {
  if (!f.task) raise("bootstrapWexelSetCompileState: nil Task");
  bool compiling = popBool(dsOf(f));
  CompilerState* st = f.task->compilerState.get();
  if (!st) raise("bootstrapWexelSetCompileState: nil CompilerState");
  if (compiling) {
    panicIfLockedOrSealed(st->DC, "enter compile");
    st->compileState |= CompileBits::Compiling;
  } else {
    st->compileState &= ~CompileBits::Compiling;
  }
}

// ( list format -- text ): one list item for each verb of the format, none
// for %%. A list of another length, a format that ends in a % without its
// verb, or one with a verb the formatter does not know, fails before
// anything is popped, so no text stands in for a value missing or left
// over, for a verb cut off or for a value no verb says how to write.
void hFmt(RunFrame& f) {
  Stack<Value>& ds = dsOf(f);
  const Value fmtv = ds.Peek();
  checkString(fmtv);
  const Value lv = ds.At(1);
  const AnyList* l = lv.objectAs<AnyList>();
  if (!l) raiseTypeMismatch("*List", lv);
  // The count is of the items taken (an atomic list may change meanwhile).
  std::vector<Value> items;
  items.reserve(size_t(l->Len()));
  for (int64_t i = 0; i < l->Len(); ++i) items.push_back(l->AtAsAny(i));
  const std::optional<size_t> shape = formatValuesWanted(fmtv.asString());
  if (!shape) raise("fmt: the format ends in a % without its verb (%% is a percent sign)");
  if (const std::string_view verb = formatUnknownVerb(fmtv.asString()); !verb.empty())
    raisef("fmt: the format has the unknown verb %q", verb);
  const size_t wanted = *shape;
  const size_t given = items.size();
  if (wanted != given)
    raisef("fmt: the format wants %d %s, and %d %s given", wanted, wanted == 1 ? "value" : "values", given,
           given == 1 ? "was" : "were");
  ds.Drop();
  ds.Drop();
  std::vector<FmtArg> args;
  args.reserve(items.size());
  for (const Value& it : items) args.emplace_back(it);
  ds.Push(Value::string(formatMessageArgs(fmtv.asString(), args.data(), args.size())));
}

void hMintVar(RunFrame& f) {
  locateRefusalsOf(sourceOf(f), [&] { bootstrapMintVarWord(f); });
}
void hMintConst(RunFrame& f) {
  locateRefusalsOf(sourceOf(f), [&] { bootstrapMintConstWord(f); });
}
void hMintDefer(RunFrame& f) {
  locateRefusalsOf(sourceOf(f), [&] { bootstrapMintDeferWord(f); });
}
void hForgetMark(RunFrame& f) {
  locateRefusalsOf(sourceOf(f), [&] { bootstrapDispatchForgetMark(f); });
}

const Handler kHandlers[kNumRuntimeDispatch] = {
    hFind,             // 0
    hGetNextToken,     // 1
    hDispatchSessionToken,  // 2
    hReplError,        // 3
    hWarmReset,        // 4
    hCheckResetByeReq, // 5
    hColon,            // 6
    hSemicolon,        // 7
    hSubwordOpen,      // 8
    hSubwordClose,     // 9
    hFind,             // 10
    hCurrentDictHasWord,  // 11
    hReplError,        // 12
    hGetNextToken,     // 13
    hReadIdentifier,   // 14
    hValidatePlainIdent,  // 15
    hCompoundStep,     // 16
    hCompileFromFile,  // 17
    hCompileFromManifest,  // 18
    hSetCompileState,  // 19
    hFmt,              // 20
    hMintVar,          // 21
    hMintConst,        // 22
    hMintDefer,        // 23
    hForgetMark,       // 24
};

Word* addWord(DictionaryContext* dc, Word* w) {
  dc->dict()->Add(w);
  return w;
}

Word* registerBootstrapTransitionWord(DictionaryContext* dc, std::string_view name, int64_t id, uint32_t flags) {
  Word* w = NewWord(name, flags);
  w->opCode = OpTransition;
  w->subCode = id;
  return addWord(dc, w);
}

Word* registerBootDeferWord(DictionaryContext* dc, std::string_view name, uint32_t flags, int64_t slot) {
  Word* w = NewWord(name, flags);
  w->opCode = OpBootstrapDefer;
  w->dtIdx = slot;
  return addWord(dc, w);
}

Word* registerDeferWord(DictionaryContext* dc, std::string_view name, uint32_t flags, Word* target) {
  if (!target) raise("registerDeferWord: nil initTarget");
  int64_t slot = dc->dt()->Append(Value::integer(MakeXT(dc->moduleId(), target->ordIdx)));
  Word* w = NewWord(name, flags);
  w->opCode = OpBootstrapDefer;
  w->dtIdx = slot;
  return addWord(dc, w);
}

// The word, now carrying the restriction bits `bits` as well.
Word* requiring(uint32_t bits, Word* w) {
  w->srFlags |= bits;
  return w;
}

Word* registerSlotWord(DictionaryContext* dc, std::string_view name, int64_t slot) {
  Word* w = NewWord(name, WordFlags::Axiom | WordFlags::RequiresStackContext);
  w->opCode = OpBootstrapDoVar;
  w->dtIdx = slot;
  return addWord(dc, w);
}

}  // namespace

void runRuntimeDispatch(int64_t id, RunFrame& frame) {
  if (id < 0 || id >= kNumRuntimeDispatch) raisef("runRuntimeDispatch: invalid id %d", id);
  Handler h = kHandlers[id];
  if (!h) raisef("runRuntimeDispatch: unset handler for id %d", id);
  h(frame);
}

void registerBootstrapWords(DictionaryContext* dc) {
  // Flags, Axiom in all: the handlers behind the deferred words and the
  // minting words are hidden and compiler-only; the boot words, `:` and
  // `(forget:)` are hidden; `;`, `:s` and `;s` are also immediate and
  // compile-only; the rest are plain.
  constexpr uint32_t kInternal = WordFlags::Axiom | WordFlags::CompilerOnly | WordFlags::Hidden;
  constexpr uint32_t kEnder = WordFlags::Axiom | WordFlags::Immediate | WordFlags::CompileOnly | WordFlags::Hidden;
  constexpr uint32_t kHidden = WordFlags::Axiom | WordFlags::Hidden;
  constexpr uint32_t kVisible = WordFlags::Axiom;
  Word* colon = registerBootstrapTransitionWord(dc, "_boot_colon", 6, kInternal);
  registerBootDeferWord(dc, "ColdBoot", kHidden, kColdBootSlot);
  registerBootDeferWord(dc, "WarmBoot", kHidden, kWarmBootSlot);
  registerDeferWord(dc, ":", kHidden, colon);
  registerDeferWord(dc, ";", kEnder, registerBootstrapTransitionWord(dc, "_boot_semicolon", 7, kInternal));
  registerDeferWord(dc, ":s", kEnder, registerBootstrapTransitionWord(dc, "_boot_s_open", 8, kInternal));
  registerDeferWord(dc, ";s", kEnder, registerBootstrapTransitionWord(dc, "_boot_s_close", 9, kInternal));
  registerDeferWord(dc, "find?", kVisible, registerBootstrapTransitionWord(dc, "_boot_find", 10, kInternal));
  registerDeferWord(dc, "currentDictHasWord", kVisible,
                    registerBootstrapTransitionWord(dc, "_boot_currentDictHasWord", 11, kInternal));
  registerDeferWord(dc, "getNextToken", kVisible,
                    registerBootstrapTransitionWord(dc, "_boot_getNextToken", 13, kInternal));
  registerDeferWord(dc, "replError", kVisible,
                    registerBootstrapTransitionWord(dc, "_boot_replError", 12, kInternal));
  registerBootstrapTransitionWord(dc, "readIdentifier", 14, kVisible);
  registerBootstrapTransitionWord(dc, "validatePlainIdent", 15, kVisible);
  registerBootstrapTransitionWord(dc, "mintVarWord", 21, kInternal);
  registerBootstrapTransitionWord(dc, "mintConstWord", 22, kInternal);
  registerBootstrapTransitionWord(dc, "mintDeferWord", 23, kInternal);
  // The file compiles read any file a path names (a failed compile shows
  // its first line), so they carry FileRead like every file reader.
  requiring(SR::FileRead,
            registerDeferWord(dc, "compileFromFile", kVisible,
                              requiring(SR::FileRead, registerBootstrapTransitionWord(dc, "_boot_compileFromFile",
                                                                                      17, kInternal))));
  requiring(SR::FileRead,
            registerDeferWord(dc, "compileFromManifest", kVisible,
                              requiring(SR::FileRead, registerBootstrapTransitionWord(
                                                          dc, "_boot_compileFromManifest", 18, kInternal))));
  registerBootstrapTransitionWord(dc, "_boot_setCompileState", 19, kInternal);
  registerBootstrapTransitionWord(dc, "fmt", 20, kVisible);
  registerBootstrapTransitionWord(dc, "(forget:)", 24, kHidden);
  registerSlotWord(dc, "coldBootTarget", kColdBootSlot);
  registerSlotWord(dc, "warmBootTarget", kWarmBootSlot);
  registerSlotWord(dc, "byeReq", kByeReqSlot);
}

// ---- opcode bodies (listed in opcodes.def)

// OpTransition: the handler named by the sub-code register.
void opTransition(Activation& a) { runRuntimeDispatch(a.frame.subCode, a.frame); }

// OpBootstrapDoVar ( index -- ) pushes a writable reference to that slot of the
// core data table on the selected stack.
void opBootstrapDoVar(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  int64_t idx = popInt(a.rp->DataStack);
  DictionaryContext* core = Modules::Get().DCForModule(a.task, 1);
  (void)core->dt()->Read(idx);  // bounds check now, not at first use
  cs.Push(Value::object(makeRef<DTSlotRef>(Ref<DataTable>(core->dt()), idx, false)));
  a.cs = nullptr;
}

}  // namespace wexel
