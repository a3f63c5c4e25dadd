// The JSON token scanner behind the library's json::parse: one call reads
// one token of a document, so the parser (written in Wexel) walks a large
// text without looking at it byte by byte itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

struct TypeObjPair;

// Kinds of token, as scanJsonToken reports them to the parser.
enum class JsonToken : int64_t {
  End = 0,          // no token left
  BeginObject = 1,  // {
  EndObject = 2,    // }
  BeginArray = 3,   // [
  EndArray = 4,     // ]
  Colon = 5,        // :
  Comma = 6,        // ,
  Scalar = 7,       // a number, true, false or null (the value)
  String = 8,       // a string (the decoded text)
  Error = -1,       // no token can be read here (the value says why)
};

struct JsonScan {
  size_t next;  // offset of the next token, white space after this one skipped
  Value value;  // a scalar's or a string's value, else null
  JsonToken kind;
};

// Reads the token at or after off (white space skipped), which must be at most
// s.size(). Strings are decoded (escapes, \uXXXX with surrogate pairs) and
// must be valid UTF-8 without raw control characters; a lone surrogate is
// refused; a decoded string longer than maxString bytes is refused. Numbers
// follow the JSON grammar (no leading zeros, no "+", digits after "." and
// "e") and are read by parseJsonNumber; one it refuses (an Int beyond the
// 64-bit range, a Float beyond the Float range) is refused here. A refusal
// is the token Error, whose value is the reason with the offset of the
// offending byte ("unexpected character 'x' at offset 17"); its next is off.
JsonScan scanJsonToken(std::string_view s, size_t off, int64_t maxString);

// The bytes the values of document s would take once json::parse has read
// them (objects as Maps, or as DynamicObjects for json::parseObjects), by a
// model of the containers it fills; the size checks of the parse itself are
// not made here. A byte no token starts with ends the count.
uint64_t jsonParseCost(std::string_view s, bool dynamicObjects = false);

// String#_jsonCostRefusal ( dynamicObjects -- text true | false ): "cannot
// allocate N bytes" and true when the document's parse would take more than
// the shared allocation limit; json::parse puts its label in front.
void nativeStringJsonCostRefusal(RunFrame* f, const TypeObjPair& p);

// String#scanJsonToken ( off maxString -- next value kind ).
void nativeStringScanJsonToken(RunFrame* f, const TypeObjPair& p);

}  // namespace wexel
