// Truthiness and natural text of values.
#pragma once

#include <string>

#include "internal/core/value/value.h"

namespace wexel {

// The truth of a value; raises "value is not Truthy: %T" for null, DateTime
// and objects.
bool AnyToTruthy(const Value& v);

// The text printing words show. Never raises for scalars; may run host code
// of a NaturalStringer object.
std::string formatNaturalString(const Value& v);
void appendNaturalString(std::string& out, const Value& v);

// Shortest round-trip text of a float, always marked as a float: "1.0",
// "1e+06", "-0.0", "+Inf", "NaN".
std::string formatNaturalFloat(double f);

// Natural text of a date-time (owned by the date layer).
std::string dateTimeToString(const DateTimeRec& d);

}  // namespace wexel
