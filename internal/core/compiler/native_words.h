// The words the outer interpreter meets in every definition, run without
// the inner interpreter: `:` and `;`, and the control words of the built-in
// text (`if`, `nif`, `else`, `then`, `begin`, `while`, `repeat`, `until`,
// `again`, `foreach`, `/foreach`, `i`, `j`, `k`).
//
// Run as words, each costs a run of the inner interpreter, and each control
// word several colon calls besides (its body checks the open blocks, pushes
// or drops block tokens, emits a branch and keeps its marks on the data
// stack). Here the same steps are taken directly, leaving the same word,
// cells, marks and blocks behind.
//
// Only the success path is native: a word is taken here only when nothing
// it does can fail (the blocks it checks are open, its marks are Ints inside
// the code table, the definition's name is a plain name not yet defined,
// every stack and table has room, the context is open, no break is
// pending). Otherwise the word runs as before, so every refusal keeps its
// message, its fault report and its rollback.
#pragma once

#include <cstdint>

#include "internal/core/value/run_fwd.h"

namespace wexel {

class DictionaryContext;
class Word;

// Records the words of `global` found so far (again after each built-in
// text is compiled into it). Words not found, or not as expected, are left
// to run as words.
void bindNativeWords(DictionaryContext* global);

// True when `w` is a bound word and its step was taken here; false leaves
// the word to run as usual (nothing has changed then). For a word the outer
// interpreter would run in a nested run, after its interpret checks.
bool runWordNatively(Task* task, RunProvider* rp, Word* w);

// Switches the native steps on or off (on by default); the tests compare
// both ways.
void setNativeWords(bool on) noexcept;
// The native steps taken on this thread so far.
uint64_t nativeWordSteps() noexcept;

}  // namespace wexel
