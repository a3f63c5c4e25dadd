// Bootstrap transition words: engine operations reached from language code
// through OpTransition `_transition` with the handler id in the sub-code
// register, plus re-pointable defer words and the reserved slot words.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

class DictionaryContext;
class Word;
struct RunFrame;

constexpr int64_t kNumRuntimeDispatch = 25;

// The body of OpTransition. Raises "runRuntimeDispatch: invalid id %d".
void runRuntimeDispatch(int64_t id, RunFrame& frame);
// Adds the bootstrap words to the global dictionary, in their fixed order.
void registerBootstrapWords(DictionaryContext* dc);

}  // namespace wexel
