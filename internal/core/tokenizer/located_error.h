// Located source errors: the text that shows where reading or compiling
// failed (file, line, column, the line read so far with a caret under the
// failing column, then the error), and the rule that passes an already
// located message on unchanged however often it is located again.
//
// A located error is an Error whose text begins "Error compiling"; it wraps
// the original error as its cause, so Error::is still finds the original
// message. Run faults carry their own report and are never located.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

class Parser;

inline constexpr std::string_view kLocatedPrefix = "Error compiling";

// The message begins with the 15 characters "Error compiling".
bool IsLocatedFaultMessage(std::string_view msg) noexcept;

// The located text of `err` at the parser's position; the plain text when
// the error is already located, there is no parser, or it has no position
// yet (col <= 0). A success status gives the empty string.
std::string formatFault(const Error& err, const Parser* p);
std::string formatFault(const Status& st, const Parser* p);

// `err` made into a located error when it can be located, else unchanged.
Error locateFault(const Error& err, const Parser* p);
Status locateFault(const Status& st, const Parser* p);

// Runs `body`; a fault it raises while `p` reads source is raised again as
// a located error. A definition refused during a compile (a name taken, a
// locked context) still ends the run, but says where like any compile error.
template <class Body>
void locateRefusalsOf(const Parser* p, Body&& body) {
  try {
    body();
  } catch (const Fault& e) {
    Error located = locateFault(e.toError(), p);
    if (located.message() == e.message()) throw;
    raise(located);
  }
}

// Builds the located text. A column of 0 or less gives the error's text.
// The result does not end with a line feed.
std::string formatFaultAt(std::string_view file, int64_t line, std::string_view lineText, int64_t col,
                          const Error& err);

struct ElidedLine {
  std::string text;      // the shown text (TABs as single spaces)
  int64_t caretCol = 1;  // 1-based column of the caret within the shown text
  bool elided = false;   // only the last 80 runes are shown
};
ElidedLine elideLastLineForFault(std::string_view text, int64_t col);

// The last n runes of the text (empty when n < 1 or the text is empty).
std::string lastNRunes(std::string_view text, int64_t n);

}  // namespace wexel
