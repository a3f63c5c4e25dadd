// The bodies of the structure, compile-time, service and op-family opcodes
// that the inner interpreter does not run inline: foreach iterators and
// switch targets on the innermost colon frame, code-table building and word
// flags, the control-block checks of the compiler words, context marks,
// ranges, errors, r>s, delays, the environment opcodes and the op-family
// dispatch (op_families.h).
#pragma once

namespace wexel {


}  // namespace wexel
