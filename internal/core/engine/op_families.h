// Op-family handler tables: the maths, date-time, string, pipe, cast, vector,
// matrix and set words run one family opcode with a fixed sub-code, and the
// opcode calls the table entry at that sub-code.
//
// The tables are a part of the core's hooks (CoreHooks::families,
// core_hooks.h): the embedding start-up has each subsystem fill its own
// family (fillMathOps, fillCastOps, fillStringOps, …) before the record is
// installed, before any run. An empty entry makes its word fail with "not
// implemented: <word>" (the sub-op word's name). Table handlers receive the
// data stack and the running task; the single handlers (vec::scale,
// mat::scale, mat::identity) receive the data stack only. Handlers pop their
// own operands (top first), push their results and raise their failures.
#pragma once

#include <cstdint>

#include "internal/core/engine/op_family_tables.h"

namespace wexel {

// The maths family: the C library's functions, sin .. trunc.
void fillMathOps(OpFamilyTables& t);

// The installed maths entry (null when empty or out of range).
MathMonadicFn mathMonadicFn(int64_t sub) noexcept;


}  // namespace wexel
