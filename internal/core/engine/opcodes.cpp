/*
 * Expands opcodes.def into the row table and keeps a separate name array indexed by opcode number.
 * Start-up fills the array from the rows; lookups then read it without a lock.
 */
#include "internal/core/engine/opcodes.h"

#include <mutex>

#include "internal/core/value/word_bits.h"
#include "internal/core/value/fmt.h"

namespace wexel {

const OpCodeRow kOpCodeRows[kNumOpCodes] = {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) {num, #Name, word, flags, sr, OpBody::body, effect},
#include "internal/core/engine/opcodes.def"
#undef OPCODE
};

namespace {
// Written once during start-up, before any run reads it.
std::string gOpNames[kNumOpCodes];
std::once_flag gNamesOnce;
}  // namespace

void registerOpCode(int64_t op, std::string_view name) {
  if (op < 0 || op > kMaxOpCode) raisef("registerOpCode: opcode %d out of range 0..%d", op, kMaxOpCode);
  std::string& slot = gOpNames[op];
  // An empty string marks a free slot, so registering an empty name leaves the slot free.
  if (!slot.empty())
    raisef("registerOpCode: duplicate registration for opcode %d (%q, already %q)", op, name, slot);
  slot = std::string(name);
}

void registerAllOpCodeNames() {
  std::call_once(gNamesOnce, [] {
    // A slot filled earlier keeps its name; without the empty check it would raise as a duplicate.
    for (const OpCodeRow& r : kOpCodeRows)
      if (gOpNames[r.code].empty()) registerOpCode(r.code, r.name);
  });
}

std::string OpCodeName(int64_t op) {
  if (op >= 0 && op < kNumOpCodes && !gOpNames[op].empty()) return gOpNames[op];
  // Both numbers lie just past the array, so they are named here; -1 gives "OpCode(-1)".
  if (op == OpKeepRights) return "_keepRights";
  if (op == OpEndKeptRights) return "_endKeptRights";
  return format("OpCode(%d)", op);
}

}  // namespace wexel
