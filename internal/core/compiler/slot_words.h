// Slot words: `var:`, `const:` and `defer:` words, each owning one cell of
// its module's data table. A var word pushes a writable reference to its
// cell, a const word the value in it, a defer word runs the word whose XT
// the cell holds (0 until bound).
//
// Slot words are made only while interpreting; the word and its cell belong
// to the context the task compiles into. Runs on the compiling task's thread.
#pragma once

#include <cstdint>

#include "internal/core/value/run_fwd.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

class Word;
struct RunFrame;

enum class SlotWordKind : int64_t { Var = 0, Const = 1, Defer = 2 };

// Flags of the three kinds: Defined|Colon, and Defer for defer words.
constexpr uint32_t kVarWordFlags = WordFlags::DefinedWord;
constexpr uint32_t kConstWordFlags = WordFlags::DefinedWord;
constexpr uint32_t kDeferWordFlags = WordFlags::DefinedWord | WordFlags::Defer;

// Pops the name (and, for var and const, the initial value below it) from
// the data stack and adds the slot word to the compile-target context. The
// label ("var:", "const:", "defer:", "mintSlotWord" for any other kind)
// starts every message. Raises "%s: nil Task", "%s: only valid in the
// interpreter (not while compiling)", "%s: nil RunProvider", "%s: missing
// name", "%s: name is %T, want String", the identifier check, "%s: missing
// init value", "%s: bad mint kind", "instanceHostDC: nil compile-target DC",
// the context's "mint slot word" refusal, the tables' overflow and
// "Dictionary item already exists for name: %s". The cell and the code are
// appended before the name is checked against the dictionary, so a refused
// name leaves them behind for a later rollback to reclaim.
Word* mintSlotWordFromStacks(Task* task, RunProvider* rp, SlotWordKind kind);

// Transition handlers 21, 22 and 23.
void bootstrapMintVarWord(RunFrame& f);
void bootstrapMintConstWord(RunFrame& f);
void bootstrapMintDeferWord(RunFrame& f);


}  // namespace wexel
