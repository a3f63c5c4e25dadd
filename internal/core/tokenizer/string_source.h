// A rune source over text held in memory: what ParseLine binds, and what
// tools and tests feed the parser with. Bytes are taken as they are (no
// newline translation); a byte sequence that is not UTF-8 raises
// "<label>: invalid UTF-8 at offset <n>" and leaves the offset on it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "internal/core/value/interfaces.h"

namespace wexel {

class ParserStringSource final : public TextRead {
 public:
  explicit ParserStringSource(std::string text, std::string label = "string stream")
      : text_(std::move(text)), label_(std::move(label)) {}

  std::pair<Rune, bool> GetNextRune() override { return nextRune(); }  // may raise
  // The same without a virtual call: the parser's path for in-memory text.
  std::pair<Rune, bool> nextRune() {
    if (off_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[off_]);
      if (c < 0x80) {
        ++off_;
        return {Rune(c), false};
      }
    }
    return nextRuneSlow();
  }

  size_t offset() const noexcept { return off_; }
  std::string_view peekBuffered() override { return std::string_view(text_).substr(off_); }
  void skipBuffered(size_t n) override { off_ += n; }

 private:
  std::pair<Rune, bool> nextRuneSlow();

  std::string text_;
  std::string label_;
  size_t off_ = 0;
};

}  // namespace wexel
