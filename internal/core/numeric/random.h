// The process-wide pseudo-random source and the class-only `Rand` type.
//
// One source serves the whole process: it is seeded from the operating
// system when first used, scripts can neither set nor read its seed, and
// every draw takes a lock, so tasks on several threads may share it.
#pragma once

#include <cstdint>

#include "internal/core/value/run_fwd.h"

namespace wexel {

struct TypeObjPair;

// A non-negative 63-bit integer.
int64_t randInt63();
// Uniform in [0, n). Raises for n <= 0 (no such range exists).
int64_t randIntN(int64_t n);
// Uniform in [0.0, 1.0); never 1.0.
double randFloat();
// Standard normal (mean 0, standard deviation 1).
double randNormFloat();

// The class methods of `Rand`: ( n -- i ), ( -- f ), ( -- f ). Raise.
void nativeRandInt(RunFrame* f, const TypeObjPair& p);
void nativeRandFloat(RunFrame* f, const TypeObjPair& p);
void nativeRandNormFloat(RunFrame* f, const TypeObjPair& p);

// Registers `Rand` (class methods `int`, `float`, `normFloat`).
void registerRandType();

}  // namespace wexel
