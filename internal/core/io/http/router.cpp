/*
 * Parses route patterns into segment lists, refuses those that conflict, and picks the one that
 * answers a request. Both the conflict check and the choice rest on comparePatterns, which relates
 * methods and paths as request sets and folds the partial results with combine. Router::add keeps
 * stored patterns pairwise disjoint or nested, and Router::route relies on that to find one best
 * match. A request path is split and decoded, then checked against its clean form, and only then
 * matched.
 */
#include "internal/core/io/http/router.h"

#include <algorithm>
#include <set>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace {

bool validWildcardName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters where char is signed: a UTF-8 byte would be negative there and fail the
    // test that lets non-ASCII names through.
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

Relation inverse(Relation r) {
  if (r == Relation::MoreSpecific) return Relation::MoreGeneral;
  if (r == Relation::MoreGeneral) return Relation::MoreSpecific;
  return r;
}

// Joins the relations of two parts of a pattern into that of the whole. One disjoint part makes
// the whole disjoint, and opposite directions make Overlaps: "/a/{x}" against "/{y}/b" is
// MoreSpecific, then MoreGeneral, since both match "/a/b" but each also matches paths the other
// does not.
Relation combine(Relation r1, Relation r2) {
  switch (r1) {
    case Relation::Equivalent:
      return r2;
    case Relation::Disjoint:
      return Relation::Disjoint;
    case Relation::Overlaps:
      return r2 == Relation::Disjoint ? Relation::Disjoint : Relation::Overlaps;
    case Relation::MoreGeneral:
    case Relation::MoreSpecific:
      if (r2 == Relation::Equivalent) return r1;
      if (r2 == inverse(r1)) return Relation::Overlaps;
      return r2;
  }
  return Relation::Disjoint;
}

bool isMulti(const PatternSegment& s) { return s.kind == PatternSegment::Multi; }

Relation compareSegments(const PatternSegment& a, const PatternSegment& b) {
  if (isMulti(a) && isMulti(b)) return Relation::Equivalent;
  // Multi also takes the empty last segment, so it is more general than End too.
  if (isMulti(a)) return Relation::MoreGeneral;
  if (isMulti(b)) return Relation::MoreSpecific;
  const bool aw = a.kind == PatternSegment::Wild, bw = b.kind == PatternSegment::Wild;
  if (aw && bw) return Relation::Equivalent;
  // A single wildcard never matches the empty segment after a trailing slash.
  if (aw) return b.kind == PatternSegment::End ? Relation::Disjoint : Relation::MoreGeneral;
  if (bw) return a.kind == PatternSegment::End ? Relation::Disjoint : Relation::MoreSpecific;
  if (a.kind != b.kind) return Relation::Disjoint;
  return a.text == b.text ? Relation::Equivalent : Relation::Disjoint;
}

Relation comparePaths(const Pattern& a, const Pattern& b) {
  const auto& sa = a.segments;
  const auto& sb = b.segments;
  const bool lastMultiA = !sa.empty() && isMulti(sa.back());
  const bool lastMultiB = !sb.empty() && isMulti(sb.back());
  // Without a closing Multi a pattern matches one fixed number of segments, so different lengths
  // share no path.
  if (sa.size() != sb.size() && !lastMultiA && !lastMultiB) return Relation::Disjoint;
  Relation rel = Relation::Equivalent;
  size_t n = std::min(sa.size(), sb.size());
  for (size_t i = 0; i < n; ++i) {
    rel = combine(rel, compareSegments(sa[i], sb[i]));
    if (rel == Relation::Disjoint) return rel;
  }
  if (sa.size() == sb.size()) return rel;
  // The shorter pattern's Multi covers the extra segments: "/a/" against "/a/b/c" is MoreGeneral.
  // If only the longer one ends in Multi, it needs more segments than the other can have, hence
  // Disjoint below.
  if (sa.size() < sb.size() && lastMultiA) return combine(rel, Relation::MoreGeneral);
  if (sb.size() < sa.size() && lastMultiB) return combine(rel, Relation::MoreSpecific);
  return Relation::Disjoint;
}

// An empty method is the widest set, and GET contains HEAD. methodMatches applies the same rules
// to requests; the two must change together, or the relations no longer describe what matches.
Relation compareMethods(const std::string& a, const std::string& b) {
  if (a == b) return Relation::Equivalent;
  if (a.empty()) return Relation::MoreGeneral;
  if (b.empty()) return Relation::MoreSpecific;
  if (a == "GET" && b == "HEAD") return Relation::MoreGeneral;
  if (a == "HEAD" && b == "GET") return Relation::MoreSpecific;
  return Relation::Disjoint;
}

// The request path split at "/" after the leading one ("/" gives one empty
// segment), each segment decoded. False on a bad escape, and on an escaped
// "/": a segment is one name, and "..%2f.." would otherwise reach a script
// as a path of its own.
bool splitPath(std::string_view raw, std::vector<std::string>& out) {
  // raw must begin with "/", which route checks first; substr(1) throws on an empty view. "/a/"
  // gives "a" and "", "/a" only "a": the empty last segment is what tells them apart in matchPath.
  out.clear();
  std::string_view rest = raw.substr(1);
  while (true) {
    size_t j = rest.find('/');
    Result<std::string> seg = unescape(rest.substr(0, j), false);
    if (!seg || seg.value().find('/') != std::string::npos) return false;
    out.push_back(std::move(seg).value());
    if (j == std::string_view::npos) break;
    rest = rest.substr(j + 1);
  }
  return true;
}

std::string joinRest(const std::vector<std::string>& segs, size_t from) {
  std::string s;
  for (size_t i = from; i < segs.size(); ++i) {
    if (i > from) s += '/';
    s += segs[i];
  }
  return s;
}

// Walks pattern and segments in step. A null params makes it a bare test. A failed match may leave
// earlier wildcards in params, so route passes it only for a pattern known to match.
bool matchPath(const Pattern& p, const std::vector<std::string>& segs,
               std::vector<std::pair<std::string, std::string>>* params) {
  size_t i = 0;
  for (const PatternSegment& s : p.segments) {
    switch (s.kind) {
      case PatternSegment::Multi:
        // At least one segment must remain, though it may be empty: the pattern "/a/" matches
        // "/a/" and "/a/b" but not "/a".
        if (i >= segs.size()) return false;
        if (params && !s.text.empty()) params->emplace_back(s.text, joinRest(segs, i));
        return true;
      case PatternSegment::End:
        return i + 1 == segs.size() && segs[i].empty();
      case PatternSegment::Wild:
        if (i >= segs.size() || segs[i].empty()) return false;
        if (params) params->emplace_back(s.text, segs[i]);
        ++i;
        break;
      case PatternSegment::Literal:
        if (i >= segs.size() || segs[i] != s.text) return false;
        ++i;
        break;
    }
  }
  return i == segs.size();
}

bool methodMatches(const std::string& patternMethod, std::string_view method) {
  return patternMethod.empty() || patternMethod == method || (patternMethod == "GET" && method == "HEAD");
}

// The clean form of a request path; a trailing slash stays.
std::string cleanRequestPath(std::string_view p) {
  std::string c = cleanPath(p);
  if (p.size() > 1 && p.back() == '/' && c != "/") c += '/';
  return c;
}

}  // namespace

Result<Pattern> parsePattern(std::string_view text) {
  auto bad = [&](std::string_view why) { return errorf("bad pattern %q: %s", text, why); };
  Pattern p;
  p.text = std::string(text);
  std::string_view rest = text;
  // The first blank ends the method wherever it stands: in "/a b" the "/a" is taken for a method.
  size_t sp = rest.find_first_of(" \t");
  if (sp != std::string_view::npos) {
    p.method = std::string(rest.substr(0, sp));
    rest = rest.substr(sp + 1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (!isToken(p.method)) return bad(format("bad method %q", p.method));
  }
  if (rest.empty()) return bad("missing path");
  if (rest[0] != '/') return bad(R"(path must begin with "/" (host names are not supported))");
  std::set<std::string, std::less<>> seen;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    if (rest.empty()) {
      // A trailing slash becomes a Multi without a name, so matchPath reports no parameter for it.
      p.segments.push_back({PatternSegment::Multi, ""});
      break;
    }
    size_t j = rest.find('/');
    if (j == std::string_view::npos) j = rest.size();
    std::string_view seg = rest.substr(0, j);
    rest = rest.substr(j);
    size_t brace = seg.find('{');
    if (brace == std::string_view::npos) {
      if (seg.find('}') != std::string_view::npos) return bad("bad wildcard segment (must start with \"{\")");
      Result<std::string> lit = unescape(seg, false);
      if (!lit) return bad(lit.error().message());
      p.segments.push_back({PatternSegment::Literal, std::move(lit).value()});
      continue;
    }
    if (brace != 0) return bad("bad wildcard segment (must start with \"{\")");
    if (seg.back() != '}') return bad("bad wildcard segment (must end with \"}\")");
    // The checks above ensure at least two characters, so size() - 2 cannot wrap.
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!rest.empty()) return bad("{$} not at end");
      p.segments.push_back({PatternSegment::End, ""});
      break;
    }
    // The dots come off before the name checks, so "{...}" is refused as an empty name.
    bool multi = name.size() >= 3 && name.substr(name.size() - 3) == "...";
    if (multi) {
      name.remove_suffix(3);
      if (!rest.empty()) return bad("{...} wildcard not at end");
    }
    if (name.empty()) return bad("empty wildcard name");
    if (!validWildcardName(name)) return bad(format("bad wildcard name %q", name));
    if (seen.count(name)) return bad(format("duplicate wildcard name %q", name));
    seen.emplace(name);
    p.segments.push_back({multi ? PatternSegment::Multi : PatternSegment::Wild, std::string(name)});
  }
  return p;
}

Relation comparePatterns(const Pattern& a, const Pattern& b) {
  Relation m = compareMethods(a.method, b.method);
  if (m == Relation::Disjoint) return m;
  return combine(m, comparePaths(a, b));
}

Status Router::add(std::string_view pattern, int64_t routeIndex) {
  Result<Pattern> p = parsePattern(pattern);
  if (!p) return p.error();
  // The new pattern is compared with every stored one before it is added, so a refusal leaves the
  // router unchanged.
  for (const Pattern& old : patterns_) {
    Relation r = comparePatterns(p.value(), old);
    if (r == Relation::Equivalent || r == Relation::Overlaps) {
      return errorf("pattern %q conflicts with pattern %q", pattern, old.text);
    }
  }
  p.value().routeIndex = routeIndex;
  patterns_.push_back(std::move(p).value());
  return {};
}

RouteDecision Router::route(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const {
  RouteDecision d;
  if (rawPath.empty() || rawPath[0] != '/') {
    d.kind = RouteDecision::BadPath;
    return d;
  }
  // Decoded first, then cleaned: "%2e%2e" is ".." as much as ".." is, and
  // the clean path is the one the patterns and the script see.
  std::vector<std::string> segs;
  if (!splitPath(rawPath, segs)) {
    d.kind = RouteDecision::BadPath;
    return d;
  }
  const std::string decoded = "/" + joinRest(segs, 0);
  std::string clean = cleanRequestPath(decoded);
  // An unclean path is redirected, not matched, so from here on segs are the clean path's
  // segments.
  if (clean != decoded) {
    // clean holds decoded text and must be escaped again for the location; rawQuery was not
    // decoded and goes in as it came.
    clean = pathEscape(clean);
    d.kind = RouteDecision::Redirect;
    d.location = rawQuery.empty() ? clean : clean + "?" + std::string(rawQuery);
    return d;
  }
  const Pattern* best = nullptr;
  std::set<std::string> allowed;
  bool pathMatched = false;
  for (const Pattern& p : patterns_) {
    if (!matchPath(p, segs, nullptr)) continue;
    pathMatched = true;
    if (!methodMatches(p.method, method)) {
      // p.method is not empty here, as an empty one matches every method. The set sorts and drops
      // duplicates: GET and POST patterns give "GET, HEAD, POST".
      allowed.insert(p.method);
      if (p.method == "GET") allowed.insert("HEAD");
      continue;
    }
    // Two patterns that match the same request are not disjoint, and add refused equivalent and
    // overlapping ones, so one of them is more specific and the order of registration does not
    // affect the result.
    if (!best || comparePatterns(p, *best) == Relation::MoreSpecific) best = &p;
  }
  if (best) {
    d.kind = RouteDecision::Matched;
    d.routeIndex = best->routeIndex;
    d.pattern = best->text;
    matchPath(*best, segs, &d.params);
    return d;
  }
  if (pathMatched) {
    d.kind = RouteDecision::MethodNotAllowed;
    for (const std::string& m : allowed) {
      if (!d.allow.empty()) d.allow += ", ";
      d.allow += m;
    }
    return d;
  }
  // "/dir" when only the subtree "/dir/" serves it.
  if (rawPath.back() != '/') {
    // The added empty segment turns "/dir" into the segments of "/dir/". The first match will do,
    // since the target is the same for each; if only other methods are served there, the result is
    // NotFound.
    segs.emplace_back();
    for (const Pattern& p : patterns_) {
      if (methodMatches(p.method, method) && matchPath(p, segs, nullptr)) {
        d.kind = RouteDecision::Redirect;
        std::string to = std::string(rawPath) + "/";
        d.location = rawQuery.empty() ? to : to + "?" + std::string(rawQuery);
        return d;
      }
    }
  }
  d.kind = RouteDecision::NotFound;
  return d;
}

std::vector<std::string> patternParamNames(std::string_view pattern) {
  std::vector<std::string> names;
  size_t i = 0;
  while (true) {
    size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = pattern.substr(open + 1, close - open - 1);
    // Moved past the closing brace before the skips below, or "{}" would be found again without
    // end.
    i = close + 1;
    if (name.empty() || name == "$") continue;
    // The dots are stripped as in parsePattern, so the names agree with those in
    // RouteDecision::params: "/f/{a}/{rest...}" gives "a" and "rest".
    if (name.size() >= 3 && name.substr(name.size() - 3) == "...") name.remove_suffix(3);
    if (name.empty()) continue;
    names.emplace_back(name);
  }
  return names;
}

}  // namespace wexel::http
