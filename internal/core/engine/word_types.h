// The language types of words, dictionaries, contexts, tables, context marks
// and security restrictions, the type words that push a `Type`, and
// CompileWord.
#pragma once

#include <cstdint>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class Type;

// Registration functions for the ordered list of built-in registrations,
// each on the global registrar:
//   WordFlags, Word, Dictionary, DictionaryContext (one after another);
void registerWordTypes();
//   CodeTable, DataTable, then ContextMark;
void registerCodeDataTableTypes();
//   SR.
void registerSRType();

// Compiles a reference to `w` into the definition being built. Returns
// "CompileWord: nil argument" for a null word, frame or task, and "CompileWord:
// not in compile state" when no compiler is installed or it is not compiling.
Status CompileWord(Word* w, RunFrame* frame);
// The compiler's word-reference emission (checks the compile state, ORs the
// word's security bits into the building word, emits the cells).
using WordReferenceEmitter = Status (*)(Word* w, RunFrame* frame);
void setWordReferenceEmitter(WordReferenceEmitter fn) noexcept;

// Type words: flags Axiom | Type, opcode OpPushType, srFlags = the type's restrict,
// sub-code (module id << 32) | (module id + typeIdx) with the receiving
// context's module id. Raise "NewTypeWord: nil type" / "NewTypeWord: empty
// type name".
Word* NewTypeWord(DictionaryContext* dc, Type* t);
// Builds the type word and adds it to the context's dictionary. Raises
// "addTypeDictionaryWord: nil dictionary context or dictionary".
Word* addTypeDictionaryWord(DictionaryContext* dc, Type* t);
// The type words of the context's own registrar catalog, in ordinal order.
// Raises "registerTypeWords: nil dictionary context or TypeRegistrar".
void registerTypeWords(DictionaryContext* dc);
// The Type a type word's sub-code names: the module part picks the context
// (the executing one when there is none), the rest the catalog ordinal.
// Null when the module, registrar or ordinal is missing.
Type* typeForTypeWordSubCode(int64_t subCode, DictionaryContext* execDC);

}  // namespace wexel
