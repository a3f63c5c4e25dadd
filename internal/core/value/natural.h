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

// Natural text of a date-time, read in its own zone: the time of day alone
// on 1 January of year 1 ("09.30.05.250"), else the ISO date and time
// without a zone ("2024-03-05T14:07:09.12").
std::string dateTimeToString(const DateTimeRec& d);

}  // namespace wexel
