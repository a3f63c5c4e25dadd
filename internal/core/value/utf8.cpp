/*
 * Converts between runes and UTF-8 bytes and trims white space from string views. decodeRune does
 * the strict checking, and counting, backward decoding and trimming are built on it. A malformed
 * byte is reported as invalid with width 1, so loops over a string still advance. The trim
 * functions return views into the caller's memory and copy nothing.
 */
#include "internal/core/value/utf8.h"

namespace wexel {

bool validRune(int32_t r) noexcept {
  return r >= 0 && r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

int runeLen(int32_t r) noexcept {
  if (!validRune(r)) return -1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

DecodedRune decodeRune(std::string_view s, size_t off) noexcept {
  // Width 0 occurs only for an offset outside the string, so callers must test the bounds
  // themselves to avoid looping in place.
  if (off >= s.size()) return {kRuneError, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + off;
  size_t n = s.size() - off;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1, true};
  const DecodedRune bad{kRuneError, 1, false};
  // Includes the bounds check, so a sequence cut off by the end of the string is malformed and not
  // read past.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (c0 < 0xE0) {
    if (!cont(1)) return bad;
    // Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
    return {int32_t(((c0 & 0x1F) << 6) | (p[1] & 0x3F)), 2, true};
  }
  if (c0 < 0xF0) {
    if (!cont(1) || !cont(2)) return bad;
    // Reject overlong forms and surrogates by the second byte's range.
    if (c0 == 0xE0 && p[1] < 0xA0) return bad;
    if (c0 == 0xED && p[1] > 0x9F) return bad;
    return {int32_t(((c0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3, true};
  }
  if (c0 < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    if (c0 == 0xF0 && p[1] < 0x90) return bad;
    // F4 90 would already decode to 0x110000, past the last code point.
    if (c0 == 0xF4 && p[1] > 0x8F) return bad;
    return {int32_t(((c0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                    (p[3] & 0x3F)),
            4, true};
  }
  return bad;
}

DecodedRune decodeLastRune(std::string_view s, size_t end) noexcept {
  if (end == 0 || end > s.size()) return {kRuneError, 0, false};
  size_t start = end - 1;
  // A sequence has at most four bytes, so the search for its lead byte goes back no further than
  // end - 4.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune d = decodeRune(s.substr(0, end), start);
  // The decoded rune must end exactly at end. For "a" followed by a stray 0x80, the search lands
  // on "a" with width 1, and 0 + 1 is not 2, so the last byte alone is reported as malformed.
  if (size_t(d.width) + start != end) return {kRuneError, 1, false};
  return d;
}

int encodeRune(char out[4], int32_t r) noexcept {
  // An invalid rune is written as kRuneError, so the output stays well formed and the result is
  // never -1, unlike runeLen.
  if (!validRune(r)) r = kRuneError;
  if (r < 0x80) {
    out[0] = char(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = char(0xC0 | (r >> 6));
    out[1] = char(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    // 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out[0] = char(0xE0 | (r >> 12));
    out[1] = char(0x80 | ((r >> 6) & 0x3F));
    out[2] = char(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (r >> 18));
  out[1] = char(0x80 | ((r >> 12) & 0x3F));
  out[2] = char(0x80 | ((r >> 6) & 0x3F));
  out[3] = char(0x80 | (r & 0x3F));
  return 4;
}

void appendRune(std::string& out, int32_t r) {
  char buf[4];
  out.append(buf, size_t(encodeRune(buf, r)));
}

size_t runeCount(std::string_view s) noexcept {
  size_t n = 0;
  // Each malformed byte counts as one rune.
  for (size_t i = 0; i < s.size(); ++n) i += size_t(decodeRune(s, i).width);
  return n;
}

bool isWhiteSpaceRune(int32_t r) noexcept {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view stringTrimStart(std::string_view s) noexcept {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = decodeRune(s, i);
    // Malformed bytes end the trimming and are kept.
    if (!d.valid || !isWhiteSpaceRune(d.rune)) break;
    i += size_t(d.width);
  }
  return s.substr(i);
}

std::string_view stringTrimEnd(std::string_view s) noexcept {
  size_t end = s.size();
  while (end > 0) {
    DecodedRune d = decodeLastRune(s, end);
    if (!d.valid || !isWhiteSpaceRune(d.rune)) break;
    end -= size_t(d.width);
  }
  return s.substr(0, end);
}

std::string_view stringTrim(std::string_view s) noexcept { return stringTrimEnd(stringTrimStart(s)); }

}  // namespace wexel
