// Texts the C library takes (paths, environment names, command lines, data
// source strings, URLs) end at their first NUL byte, so a String holding one
// would reach something other than what it says: "a.txt\0.png" would open
// a.txt. Wherever a String becomes such a text, it is refused instead.
#pragma once

#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

// Ok, or the error "<op> <text, quoted>: contains a NUL byte".
Status checkCText(std::string_view op, std::string_view text);

// The same as a raised failure, for the bindings.
void requireCText(std::string_view op, std::string_view text);

}  // namespace wexel
