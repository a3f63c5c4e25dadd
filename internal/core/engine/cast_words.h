// Cast words: sixteen words that probe the kind of the value on top of the
// data stack or convert it to another primitive kind, run by one family
// opcode with the sub-code selecting the rule. They never raise on a value
// they do not like (they answer false); the only failure is an empty stack.
//
//   probes       ( value -- flag )                 Null? .. String?
//   conversions  ( value -- converted true | false ) >Bool? .. >>String?
#pragma once

#include <cstdint>
#include <optional>

#include "internal/core/value/value.h"

namespace wexel {

// Number of cast words (sub-codes 0 .. kCastWordCount-1).
constexpr int64_t kCastWordCount = 16;

// The word name at a sub-code; null outside 0..15.
const char* castWordName(int64_t sub) noexcept;

// The rule of one sub-code applied to a value, without touching any stack:
// a probe gives a Bool; a conversion gives the converted value, or nothing
// when the value does not convert. Sub-codes outside 0..15 give nothing.
std::optional<Value> applyCastRule(int64_t sub, const Value& v);

// Fills the cast family's table (OpCast) of the core's hooks with the
// sixteen handlers.
struct OpFamilyTables;
void fillCastOps(OpFamilyTables& t);

}  // namespace wexel
