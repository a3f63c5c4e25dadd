// Field values of the field dialog, the same in both programs: the text a
// default is shown with and the reading of what the user typed back into a
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/value/value.h"

namespace wexel::host {

// The shortest text that reads back as the same float, in general
// notation, with ".0" added when it has no ".", "e" or "E".
std::string formatFloatDefault(double v);
// A String as it is, an Int in decimal, a Float as above.
std::string formatDefault(const std::string& name, int64_t kind, const Value& def);
// Trimmed, an optional sign and decimal digits, in range.
std::optional<int64_t> parseIntField(std::string_view text);
// Trimmed decimal notation (sign, fraction, exponent), in range.
std::optional<double> parseFloatField(std::string_view text);

}  // namespace wexel::host
