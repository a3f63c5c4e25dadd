// Hand-written UTF-8 codec. An invalid byte decodes as U+FFFD of width 1,
// which is what every text walk of the system expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexel {

constexpr int32_t kRuneError = 0xFFFD;
constexpr int32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  int32_t rune;
  int width;   // bytes consumed; 0 only at the end of input
  bool valid;  // false when the bytes at the offset are not UTF-8
};

// Decodes the rune at byte offset `off` of `s` (off < s.size()).
DecodedRune decodeRune(std::string_view s, size_t off) noexcept;
// Decodes the last rune of `s` ending at byte offset `end`.
DecodedRune decodeLastRune(std::string_view s, size_t end) noexcept;
// Appends the UTF-8 form of r; an invalid code point (negative, surrogate,
// above U+10FFFF) is written as U+FFFD.
void appendRune(std::string& out, int32_t r);
// Writes that UTF-8 form into out; gives its length in bytes.
int encodeRune(char out[4], int32_t r) noexcept;
int runeLen(int32_t r) noexcept;  // bytes of the UTF-8 form; -1 when invalid
bool validRune(int32_t r) noexcept;
size_t runeCount(std::string_view s) noexcept;

// True for a character with Unicode's White_Space property.
bool isWhiteSpaceRune(int32_t r) noexcept;

// Leading / trailing white space removed. Invalid UTF-8 counts as a
// non-space character and stops the walk.
std::string_view stringTrimStart(std::string_view s) noexcept;
std::string_view stringTrimEnd(std::string_view s) noexcept;
std::string_view stringTrim(std::string_view s) noexcept;

}  // namespace wexel
