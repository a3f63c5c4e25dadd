// Field values of the field dialog, the same in both programs: the text a
// default is shown with, the reading of what the user typed back into a
// value, and the harvest of a whole dialog's rows into its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/value.h"
#include "wexelhost/dialog_protocol.h"

namespace wexel::host {

// Whether a Float field also reads the words for infinity and not-a-number
// ("inf", "infinity" with an optional sign, "nan"; any case) besides
// decimal notation.
enum class FloatWords { Refused, Accepted };

// The shortest text that reads back as the same float, in general
// notation, with ".0" added when it has no ".", "e" or "E" (so the
// infinities and NaN show as "+Inf.0", "-Inf.0" and "NaN.0").
std::string formatFloatDefault(double v);
// What a row's text entry starts with: a String as it is, an Int in
// decimal, a Float as above; "" for a Bool (its control shows the state).
std::string formatFieldDefault(int64_t kind, const Value& def);
// Trimmed, an optional sign and decimal digits, in range.
std::optional<int64_t> parseIntField(std::string_view text);
// Trimmed decimal notation (sign, fraction, exponent), in range; with
// FloatWords::Accepted also the words above.
std::optional<double> parseFloatField(std::string_view text, FloatWords words = FloatWords::Refused);

// What the user left in one row of a field dialog: the text of its entry
// (String, Int and Float rows), or the state of its yes/no control (Bool
// rows).
struct FieldInput {
  std::string text;
  bool yes = false;
};

// The harvest of a field dialog: the result object, or the first failing
// row's message ("<name>: not an integer", "<name>: not a float") and its
// index (fields is null then).
struct FieldHarvest {
  Ref<DynamicObject> fields;
  std::string error;
  size_t failedRow = 0;
  bool ok() const noexcept { return error.empty(); }
};

// Reads the rows in order into a new object with one entry per field under
// its name: a String's text as typed (not trimmed), a Bool's state, an
// Int's or a Float's trimmed text read as above. The first row that does
// not read stops the harvest. A row without input reads as empty.
FieldHarvest harvestFields(const std::vector<FieldSpec>& specs, const std::vector<FieldInput>& inputs,
                           FloatWords words = FloatWords::Refused);

}  // namespace wexel::host
