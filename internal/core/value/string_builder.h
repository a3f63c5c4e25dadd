// StringBuilder: the append-only text buffer every value renders into, and
// the sink that captures a run's output. Pretty mode adds indentation and
// line breaks for nested renderings; without it the same calls give compact
// single-line text. Text once appended is never removed or rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/interfaces.h"

namespace wexel {

class StringBuilder final : public Object, public TextWrite {
 public:
  static constexpr const char* kHostName = "StringBuilder";
  static inline Type* languageType = nullptr;  // set when "StringBuilder" registers

  StringBuilder(bool pretty, std::string indent)
      : Object(classIdOf<StringBuilder>(), kCapTyped | kCapTextWrite),
        pretty_(pretty),
        indentString_(std::move(indent)) {}

  Type* WexelType() const override { return languageType; }
  TextWrite* asTextWrite() noexcept override { return this; }

  // TextWrite. None of these indents.
  void WriteLine(std::string_view s) override;
  void WriteRune(Rune r) override;  // an invalid code point becomes U+FFFD
  void WriteString(std::string_view s) override { b_.append(s); }

  void Indent();
  void WriteStringPretty(std::string_view s);
  void WriteSpacePretty();
  void WriteWhitespacePretty();
  void Nest() noexcept { ++nestingLevel_; }
  void Unnest() noexcept {
    if (nestingLevel_ > 0) --nestingLevel_;
  }

  std::string ToString() const { return b_; }
  // The accumulated text without a copy; valid until the next write.
  std::string_view View() const noexcept { return b_; }

  bool Pretty() const noexcept { return pretty_; }
  const std::string& IndentString() const noexcept { return indentString_; }
  int64_t NestingLevel() const noexcept { return nestingLevel_; }

 private:
  std::string b_;
  const bool pretty_;
  const std::string indentString_;
  int64_t nestingLevel_ = 0;
};

Ref<StringBuilder> NewStringBuilder();
Ref<StringBuilder> NewStringBuilderWithPretty(std::string indent);

// Registers the language type "StringBuilder" (its members and pointer
// check-coerce); raises on failure.
void createRegisterStringBuilderType();

}  // namespace wexel
