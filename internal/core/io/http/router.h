// The server's router: method-aware path patterns.
//
//   [METHOD ]/path      a path segment {name} matches one segment, {name...}
//                       the rest of the path (last only), {$} only the end
//                       (last only); a path ending in "/" matches the subtree.
//
// Of the patterns that match a request the more specific one wins: one that
// matches a strict subset of the other's requests. A method is more
// specific than none, and GET also serves HEAD. Two patterns conflict when
// their request sets overlap and neither is more specific; the later one is
// refused. A Router is a plain value: the server keeps immutable snapshots
// and a new route makes a new snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel::http {

struct PatternSegment {
  enum Kind : uint8_t { Literal, Wild, Multi, End };
  Kind kind = Literal;
  std::string text;  // the decoded literal, or the wildcard name ("" for a trailing slash)
};

struct Pattern {
  std::string text;
  std::string method;  // empty: any method
  std::vector<PatternSegment> segments;
  int64_t routeIndex = -1;
};

// Parses a pattern; refusals read "bad pattern %q: <reason>".
Result<Pattern> parsePattern(std::string_view text);

enum class Relation : uint8_t { Equivalent, MoreSpecific, MoreGeneral, Disjoint, Overlaps };
// How a's requests relate to b's.
Relation comparePatterns(const Pattern& a, const Pattern& b);

struct RouteDecision {
  enum Kind : uint8_t { Matched, NotFound, MethodNotAllowed, Redirect, BadPath };
  Kind kind = NotFound;
  int64_t routeIndex = -1;
  std::string pattern;
  std::vector<std::pair<std::string, std::string>> params;  // wildcard name, decoded value
  std::string allow;     // MethodNotAllowed: the Allow header
  std::string location;  // Redirect: the new path (and query)
};

class Router {
 public:
  // Refuses a malformed pattern or one that conflicts with an earlier one
  // ("pattern %q conflicts with pattern %q").
  Status add(std::string_view pattern, int64_t routeIndex);
  // rawPath is the escaped path of the request target, rawQuery its query
  // text (kept on redirects).
  RouteDecision route(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const;
  size_t size() const noexcept { return patterns_.size(); }

 private:
  std::vector<Pattern> patterns_;
};

// The wildcard names of a pattern in pattern order, by a plain scan of its
// braces: "{}" and "{$}" are skipped, "..." is dropped, an unclosed "{"
// ends the scan.
std::vector<std::string> patternParamNames(std::string_view pattern);

}  // namespace wexel::http
