// The language side of date-times and intervals: the `Interval` and
// `DateTime` types with their members, and the `dt::` words (one op family,
// sub-codes 0..12).
#pragma once

namespace wexel {

// Register "Interval" (members, check-coerce, zero 0) and "DateTime" (members,
// check-coerce, zero instant); each raises on failure.
void createRegisterIntervalType();
void createRegisterDateTimeType();
// Built-in registration row: Interval first, then DateTime.
void registerDateTimeTypes();

// Fills the dt:: handler table of the core's hooks.
struct OpFamilyTables;
void fillDtDyadicOps(OpFamilyTables& t);

}  // namespace wexel
