// Compiled regular expressions (RE2 syntax: leftmost-first, linear time,
// UTF-8 text) and the operations the `Regex` language type offers on them.
//
// RE2 gives single searches; the successive-match walk of find-all, split,
// replace and the `$1` / `${name}` template expansion are written here on top
// of it. All offsets count bytes. A compiled expression is immutable and may
// be used by several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/interfaces.h"

namespace re2 {
class RE2;
}

namespace wexel {

class DynamicObject;

// A byte range [start, end) of the subject.
struct MatchSpan {
  int64_t start = -1;
  int64_t end = -1;
  bool operator==(const MatchSpan&) const = default;
};

class Regex final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Regex";
  static inline Type* languageType = nullptr;  // set when "Regex" registers

  explicit Regex(std::shared_ptr<const re2::RE2> re) noexcept
      : Object(classIdOf<Regex>(), kCapTyped | kCapNaturalStringer), re_(std::move(re)) {}

  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  // "Regex pattern: <pattern>", or "Regex pattern: <nil>" without an expression.
  std::string NaturalString() const override;

  const std::shared_ptr<const re2::RE2>& re() const noexcept { return re_; }
  std::string Pattern() const;
  int64_t NumGroups() const noexcept;
  // Index 0 (the whole match) and unnamed groups have the empty name.
  std::vector<std::string> GroupNames() const;
  // The group keys of indices 0..NumGroups() (see regexGroupKey).
  std::vector<std::string> GroupKeys() const;

  bool Match(std::string_view s) const;
  // The leftmost match and its groups (index 0 the whole match; a group that
  // took no part has start -1), or nothing.
  std::optional<std::vector<MatchSpan>> FindSubmatchIndex(std::string_view s) const;
  std::optional<MatchSpan> FindIndex(std::string_view s) const;
  // Successive non-overlapping matches; n < 0 means all.
  std::vector<MatchSpan> FindAllIndex(std::string_view s, int64_t n) const;
  std::vector<std::string> FindAll(std::string_view s, int64_t n) const;
  // The pieces between matches; n > 0 keeps the unsplit rest as the n-th
  // piece, n = 0 gives none, n < 0 all.
  std::vector<std::string> Split(std::string_view s, int64_t n) const;
  // Every match replaced by the expanded template / by repl unchanged.
  std::string ReplaceAll(std::string_view s, std::string_view repl) const;
  std::string ReplaceAllLiteral(std::string_view s, std::string_view repl) const;
  // Appends the template expanded against one match's groups of src.
  void Expand(std::string& dst, std::string_view tmpl, std::string_view src,
              const std::vector<MatchSpan>& groups) const;

 private:
  // Expand's walk of the template, into the text or into a size count.
  template <class Sink>
  void expandInto(Sink& dst, std::string_view tmpl, std::string_view src,
                  const std::vector<MatchSpan>& groups) const;
  template <class Repl>
  std::string replaceAllWith(std::string_view s, int nsub, Repl repl) const;

  std::shared_ptr<const re2::RE2> re_;
};

// Compiles pattern with the default (Perl-like) syntax. The error text is the
// engine's: "error parsing regexp: <what>: `<where>`".
Result<Ref<Regex>> NewRegex(std::string_view pattern);
bool isRegexPatternValid(std::string_view pattern);

// The group's name when it has one, otherwise its index in decimal.
std::string regexGroupKey(const std::vector<std::string>& names, int64_t i);

// text with a backslash before every pattern metacharacter.
std::string regexQuoteMeta(std::string_view text);

// The leftmost match as a record with one String field per group, keyed by
// group key in group order; null and false when nothing matches. Allocates.
std::pair<Ref<DynamicObject>, bool> regexMatchObject(const Regex& re, std::string_view s);

// Built-in registration row: the `Regex` language type.
void createRegisterRegexType();
void registerRegexTypes();

}  // namespace wexel
