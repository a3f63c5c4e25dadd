// Runes refused anywhere in source text (invisible or direction-changing
// characters that can make code read differently from how it runs). One
// table shared by the tokenizer and the String class method.
#pragma once

#include <cstdint>

namespace wexel {

bool IsDangerousRune(int32_t r) noexcept;

}  // namespace wexel
