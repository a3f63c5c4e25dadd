// The axiom word list: the 198 axiom words in opcode order, then the op
// families' sub-op words (maths, date-time, string, pipe, cast, vector,
// matrix, set): 298 words, made once. The global environment adds them as
// the first words of the core dictionary, so an axiom's ordinal is its
// opcode and the sub-op words take ordinals 198 to 297.
#pragma once

#include <cstddef>

#include <cstdint>
#include <vector>

namespace wexel {

class Word;

struct SubOpRow {
  const char* name;
  int64_t opcode;
  int64_t subCode;
};
// One row per sub-op word, from sub_ops.def, in registration order.
constexpr size_t kNumSubOps = 0
#define SUBOP(family, sub, word, fn) +1
#include "internal/core/engine/sub_ops.def"
#undef SUBOP
    ;
extern const SubOpRow kSubOpRows[kNumSubOps];

// Registers the opcode names and builds the list on the first call; later
// calls return the same list.
const std::vector<Word*>& registerAxioms();

}  // namespace wexel
