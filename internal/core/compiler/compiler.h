// The colon compiler: starting, filling and ending colon definitions, the
// emitters that write the code cells of literals, word references, calls,
// self-calls and emitted words, subwords (named inner entries declared
// ahead of a definition's main body), language-defined methods
// (`Type#method` definitions), and the compile-time opcode bodies.
//
// Cell formats written here (opcodes named as in opcodes.def):
//   literal null            DoLitNull
//   other literal           DoLit d                (d: index in the data table)
//   literal in emit mode    the literal cells, then CompileLit
//   compound path literal   DoLit d HandleCompound (d holds the frozen path String)
//   word reference          [DoCSSelect s] [DoSubCode c] [CtImmDs d] then the opcode,
//                           or Nest m e
//   colon call              Nest m e               (m 0 for the compiling module)
//   emitted word            DoEmit xt
//   end of definition       [ODrop] Unnest         (ODrop for a method body only)
//   subword call            BrSub o                (o relative to the operand)
//
// Emitters return errors for what the source got wrong and raise for what
// the context refuses (sealed or locked, full tables). Everything here runs
// on the compiling task's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/core/engine/code_data_table.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/value/error.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class Parser;
struct RunFrame;
class Type;
class MethodMetadata;
struct TypeObjPair;
class DictionaryContext;
class CodeTable;

// ---------------------------------------------------------------- definitions

// Opens a colon definition named `name`: the new word (flags Colon, entry at
// the current end of code) becomes the building word and
// CompileBits::Compiling and CompileBits::Defining are set. Raises "bootstrapCreate(%q): already compiling", "bootstrapCreate
// (%q): name already exists", the word's name check and the context's
// "enter compile" refusal.
//
// `keptRestrict` is what the defining task is refused (its mask as it
// defines the word, 0 for none): a word that keeps refusals starts with the
// prologue that makes every call of it run under them as well as under its
// caller's (OpKeepRights, engine/opcodes.h), so code never runs with more
// rights than the task that defined it had.
Word* bootstrapCreate(CompilerState* st, std::string_view name, uint32_t keptRestrict);
// Appends, at the entry `w` is being given (the code table's end), the
// prologue that keeps `keptRestrict` (nothing for 0) and records it in `w`.
void appendKeptRightsPrologue(CodeTable* ct, Word* w, uint32_t keptRestrict);
// Where a colon word's own cells begin: after its prologue when it has one.
int64_t colonBodyStart(const Word* w) noexcept;

// The body of `:`: reads the definition name from the parser (a method
// header `Type#method` / `Type##method` defines a method of a local type),
// opens the definition, moves the parser's last comment into the word's doc
// and pushes the colon block on the temp stack. Returns the errors of the
// header (": while already compiling", ": expected definition name, got
// %v", ": expected String name, got %T", method header errors); raises
// bootstrapCreate's failures.
//
// A building word left behind by a definition that an error ended
// (CompileBits::Compiling clear, word still on the building stack) is
// discarded first, so a failed definition never blocks the next one.
Status bootstrapColonStart(Parser* p, Task* task, RunProvider* rp);

// Ends the definition (the end step of `;`): clears CompileBits::Defining,
// emits OpODrop (method bodies only) and OpUnnest, empties the subword
// state, adds the word to the dictionary (a method body is attached to its
// type instead), clears CompileBits::Compiling. Raises
// "bootstrapFinalizeColonWord: not in compile state" and the attachment's
// error; a failed attachment still ends the definition.
void bootstrapFinalizeColonWord(CompilerState* st);

// The compile-time punctuation ";", ":s" and ";s". Errors: "; outside colon
// definition", the quoted unclosed-blocks message, the subword messages,
// "unhandled compile immediate %q" and "%q outside colon definition".
Status runCompileImmediate(Task* task, RunProvider* rp, std::string_view tokenText, CompilerState* st);

// Ends an open or half-open definition after an error: discards the building
// word, clears CompileBits::Compiling, Defining and Emitting and removes the definition's control
// blocks from the temp stack (the run environment may be null). Meant for
// the paths that report an error and go on (prompt errors, warm reset).
void abandonColonDefinition(Task* task, RunProvider* rp);

// ---------------------------------------------------------------- emitters

// Index of the first cell written. Null emits 78, any other value 79 d.
int64_t bootstrapEmitLiteral(CompilerState* st, const Value& v);
// The literal's cells and 72: running the code compiles the value.
void emitBracketLiteral(CompilerState* st, const Value& v);
// 79 d 122 for a frozen compound path. Raises "bootstrapEmitCompoundLiteral:
// want path String, got %T" for anything but a non-empty String.
int64_t bootstrapEmitCompoundLiteral(CompilerState* st, const Value& path);
// The normal compile path of a found word (prefixes, then the opcode or a
// call); the first selector, when given, picks the stack of a
// RequiresStackContext word (0, the data stack, otherwise). ORs the word's
// security bits into the building word.
Status bootstrapEmitWordReference(CompilerState* st, Word* w, std::span<const int64_t> selectors = {});
// 80 m e; its first index.
int64_t bootstrapEmitColonCall(CompilerState* st, const Word* w);
// 160 xt: running it compiles a reference to the word. Emit mode.
Status emitDoEmitWord(CompilerState* st, Word* w);
// The colon call of the building word.
Status bootstrapEmitRecurse(CompilerState* st);
int64_t bootstrapEmitDoCSSelectPrefix(CompilerState* st, int64_t selector);  // 137 s
int64_t bootstrapEmitSubCodePrefix(CompilerState* st, int64_t subCode);      // 140 c
int64_t bootstrapEmitDtIdxPrefix(CompilerState* st, int64_t dtIdx);          // 116 d
// The module cell of a call: 0 for the compiling module, else the id.
int64_t bootstrapEmitCompileModuleOperand(CompilerState* st, int64_t moduleId);

// The body of `literal,` ( value -- ): the compact cells that push the
// value, into the definition being compiled or, when not compiling, straight
// onto the code table of `dc` (the task's context). Raises "Invalid literal,
// type: %T" for values that have no literal form.
void compileEmitLiteralCells(Task* task, CompilerState* st, DictionaryContext* dc, const Value& v);
// Appends one cell for the task (the `,` opcode): the task's context must be
// open, then emitCT. Raises "compileAppend: nil CompilerState".
int64_t compileAppend(Task* task, CompilerState* st, int64_t cell);

// ---------------------------------------------------------------- subwords

// `:s name`: opens a subword of the building word (the skip branch over all
// subword bodies is compiled before the first one).
Status bootstrapSubwordStart(Parser* p, Task* task, RunProvider* rp);
// `;s`: closes it with retsub.
Status bootstrapSubwordEnd(Task* task, RunProvider* rp);
// Offers a name to the building word's subwords: false when none has it;
// otherwise true, with `result` the outcome of compiling the call.
bool tryCompileSubwordRef(CompilerState* st, std::string_view name, Status& result);
// 89 o, branching to `entry`; the first index.
int64_t bootstrapEmitBrSub(CompilerState* st, int64_t entry);

// ---------------------------------------------------------------- data-table slots

// A place in a data table: what variable words push. Reads see the slot's
// current value; a slot cut away by a rollback gives a bounds fault.
class DTSlotRef final : public Object, public ValueRef {
 public:
  static constexpr const char* kHostName = "DTSlotRef";
  static inline Type* languageType = nullptr;  // set by registerDTSlotRefType

  DTSlotRef(Ref<DataTable> dt, int64_t dtIdx, bool readonly)
      : Object(classIdOf<DTSlotRef>(), kCapTyped | kCapValueRef),
        dt(std::move(dt)),
        dtIdx(dtIdx),
        readonly(readonly),
        removals_(this->dt->removalsOf(dtIdx)),
        seenTruncations_(this->dt->truncations()) {}
  Type* WexelType() const override { return languageType; }
  ValueRef* asValueRef() noexcept override { return this; }

  Value Fetch() override;
  // Raises "DTRef: store not allowed" for a read-only reference.
  void Store(const Value& v, const RunFrame* setter) override;

  const Ref<DataTable> dt;
  const int64_t dtIdx;
  const bool readonly;

 private:
  // Raises "DTRef: data slot %d was forgotten" once a forget or rollback has
  // removed the slot since this reference was made.
  void checkNotForgotten();

  const uint32_t removals_;
  std::atomic<uint64_t> seenTruncations_;
};
// Registers the language type "DTSlotRef" (zero value null, every value
// passes its check) on the global registrar.
void registerDTSlotRefType();

// `allotDtSlotToWord` ( value -- ): a new data cell of the compiling context
// holds the value and becomes the building word's slot.
void runAllotDtSlotToWord(Task* task, RunProvider* rp);
// `_DTRef` ( index -- ref ) and `_DTConst` ( index -- value ) on the
// executing context's data table.
void runDTRef(DictionaryContext* execDC, RunProvider* rp);
void runDTConst(DictionaryContext* execDC, RunProvider* rp);

// ---------------------------------------------------------------- methods

struct WexelMethodHeader {
  std::string typeName;
  std::string methodName;
  bool isClass = false;
  bool isMethod = false;  // false: a plain name, the rest is empty
};
// "invalid Wexel method name %q: want Type#method", "...: want
// Type##method", "...: extra #".
Result<WexelMethodHeader> parseWexelMethodHeader(std::string_view name);
// Checks made before a method definition starts; may write the "hides
// inherited member" warning on the environment's standard error.
Status prepareWexelMethodTearOff(CompilerState* st, RunProvider* rp, std::string_view defName,
                                 std::string_view typeName, std::string_view methodName, bool isClass);
// Attaches a finished method body to its type; raises what refuses it.
void bootstrapFinalizeWexelMethodTearOff(CompilerState* st, Word* w);
// A language-defined method record added to the type. Its call pushes the
// receiver on the O stack and nests into the body (inside a run through the
// frame's Interrupt, from host code by a nested run). Raises the type's
// collision failures.
MethodMetadata* registerWexelMethodMeta(Type* t, std::string_view methodName, int64_t moduleId, int64_t colonCode,
                                        std::string doc, uint32_t restrict, bool isClass);
// A language-defined method's call (the core's hook
// ValueHooks::wexelMethodRun): the receiver goes on the object stack and the
// body runs next in the running activation, or to completion in a nested run
// outside one.
void runWexelMethod(const MethodMetadata& mm, RunFrame* f, const TypeObjPair& pair);
// Attaches an existing colon word as an instance method. Raises.
MethodMetadata* RegisterWexelMethodFromWord(Type* t, Word* w);
// The text after the last '#' of the word's name (all of it without one).
std::string exposedMethodNameFromWord(const Word* w);

// ---------------------------------------------------------------- start-up

// Compiles a reference to `w` into the definition being built. Returns
// "CompileWord: nil argument" for a null word, frame or task, and "CompileWord:
// not in compile state" when the task is not compiling.
Status CompileWord(Word* w, RunFrame* frame);

// Installs the opcode bodies of the compiler ring (compile_op_bodies.def).
// Idempotent.
void installCompilerOpHandlers();

}  // namespace wexel
