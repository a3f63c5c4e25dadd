/*
 * Builds the report for a source error: a header with the position, the line read so far, a caret
 * and the message. formatFault and locateFault both test locatable first, then go through
 * formatFaultAt, which has elideLastLineForFault shorten a long line and move the caret to match.
 * The report begins with kLocatedPrefix, so locating it again returns it unchanged.
 */
#include "internal/core/tokenizer/located_error.h"

#include <algorithm>

#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

constexpr int64_t kShownRunes = 80;

bool locatable(const Error& err, const Parser* p) noexcept {
  return p && p->col > 0 && !IsLocatedFaultMessage(err.message());
}

}  // namespace

bool IsLocatedFaultMessage(std::string_view msg) noexcept { return msg.substr(0, kLocatedPrefix.size()) == kLocatedPrefix; }

std::string lastNRunes(std::string_view text, int64_t n) {
  if (n < 1 || text.empty()) return {};
  size_t end = text.size();
  size_t start = end;
  for (int64_t k = 0; k < n && start > 0; ++k) {
    DecodedRune d = decodeLastRune(text.substr(0, start), start);
    // Steps back at least one byte even if the decoder reports width 0.
    start -= size_t(std::max(d.width, 1));
  }
  return std::string(text.substr(start));
}

ElidedLine elideLastLineForFault(std::string_view text, int64_t col) {
  ElidedLine out;
  out.text.assign(text);
  // One space per TAB keeps each rune one column, matching the spaces that pad the caret line.
  std::replace(out.text.begin(), out.text.end(), '\t', ' ');
  int64_t n = int64_t(runeCount(out.text));
  if (n <= kShownRunes) {
    // n + 1 lets the caret stand just past the last rune.
    out.caretCol = std::clamp<int64_t>(col, 1, n + 1);
    return out;
  }
  out.text = lastNRunes(out.text, kShownRunes);
  // Shift the column by the runes cut off; saturate so a wild column
  // cannot overflow.
  int64_t shifted = col < INT64_MIN / 2 ? 1 : col - (n - kShownRunes);
  // With 100 runes, column 101 becomes 101 - 20 = 81, just past the text; column 10 was cut off
  // and clamps to 1.
  out.caretCol = std::clamp<int64_t>(shifted, 1, kShownRunes + 1);
  out.elided = true;
  return out;
}

std::string formatFaultAt(std::string_view file, int64_t line, std::string_view lineText, int64_t col,
                          const Error& err) {
  if (col <= 0) return err.message();
  // The header prints this column too, so it agrees with the caret.
  if (lineText.empty()) col = 1;
  ElidedLine shown = elideLastLineForFault(lineText, col);
  std::string out = file.empty() ? format("Error compiling; line %d; column %d :\n", line, col)
                                 : format("Error compiling file %q\nline %d; column %d :\n", file, line, col);
  std::string_view ell = shown.elided ? "... " : "";
  out += "> ";
  out += ell;
  out += shown.text;
  out += "\n> ";
  out += ell;
  // caretCol 4 gives three spaces, after the same "... " as above.
  if (shown.caretCol > 1) out.append(size_t(shown.caretCol - 1), ' ');
  out += "^\nError: ";
  out += err.message();
  return out;
}

std::string formatFault(const Error& err, const Parser* p) {
  if (!locatable(err, p)) return err.message();
  return formatFaultAt(p->file, p->line, p->lineText(), p->col, err);
}

std::string formatFault(const Status& st, const Parser* p) {
  if (st.ok()) return {};
  return formatFault(st.error(), p);
}

Error locateFault(const Error& err, const Parser* p) {
  // A run's fault carries its own report and is never located.
  if (err.runFault() || !locatable(err, p)) return err;
  return Error(formatFault(err, p), err);
}

Status locateFault(const Status& st, const Parser* p) {
  if (st.ok()) return st;
  return locateFault(st.error(), p);
}

}  // namespace wexel
