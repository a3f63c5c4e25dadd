// The language's arithmetic: bit, boolean, comparison, arithmetic and
// integral operations (OpBitAnd through OpModRem) over the data stack. Int
// and Uint never mix (except as bit patterns in bit operations); either
// mixes with Float. All integer arithmetic wraps around in 64 bits without undefined
// behaviour. The interpreter inlines the common Int/Int and Float/Float
// cases and calls these for everything else.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

// Runs one of the opcodes OpBitAnd..OpModRem on the data stack. Raises on failure.
void execNumericOp(Stack<Value>& ds, int64_t op);

// Individual families (the dispatcher above calls these).
void opArith(Stack<Value>& ds, int64_t op);            // + - * /
void opMonadicNumeric(Stack<Value>& ds, int64_t op);   // abs neg
void opEquate(Stack<Value>& ds, int64_t op);           // == <>
void opOrder(Stack<Value>& ds, int64_t op);            // < <= > >=
void opCompare(Stack<Value>& ds);                      // compare
void opZeroCompare(Stack<Value>& ds, int64_t op);      // ==0 <>0 <0 <=0 >0 >=0
void opBoolDyadic(Stack<Value>& ds, int64_t op);       // && ||
void opBoolNot(Stack<Value>& ds);                      // not
void opBitDyadic(Stack<Value>& ds, int64_t op);        // & | xor bitset bitclear bittoggle
void opBitNot(Stack<Value>& ds);                       // bitnot
void opShiftRotate(Stack<Value>& ds, int64_t op);      // << >> rotl rotr
void opRemainder(Stack<Value>& ds, int64_t op);        // % modrem

// Wrap-around helpers shared with the interpreter's fast paths.
inline int64_t wrapAdd(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrapNeg(int64_t a) noexcept { return int64_t(0 - uint64_t(a)); }

}  // namespace wexel
