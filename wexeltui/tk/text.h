// Text helpers of the terminal widget toolkit: UTF-8 decoding, cell widths,
// colour tags and line wrapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wexeltui/tk/style.h"

namespace wexel::tui::tk {

// Decodes the rune at byte offset pos; sets len to its byte length (1 for an
// invalid byte, which decodes as U+FFFD).
char32_t decodeRune(std::string_view s, size_t pos, size_t& len);
// Appends the UTF-8 encoding of r.
void encodeRune(std::string& out, char32_t r);
// Cells a rune takes: 0 for combining marks and controls, 2 for wide runes,
// otherwise 1.
int runeWidth(char32_t r);
// Cells a string takes.
int stringWidth(std::string_view s);
// Byte offset of the rune before pos (0 at the start).
size_t prevRuneStart(std::string_view s, size_t pos);

// One run of text in one style.
struct Segment {
  std::string text;
  Style style;
};

// Splits text with colour tags into styled segments, starting from base.
// Tags: "[fg]", "[fg:bg]", "[fg:bg:attrs]", where each part may be empty
// (unchanged) or "-" (back to base); attrs letters are b(old) d(im)
// i(talic) u(nderline) r(everse) l(blink). "[-]" resets the foreground.
// A bracket that does not form a valid tag is plain text; "[[" is a
// literal "[".
std::vector<Segment> parseTags(std::string_view text, Style base);
// The text with its tags removed.
std::string stripTags(std::string_view text);

// A line of styled text (after tag parsing and splitting at line feeds).
using StyledLine = std::vector<Segment>;

// Splits tagged (or, when tags is false, plain) text into lines at line
// feeds; the style carries over from one line to the next.
std::vector<StyledLine> styledLines(std::string_view text, Style base, bool tags);

// Wraps one styled line into rows at most width cells wide; with
// wordWrap, breaks after the last blank that fits when there is one.
std::vector<StyledLine> wrapLine(const StyledLine& line, int width, bool wordWrap);
int lineWidth(const StyledLine& line);

}  // namespace wexel::tui::tk
