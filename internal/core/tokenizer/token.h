// Tokens as the parser delivers them. A token stands on a stack as two
// cells, its value below and its type above as an Int; the end of input is
// a lone Int 0 and a line break a null under Int 8192.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/value/value.h"

namespace wexel {

// A signed 64-bit bit set. Every literal carries TokenLiteral together with
// its own bit; 1024 has no name.
using TokenType = int64_t;

inline constexpr TokenType TokenEOF = 0;
inline constexpr TokenType TokenIdent = 1;
inline constexpr TokenType TokenCompoundIdent = 2;
inline constexpr TokenType TokenInt = 4;
inline constexpr TokenType TokenUint = 8;
inline constexpr TokenType TokenFloat = 16;
inline constexpr TokenType TokenBool = 32;
inline constexpr TokenType TokenString = 64;
inline constexpr TokenType TokenRawString = 128;
inline constexpr TokenType TokenRune = 256;
inline constexpr TokenType TokenLiteral = 512;
inline constexpr TokenType TokenNull = 2048;
inline constexpr TokenType TokenComment = 4096;
inline constexpr TokenType TokenNewline = 8192;

// The fourteen named bits in table order, for registration and messages.
struct TokenTypeName {
  const char* name;
  TokenType value;
};
inline constexpr TokenTypeName kTokenTypeNames[] = {
    {"TokenEOF", TokenEOF},         {"TokenIdent", TokenIdent},
    {"TokenCompoundIdent", TokenCompoundIdent},
    {"TokenInt", TokenInt},         {"TokenUint", TokenUint},
    {"TokenFloat", TokenFloat},     {"TokenBool", TokenBool},
    {"TokenString", TokenString},   {"TokenRawString", TokenRawString},
    {"TokenRune", TokenRune},       {"TokenLiteral", TokenLiteral},
    {"TokenNull", TokenNull},       {"TokenComment", TokenComment},
    {"TokenNewline", TokenNewline},
};

struct LinePos {
  int64_t Line = 0;
  int64_t Col = 0;
};

struct Token {
  TokenType Type = TokenEOF;
  // The word's text for words, the full comment text with its markers for
  // comments, empty for every other kind.
  std::string Literal;
  wexel::Value Value;
  // 1-based position of the first character (a raw string reports the
  // column just after its opening backquote).
  int64_t Line = 0;
  int64_t Col = 0;
};

}  // namespace wexel
