// The class-only `Math` type with its constants, and the start-up
// registration of the numeric types in their fixed order.
//
// The maths words themselves (sin .. trunc, OpMathMonadic) run from the
// op-family table filled with the C library's functions; `mathMonadic`
// exposes the same functions by sub-code for host callers.
#pragma once

#include <cstdint>

namespace wexel {

// The function of sub-code `sub` (0..21) applied to x. Raises for a sub-code
// outside the table.
double mathMonadic(int64_t sub, double x);

// Registers `Math`.
void registerMathType();

// Registers `Math`, `Noise` and `Rand`, in that order.
void registerMathsTypes();

}  // namespace wexel
