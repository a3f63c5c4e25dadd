/*
 * Turns UTF-8 text into runes, cell widths and styled, wrapped lines. decodeRune is the base of
 * the rest: measuring, stepping back and wrapping rely on the length it reports, so they agree on
 * where runes begin even in malformed input. Tagged text goes through parseTags, which lets
 * applyTag judge a bracket; styledLines then cuts the segments at line feeds, and wrapLine cuts
 * one such line into rows. No state is kept between calls.
 */
#include "wexeltui/tk/text.h"

#include <utf8proc.h>

namespace wexel::tui::tk {

// pos must not exceed s.size(), since left is unsigned and would wrap around. len is set to 1
// before the checks, so an early return consumes one byte and a caller's loop keeps advancing
// through bad input.
char32_t decodeRune(std::string_view s, size_t pos, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t left = s.size() - pos;
  len = 1;
  if (left == 0) return 0xFFFD;
  unsigned char c = p[0];
  if (c < 0x80) return c;
  int n;
  char32_t r, min;
  if ((c & 0xE0) == 0xC0) { n = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; r = c & 0x07; min = 0x10000; }
  else return 0xFFFD;
  if (left < static_cast<size_t>(n)) return 0xFFFD;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (p[i] & 0x3F);
  }
  // min rejects overlong forms: C0 80 has a valid shape but gives r = 0, below 0x80. Surrogates
  // and values past U+10FFFF are refused too, with len still 1.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  len = static_cast<size_t>(n);
  return r;
}

void encodeRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

int runeWidth(char32_t r) {
  if (r < 0x20 || r == 0x7F) return 0;
  if (r < 0x7F) return 1;
  // Held to 0..2 because a Cell has at most one continuation to its right.
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

int stringWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    w += runeWidth(decodeRune(s, i, len));
    i += len;
  }
  return w;
}

// Steps back over at most three continuation bytes, then decodes forward to confirm. If that rune
// does not end exactly at pos, the byte before pos stands alone: with "a" and a stray 0x80,
// position 2 steps back to 1, not 0.
size_t prevRuneStart(std::string_view s, size_t pos) {
  if (pos == 0) return 0;
  size_t p = pos - 1;
  while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  size_t len;
  decodeRune(s, p, len);
  return p + len == pos ? p : pos - 1;
}

namespace {
// Returns false if the tag is not valid. Changes collect in next, so a bad later part, as in
// "red:blue:z", leaves style untouched.
bool applyTag(std::string_view tag, Style base, Style& style) {
  // Split into up to three parts at ':'.
  std::string_view parts[3];
  int n = 0;
  size_t start = 0;
  // Runs one step past the end so that the last part is stored too; a fourth part makes the tag
  // invalid.
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == ':') {
      if (n == 3) return false;
      parts[n++] = tag.substr(start, i - start);
      start = i + 1;
    }
  }
  if (n == 1 && parts[0].empty()) return false;
  Style next = style;
  if (!parts[0].empty()) {
    if (parts[0] == "-") next.fg = base.fg;
    else if (auto c = parseColor(parts[0])) next.fg = *c;
    else return false;
  }
  if (n > 1 && !parts[1].empty()) {
    if (parts[1] == "-") next.bg = base.bg;
    else if (auto c = parseColor(parts[1])) next.bg = *c;
    else return false;
  }
  if (n > 2 && !parts[2].empty()) {
    if (parts[2] == "-") {
      next.attrs = base.attrs;
    } else {
      // The letters replace the whole attribute set: "[::u]" after "[::b]" leaves underline only.
      uint8_t a = 0;
      for (char c : parts[2]) {
        switch (c) {
          case 'b': a |= AttrBold; break;
          case 'd': a |= AttrDim; break;
          case 'i': a |= AttrItalic; break;
          case 'u': a |= AttrUnderline; break;
          case 'r': a |= AttrReverse; break;
          case 'l': a |= AttrBlink; break;
          default: return false;
        }
      }
      next.attrs = a;
    }
  }
  style = next;
  return true;
}
}  // namespace

std::vector<Segment> parseTags(std::string_view text, Style base) {
  std::vector<Segment> out;
  Style style = base;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back({std::move(cur), style});
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '[') {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        cur += '[';
        i += 2;
        continue;
      }
      size_t close = text.find(']', i + 1);
      // A line feed before the closing bracket makes the bracket plain text, so a tag cannot span
      // lines.
      size_t nl = text.find('\n', i + 1);
      if (close != std::string_view::npos && (nl == std::string_view::npos || nl > close)) {
        Style next = style;
        if (applyTag(text.substr(i + 1, close - i - 1), base, next)) {
          // Text gathered so far belongs to the old style and is flushed before the switch; a tag
          // that changes nothing does not split the segment.
          if (!(next == style)) {
            flush();
            style = next;
          }
          i = close + 1;
          continue;
        }
      }
    }
    cur += text[i++];
  }
  flush();
  return out;
}

std::string stripTags(std::string_view text) {
  std::string out;
  for (auto& s : parseTags(text, Style{})) out += s.text;
  return out;
}

std::vector<StyledLine> styledLines(std::string_view text, Style base, bool tags) {
  std::vector<Segment> segs = tags ? parseTags(text, base) : std::vector<Segment>{{std::string(text), base}};
  // Starting with one line means that empty text gives one empty line, and "a" plus a line feed
  // gives two.
  std::vector<StyledLine> lines(1);
  for (auto& seg : segs) {
    size_t start = 0;
    for (;;) {
      size_t nl = seg.text.find('\n', start);
      std::string_view part = std::string_view(seg.text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!part.empty()) lines.back().push_back({std::string(part), seg.style});
      if (nl == std::string::npos) break;
      lines.emplace_back();
      start = nl + 1;
    }
  }
  return lines;
}

int lineWidth(const StyledLine& line) {
  int w = 0;
  for (auto& s : line) w += stringWidth(s.text);
  return w;
}

std::vector<StyledLine> wrapLine(const StyledLine& line, int width, bool wordWrap) {
  std::vector<StyledLine> out;
  if (width <= 0 || lineWidth(line) <= width) {
    out.push_back(line);
    return out;
  }
  // Flatten to runes with styles, then cut.
  struct R { char32_t r; int w; size_t seg; };
  std::vector<R> runes;
  for (size_t si = 0; si < line.size(); ++si) {
    const std::string& t = line[si].text;
    for (size_t i = 0; i < t.size();) {
      size_t len;
      char32_t r = decodeRune(t, i, len);
      runes.push_back({r, runeWidth(r), si});
      i += len;
    }
  }
  auto emit = [&](size_t from, size_t to) {
    StyledLine row;
    for (size_t k = from; k < to; ++k) {
      if (row.empty() || !(row.back().style == line[runes[k].seg].style)) row.push_back({"", line[runes[k].seg].style});
      encodeRune(row.back().text, runes[k].r);
    }
    out.push_back(std::move(row));
  };
  size_t start = 0;
  while (start < runes.size()) {
    int w = 0;
    // Zero-width runes still fit in a full row, so combining marks stay with the rune before them.
    // Taking one rune even when it is too wide keeps the outer loop advancing.
    size_t end = start;
    while (end < runes.size() && w + runes[end].w <= width) w += runes[end++].w;
    if (end == start) end = start + 1;  // a rune wider than the line
    if (end < runes.size() && wordWrap) {
      // Backs up to just after the last blank, which stays on its row: "hello world" at width 8
      // first takes "hello wo", then cuts to "hello " and leaves "world". With no blank, the cut
      // at the width stands.
      size_t k = end;
      while (k > start && runes[k - 1].r != U' ') --k;
      if (k > start) end = k;
    }
    emit(start, end);
    start = end;
  }
  return out;
}

}  // namespace wexel::tui::tk
