/*
 * Handles what nextRune's ASCII branch leaves over: multi-byte runes, and the end of the text,
 * which repeated calls keep reporting.
 */
#include "internal/core/tokenizer/string_source.h"

#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

std::pair<Rune, bool> ParserStringSource::nextRuneSlow() {
  if (off_ >= text_.size()) return {0, true};
  DecodedRune d = decodeRune(text_, off_);
  if (!d.valid) raisef("%s: invalid UTF-8 at offset %d", label_, off_);
  off_ += size_t(d.width);
  return {d.rune, false};
}

}  // namespace wexel
