// The primitive language types (Any, Bool, String, Int, Uint, Float, Null):
// their zero values, check-coerce functions and members, and the helpers
// other subsystems share: numeric-to-float coercion, the JSON string escaper,
// JSON number reading and the rune iterator of strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/args.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/type.h"

namespace wexel {

// Registers the seven types on the global registrar in their fixed order
// and fills gScalarTypes (DateTime excepted: the date layer owns it).
void registerPrimitiveTypes();
// Registers "ProtoType", the root of the type tree (its own parent), and
// sets gProtoType.
void registerProtoType();

// Check-coerce functions of the primitive types (each raises on refusal).
Value checkCoerceAny(const Value& v);
Value checkCoerceBool(const Value& v);    // "value is not Truthy: %T"
Value checkCoerceString(const Value& v);  // "String.checkCoerceType: value %T is not String"
Value checkCoerceInt(const Value& v);     // a Uint keeps its 64 bits
Value checkCoerceUint(const Value& v);    // an Int keeps its 64 bits
Value checkCoerceFloat(const Value& v);   // an Int or Uint becomes the nearest Float
Value checkCoerceNull(const Value& v);

// An Int, Uint or Float as a double (nearest); anything else raises
// "Float.checkCoerceNumericToFloat: value %T is not numeric".
double checkCoerceNumericToFloat(const Value& v);
// The same for the top of the data stack: popNumeric in args.h.

// s as a JSON string literal: quotes; \" and \\; \b \f \n \r \t; other
// controls and < > & as \u00XX (lowercase hex); U+2028/U+2029 escaped; each
// invalid UTF-8 byte replaced by U+FFFD. Never fails.
std::string stringJsonWire(std::string_view s);
void appendStringJsonWire(std::string& out, std::string_view s);

// Reads s as a JSON-style number: without '.', 'e' or 'E' a decimal Int
// (optional sign, within range); otherwise a decimal Float (optional sign,
// fraction, exponent; an overflow refuses, an underflow rounds toward zero).
// Returns false for anything else.
bool parseJsonNumber(std::string_view s, Value& out);

// Iterator over the code points of a String, each an Int. An invalid UTF-8
// byte raises "StringRuneIter: invalid UTF-8 at offset %d".
class StringRuneIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "StringRuneIter";
  explicit StringRuneIter(Value s) : Iterator(classIdOf<StringRuneIter>(), kCapIterator), s_(std::move(s)) {}
  bool GetNext() override;
  Value Current() override { return Value::integer(curr_); }

 private:
  Value s_;
  int64_t off_ = 0;
  int64_t curr_ = 0;
};

// The string builder on top of the frame's Z stack, which
// `_renderJson` members append to. Raises on an empty Z stack or another
// value on top.
TextWrite* renderJsonTarget(RunFrame* f);

}  // namespace wexel
