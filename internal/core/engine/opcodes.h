// Opcodes: the built-in operations, numbered from 0 in row order, generated
// from the one table in opcodes.def.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace wexel {

enum OpCode : int64_t {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) Op##Name = num,
#include "internal/core/engine/opcodes.def"
#undef OPCODE
};

// Each row's number, in row order: the count of opcodes comes from the rows,
// and every table built from them is indexed by the number.
inline constexpr int64_t kOpCodeNumbers[] = {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) num,
#include "internal/core/engine/opcodes.def"
#undef OPCODE
};
constexpr int64_t kNumOpCodes = int64_t(std::size(kOpCodeNumbers));
constexpr int64_t kMaxOpCode = kNumOpCodes - 1;

constexpr bool opCodesNumberedInOrder() {
  for (int64_t i = 0; i < kNumOpCodes; ++i)
    if (kOpCodeNumbers[i] != i) return false;
  return true;
}
static_assert(opCodesNumberedInOrder(), "opcodes.def numbers its rows 0, 1, 2, ... with no gap");

// Two cells past the table, which no word names and no reference compiles:
// the prologue of a colon word whose definer was refused rights, put at its
// entry by the compiler so every way into the word passes it (a compiled
// call, an execution token, a method's dispatch):
//
//   entry:     OpKeepRights mask
//   entry + 2: OpEndKeptRights
//   entry + 3: OpUnnest
//   entry + 4: the body
//
// OpKeepRights adds `mask` to the task's mask (enterKeptRights), pushes a
// frame that resumes at entry + 2 and runs the body in it; the body's
// return lands on OpEndKeptRights, which gives the caller's mask back, and
// the OpUnnest after it returns to the caller. A throw past the body or the
// end of the run gives the mask back too (endKeptRightsFrom, KeptRightsFloor).
// Words of a task refused nothing have no prologue, so their calls and
// returns are the plain ones. The loop reaches these cells through its
// out-of-range case, so the table's own cases are unchanged.
constexpr int64_t OpKeepRights = kNumOpCodes;
constexpr int64_t OpEndKeptRights = kNumOpCodes + 1;
constexpr int64_t kKeptRightsPrologueCells = 4;

// Where an opcode's body lives (see opcodes.def).
enum class OpBody : uint8_t { Inline, Body, Layer };

// One row of the table, as registration and tests read it.
struct OpCodeRow {
  int64_t code;
  const char* name;    // opcode name used in messages
  const char* word;    // axiom word
  uint32_t flags;      // registration flags, without Axiom
  uint32_t srFlags;    // security bits
  OpBody body;         // inline case, engine body or higher-ring body
  const char* effect;  // stack effect, "( before -- after )"
};
extern const OpCodeRow kOpCodeRows[kNumOpCodes];

// Stores an opcode's name; raises on a bad number or a second registration.
void registerOpCode(int64_t op, std::string_view name);
// Fills the name table from the opcode table (once; later calls do nothing).
void registerAllOpCodeNames();
// The registered name, or "OpCode(%d)".
std::string OpCodeName(int64_t op);

}  // namespace wexel
