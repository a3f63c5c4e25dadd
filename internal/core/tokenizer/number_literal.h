// Number literals: the test that sends a word to the number reader instead
// of the name classifier, and the reader itself. The cast words call the
// same reader on arbitrary text, so it never assumes tokenizer input.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/tokenizer/token.h"
#include "internal/core/value/error.h"
#include "internal/core/value/value.h"

namespace wexel {

// A word is a number when it starts with a decimal digit (any rune of
// category Nd), with '-' and a digit, with "-." and a digit, or with '.'
// and a digit. "+5", "-x" and "-" are names.
bool looksLikeNumberStart(std::string_view word) noexcept;

struct NumberLiteral {
  TokenType type = 0;  // TokenInt|TokenLiteral, TokenUint|..., TokenFloat|...
  Value value;
};

// Int, Uint or Float literal from its whole text, or one of "invalid number
// %q", "invalid float %q", "Uint cannot be negative: %q", "invalid int %q".
// A float beyond the Float range is refused; an underflow rounds (to zero
// or a subnormal) and is accepted.
Result<NumberLiteral> parseNumberLiteral(std::string_view text);

// The unsigned reader behind Int and Uint literals without a sign: every
// underscore removed, then 0x/0X, 0b/0B or 0o selects the base, else 10.
Result<uint64_t> parseIntegralLiteral(std::string_view text);

}  // namespace wexel
