// Classification of words that are not numbers: null and Bool literals,
// plain identifiers, and compound identifiers (member paths such as
// obj.name, list@() or x:point.x!, and stack-prefixed words such as t:dup).
// Also the spelling rules every defining word applies to a new name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/tokenizer/token.h"
#include "internal/core/value/error.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/value.h"

namespace wexel {

// The value of a compound-identifier token: its segments joined by single
// spaces, and the stack selector of its prefix (-1 without one; 0 to 5 for
// d: t: x: y: z: o:). Immutable once made.
class CompoundPathValue final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "CompoundPathValue";

  CompoundPathValue(std::string path, int64_t selector)
      : Object(classIdOf<CompoundPathValue>(), kCapNaturalStringer),
        path(std::move(path)),
        stackSelector(selector) {}
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  // The frozen form: the prefix segment (when there is one) and the path.
  std::string NaturalString() const override;

  const std::string path;
  const int64_t stackSelector;
};

// The compound path value a token carries, or null when `v` holds none.
const CompoundPathValue* asCompoundPath(const Value& v) noexcept;

// "d:" .. "o:" by selector 0..5; empty for any other number.
std::string_view stackPrefixName(int64_t selector) noexcept;

// The path's segments preceded by the prefix segment when the selector is
// 0 to 5, joined with single spaces (x:obj.count! gives "x: obj . count !").
std::string compoundFrozenPathLiteral(const CompoundPathValue& cp);

struct ClassifiedName {
  TokenType type = TokenIdent;
  Value value;
};

// A non-number word: null/true/false literals, a plain identifier (the word
// as a String) or a compound identifier (a CompoundPathValue).
Result<ClassifiedName> classifyNameLiteral(std::string_view word);
// Type TokenCompoundIdent with the path of `text` under `selector`.
Result<ClassifiedName> classifyCompoundLiteral(std::string_view text, int64_t selector);
Result<std::vector<std::string>> splitCompoundSegments(std::string_view text);

struct PeeledSelector {
  std::string_view rest;
  int64_t selector = -1;
  bool found = false;
};
PeeledSelector peelEnabledCompoundStackSelector(std::string_view word) noexcept;

// ".", "()" or "?{}" anywhere, or any of ! @ ^ ~.
bool hasCompoundPathPunct(std::string_view text) noexcept;

Status validateCompoundNameSegment(std::string_view name);
Status validateCompoundPathSegments(const std::vector<std::string>& segments);
Status validateIdentSpelling(std::string_view name, bool backslashAllowed);

// The check defining words apply to a name they create: not a number, a
// plain identifier, and spelled without a module qualifier.
Status ValidatePlainIdentName(std::string_view name);

}  // namespace wexel
