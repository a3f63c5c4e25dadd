/*
 * Converts values between the primitive kinds and tests their kind. A table indexed by sub-code
 * pairs each word's name with a rule, a plain function from a value to an optional result. Strict
 * rules take numbers and Booleans only, while soft ones also read text through the number-literal
 * reader and refuse some values that the strict ones wrap. The stack handlers and applyCastRule
 * share these rules, so both give the same answers; only the handlers pop and push.
 */
#include "internal/core/engine/cast_words.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "internal/core/engine/op_families.h"
#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/stack.h"

namespace wexel {

namespace {

using Rule = std::optional<Value> (*)(const Value&);

// Decides what the handler pushes: Probe pushes the rule's answer alone, Convert pushes the result
// and then true, or just false.
enum class Runner { Probe, Convert };

struct CastRow {
  const char* name;
  Runner runner;
  Rule rule;
};

constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUintHalf = uint64_t(1) << 63;  // 2^63
// Powers of two are exact as doubles, whereas the largest Int would round up to 2^63, so the range
// checks compare strictly below these bounds.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

std::optional<Value> some(Value v) { return std::optional<Value>(std::move(v)); }
std::optional<Value> flag(bool b) { return some(Value::boolean(b)); }

// Truncated toward zero; NaN and anything outside the Int range give the
// most negative Int (the conversion never traps or invokes undefined
// behaviour on out-of-range floats).
int64_t floatToIntBits(double f) noexcept {
  double t = std::trunc(f);
  // NaN fails both comparisons and so reaches the fallback. -2^63 is itself a valid Int, hence >=
  // on the low side.
  if (t >= -kTwo63 && t < kTwo63) return int64_t(t);
  return kIntMin;
}

// Truncated toward zero for f >= 0; NaN, +Inf and values of 2^64 and above
// give 2^63. Callers refuse negative values first.
uint64_t nonNegativeFloatToUint(double f) noexcept {
  double t = std::trunc(f);
  if (t >= 0 && t < kTwo64) return uint64_t(t);
  return kUintHalf;
}

// The language's number-literal reader on arbitrary text: the literal's
// value (Int, Uint or Float), or nothing when the text is not one literal.
std::optional<Value> readLiteral(const Value& v) {
  if (!v.isString()) return std::nullopt;
  std::string_view s = v.asString();
  if (s.empty()) return std::nullopt;
  try {
    Result<NumberLiteral> r = parseNumberLiteral(s);
    if (!r.ok()) return std::nullopt;
    return r.value().value;
  } catch (const Fault&) {
    // The cast words answer false on text they cannot read, whatever the
    // reader's own way of refusing it.
    return std::nullopt;
  }
}

// ---- probes
std::optional<Value> isNull(const Value& v) { return flag(v.isNull()); }
std::optional<Value> isBool(const Value& v) { return flag(v.isBool()); }
std::optional<Value> isInt(const Value& v) { return flag(v.isInt()); }
std::optional<Value> isUint(const Value& v) { return flag(v.isUint()); }
std::optional<Value> isFloat(const Value& v) { return flag(v.isFloat()); }
std::optional<Value> isString(const Value& v) { return flag(v.isString()); }

// ---- strict conversions: numeric and Boolean kinds only
std::optional<Value> toBool(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return v;
    case Kind::Int: return flag(v.asInt() != 0);
    case Kind::Uint: return flag(v.asUint() != 0);
    case Kind::Float: return flag(v.asFloat() != 0.0);  // NaN true, -0.0 false
    default: return std::nullopt;
  }
}

std::optional<Value> toInt(const Value& v) {
  switch (v.kind()) {
    case Kind::Int: return v;
    // Keeps the 64 bits and reinterprets the sign: the Uint 2^64-1 becomes -1. softInt refuses
    // such values instead.
    case Kind::Uint: return some(Value::integer(int64_t(v.asUint())));
    case Kind::Float: return some(Value::integer(floatToIntBits(v.asFloat())));
    default: return std::nullopt;
  }
}

std::optional<Value> toUint(const Value& v) {
  switch (v.kind()) {
    case Kind::Uint: return v;
    case Kind::Int: return some(Value::uinteger(uint64_t(v.asInt())));
    // Goes through Int so that negative floats wrap: -1.5 truncates to -1 and gives 2^64-1.
    // Anything from 2^63 up falls back to the most negative Int, so 1e19 gives 2^63, where
    // softUint keeps 10^19.
    case Kind::Float: return some(Value::uinteger(uint64_t(floatToIntBits(v.asFloat()))));
    default: return std::nullopt;
  }
}

std::optional<Value> toFloat(const Value& v) {
  switch (v.kind()) {
    case Kind::Float: return v;
    // A double holds 53 significant bits, so larger integers may round: 2^53+1 becomes 2^53.
    case Kind::Int: return some(Value::floating(double(v.asInt())));
    case Kind::Uint: return some(Value::floating(double(v.asUint())));
    default: return std::nullopt;
  }
}

// ---- soft conversions: also read and write text
std::optional<Value> softNull(const Value& v) {
  // Only the exact text "null" converts; a value that is already Null gets no result.
  if (v.isString() && v.asString() == "null") return some(Value::null());
  return std::nullopt;
}

std::optional<Value> softBool(const Value& v) {
  if (v.isString()) {
    std::string_view s = v.asString();
    if (s == "true") return flag(true);
    if (s == "false") return flag(false);
    return std::nullopt;
  }
  return toBool(v);
}

std::optional<Value> softInt(const Value& v) {
  switch (v.kind()) {
    case Kind::Int: return v;
    case Kind::Uint:
      // From 2^63 up the value has no Int equal to it, so it is refused rather than wrapped.
      if (v.asUint() < kUintHalf) return some(Value::integer(int64_t(v.asUint())));
      return std::nullopt;
    case Kind::Float: return toInt(v);
    case Kind::String: {
      std::optional<Value> lit = readLiteral(v);
      // The literal must itself read as an Int; text that reads as a Uint or Float is refused, not
      // converted.
      if (lit && lit->isInt()) return lit;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<Value> softUint(const Value& v) {
  switch (v.kind()) {
    case Kind::Uint: return v;
    case Kind::Int:
      if (v.asInt() >= 0) return some(Value::uinteger(uint64_t(v.asInt())));
      return std::nullopt;
    case Kind::Float: {
      double f = v.asFloat();
      // The test comes before truncation, so -0.5 is refused although it would truncate to zero.
      // NaN is not below zero either, and ends up as 2^63.
      if (f < 0) return std::nullopt;  // -0.0 is not below zero: it gives 0u
      return some(Value::uinteger(nonNegativeFloatToUint(f)));
    }
    case Kind::String: {
      std::optional<Value> lit = readLiteral(v);
      if (!lit) return std::nullopt;
      if (lit->isUint()) return lit;
      if (lit->isInt() && lit->asInt() >= 0) return some(Value::uinteger(uint64_t(lit->asInt())));
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<Value> softFloat(const Value& v) {
  if (v.isString()) {
    std::optional<Value> lit = readLiteral(v);
    if (!lit) return std::nullopt;
    // Any literal kind is accepted here, since toFloat widens Int and Uint literals.
    return toFloat(*lit);
  }
  return toFloat(v);
}

std::optional<Value> softString(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float: return some(Value::string(formatNaturalString(v)));
    default: return std::nullopt;  // a String, a DateTime, any object
  }
}

// The position of a row is its sub-code, so reordering rows changes which rule a word runs. For
// example, sub-code 7 is >Int? and 12 is >>Int?.
constexpr CastRow kCastRows[kCastWordCount] = {
    {"Null?", Runner::Probe, isNull},          {"Bool?", Runner::Probe, isBool},
    {"Int?", Runner::Probe, isInt},            {"Uint?", Runner::Probe, isUint},
    {"Float?", Runner::Probe, isFloat},        {"String?", Runner::Probe, isString},
    {">Bool?", Runner::Convert, toBool},       {">Int?", Runner::Convert, toInt},
    {">Uint?", Runner::Convert, toUint},       {">Float?", Runner::Convert, toFloat},
    {">>Null?", Runner::Convert, softNull},    {">>Bool?", Runner::Convert, softBool},
    {">>Int?", Runner::Convert, softInt},      {">>Uint?", Runner::Convert, softUint},
    {">>Float?", Runner::Convert, softFloat},  {">>String?", Runner::Convert, softString},
};

// One handler per sub-code (the family table holds plain function pointers).
template <int64_t Sub>
void castHandler(Stack<Value>& ds, Task*) {
  const CastRow& row = kCastRows[Sub];
  if (ds.Len() == 0) raisef("%s: empty stack", row.name);
  // The value is consumed even when the conversion fails, leaving only false; a program that still
  // needs it must duplicate it first.
  Value v = ds.Pop();
  std::optional<Value> r = row.rule(v);
  if (row.runner == Runner::Probe) {
    // Dereferenced unchecked because the probe rules always return a flag. A rule that can return
    // nothing must be listed as Convert.
    ds.Push(std::move(*r));
    return;
  }
  if (r) {
    ds.Push(std::move(*r));
    ds.Push(Value::boolean(true));
  } else {
    ds.Push(Value::boolean(false));
  }
}

}  // namespace

const char* castWordName(int64_t sub) noexcept {
  if (sub < 0 || sub >= kCastWordCount) return nullptr;
  return kCastRows[sub].name;
}

std::optional<Value> applyCastRule(int64_t sub, const Value& v) {
  // An out-of-range sub-code and a refused conversion both give nullopt, so callers cannot tell
  // them apart from the result.
  if (sub < 0 || sub >= kCastWordCount) return std::nullopt;
  return kCastRows[sub].rule(v);
}

void fillCastOps(OpFamilyTables& t) {
// Turns each CAST_OP row of the included list into one assignment, storing fn in the slot for its
// sub-code.
#define CAST_OP(sub, word, fn) t.cast[sub] = fn;
#include "internal/core/engine/sub_ops.def"
#undef CAST_OP
}

}  // namespace wexel
