/*
 * Appends rendered text to one string, where the pretty flag decides whether the layout calls give
 * indentation and line breaks or compact text.
 */
#include "internal/core/value/string_builder.h"

#include "internal/core/value/utf8.h"

namespace wexel {

void StringBuilder::WriteLine(std::string_view s) {
  b_.reserve(b_.size() + s.size() + 1);
  b_.append(s);
  b_.push_back('\n');
}

void StringBuilder::WriteRune(Rune r) { appendRune(b_, r); }

void StringBuilder::Indent() {
  // With a two-space indent string and nesting level 3 this adds six spaces; at level 0 it adds
  // none.
  if (!pretty_ || nestingLevel_ <= 0 || indentString_.empty()) return;
  b_.reserve(b_.size() + indentString_.size() * size_t(nestingLevel_));
  for (int64_t i = 0; i < nestingLevel_; ++i) b_.append(indentString_);
}

void StringBuilder::WriteStringPretty(std::string_view s) {
  Indent();
  b_.append(s);
}

void StringBuilder::WriteSpacePretty() {
  if (pretty_) b_.push_back(' ');
}

// Compact mode still needs a separator here, so it writes a space instead of nothing.
void StringBuilder::WriteWhitespacePretty() { b_.push_back(pretty_ ? '\n' : ' '); }

Ref<StringBuilder> NewStringBuilder() { return makeRef<StringBuilder>(false, std::string()); }

Ref<StringBuilder> NewStringBuilderWithPretty(std::string indent) {
  return makeRef<StringBuilder>(true, std::move(indent));
}

}  // namespace wexel
