// How deep JSON text nests, read before a parser builds anything. The host
// readers of outside JSON (module descriptions, project files, the
// replacement file, the desktop preferences) parse with a library whose
// values are copied, rendered and freed by recursion: a document of a few
// hundred kilobytes nested 100,000 deep would end the process on its stack.
// Each refuses text nested deeper than the language's own json::parse takes,
// before the parse. Pure text and header-only, so the desktop toolkit layer,
// which includes nothing of the language, reads its preferences through the
// same check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexel {

// The deepest nesting of arrays and objects a reader of outside JSON takes:
// the depth json::parse of the core library takes (json::maxDepth).
inline constexpr int kJsonMaxDepth = 128;

// The offset of the first bracket that opens a level beyond maxDepth, or
// npos when none does. Brackets inside strings do not count; a backslash in
// a string escapes the byte after it. Exact for well-formed text. Malformed
// text (a string left open, a closing bracket with nothing open) stops the
// count where the parser fails anyway, so no parser gets deeper than the
// count before its failure.
inline size_t jsonNestingPastLimit(std::string_view text, int maxDepth = kJsonMaxDepth) noexcept {
  int64_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        if (--depth < 0) return std::string_view::npos;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

// The refusal of text nested too deep, in json::parse's words ("nesting
// deeper than 128 at offset 17"); empty when the text nests no deeper.
inline std::string jsonNestingRefusal(std::string_view text, int maxDepth = kJsonMaxDepth) {
  const size_t at = jsonNestingPastLimit(text, maxDepth);
  if (at == std::string_view::npos) return {};
  return "nesting deeper than " + std::to_string(maxDepth) + " at offset " + std::to_string(at);
}

}  // namespace wexel
