// The str:: words (the string op family) and the String members that the
// text layer adds. Strings are UTF-8 byte sequences; every length and index
// counts bytes.
//
// The plain string functions below are what the word handlers run; they
// never fail and allocate only their result. White space and trimming are
// the UTF-8 codec's (value/utf8.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/utf8.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

// Byte index of the first occurrence of sub (0 for an empty sub), or -1.
int64_t stringIndexOf(std::string_view s, std::string_view sub) noexcept;

// The pieces between non-overlapping occurrences of sep; an empty sep splits
// into UTF-8 characters (an invalid byte is a piece of its own).
std::vector<std::string> stringSplit(std::string_view s, std::string_view sep);
// Lines at "\n", one trailing "\n" dropped; "" gives no lines.
std::vector<std::string> stringSplitLines(std::string_view s);

// Simple (one-to-one) Unicode case mappings. Bytes that are not UTF-8 are
// copied unchanged.
std::string stringToLower(std::string_view s);
std::string stringToUpper(std::string_view s);

// Every non-overlapping occurrence of old replaced by repl, left to right.
// An empty old matches before every UTF-8 character and at the end.
std::string stringReplaceAll(std::string_view s, std::string_view old, std::string_view repl);

// Pops a String operand of the str:: word `word` (its short name, as in
// "cat"); anything else raises "str::<word>: want String, got %T" and stays
// on the stack.
Value popString(Stack<Value>& ds, const char* word);

// Fills the str:: handler table of the core's hooks (sub-codes 0..14).
struct OpFamilyTables;
void fillStringOps(OpFamilyTables& t);

// Adds the text layer's members to the String type (asBytes).
void registerStringMembers(Type* stringType);
// Built-in registration row: registerStringMembers on the registered String.
void registerStringWordTypes();

}  // namespace wexel
