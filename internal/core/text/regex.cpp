#include "internal/core/text/regex.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

RE2::Options defaultOptions() {
  RE2::Options o;  // UTF-8, Perl classes and operators, leftmost-first
  o.set_log_errors(false);
  return o;
}

// The width of the character at off for stepping past an empty match: an
// invalid byte counts as one; 0 at the end of s.
int64_t stepWidth(std::string_view s, int64_t off) noexcept {
  if (off >= int64_t(s.size())) return 0;
  DecodedRune d = decodeRune(s, size_t(off));
  return d.width > 0 ? d.width : 1;
}

// One search from pos, the text before pos still seen as context (so ^ and
// \b behave as in a search of the whole subject). nsub counts the groups
// wanted besides the whole match. Fills spans (1 + nsub entries).
bool searchAt(const RE2& re, std::string_view s, int64_t pos, int nsub, std::vector<MatchSpan>& spans) {
  int n = 1 + nsub;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  // A group that took no part comes back with no data, so the subject must
  // have some even when empty (an empty view may hold none).
  const char* base = s.data() ? s.data() : "";
  re2::StringPiece text(base, s.size());
  if (!re.Match(text, size_t(pos), s.size(), RE2::UNANCHORED, sub.data(), n)) return false;
  spans.assign(size_t(n), MatchSpan{});
  for (int i = 0; i < n; ++i) {
    if (sub[size_t(i)].data() == nullptr) continue;  // group took no part
    int64_t st = sub[size_t(i)].data() - base;
    spans[size_t(i)] = MatchSpan{st, st + int64_t(sub[size_t(i)].size())};
  }
  return true;
}

bool isNameRune(int32_t r) noexcept {
  if (r == '_') return true;
  if (r < 0x80) return (r >= '0' && r <= '9') || ((r | 0x20) >= 'a' && (r | 0x20) <= 'z');
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// A group reference after '$': a name or number, optionally in braces. num
// is -1 for a name (or a number with a leading zero, which is a name).
// False when malformed: the '$' is then kept as text.
bool extractGroupRef(std::string_view t, std::string_view& name, int64_t& num, size_t& used) {
  if (t.empty()) return false;
  bool brace = t[0] == '{';
  size_t i = brace ? 1 : 0;
  size_t start = i;
  while (i < t.size()) {
    DecodedRune d = decodeRune(t, i);
    if (!d.valid || !isNameRune(d.rune)) break;
    i += size_t(d.width);
  }
  if (i == start) return false;
  name = t.substr(start, i - start);
  if (brace) {
    if (i >= t.size() || t[i] != '}') return false;
    ++i;
  }
  num = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (name.size() > 1 && name[0] == '0') num = -1;
  used = i;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- compiling

Result<Ref<Regex>> NewRegex(std::string_view pattern) {
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), defaultOptions());
  if (!re->ok()) {
    // RE2's text is "<what>: <where>"; the culprit is set off in backquotes.
    const std::string& full = re->error();
    const std::string& arg = re->error_arg();
    std::string what = full;
    if (!arg.empty() && full.size() >= arg.size() + 2 && full.ends_with(": " + arg)) {
      what = full.substr(0, full.size() - arg.size() - 2);
    }
    if (arg.empty()) return Error("error parsing regexp: " + what);
    return Error("error parsing regexp: " + what + ": `" + arg + "`");
  }
  return makeRef<Regex>(std::move(re));
}

bool isRegexPatternValid(std::string_view pattern) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), defaultOptions());
  return re.ok();
}

std::string regexGroupKey(const std::vector<std::string>& names, int64_t i) {
  if (i >= 0 && i < int64_t(names.size()) && !names[size_t(i)].empty()) return names[size_t(i)];
  return std::to_string(i);
}

std::string regexQuoteMeta(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------- Regex

std::string Regex::NaturalString() const {
  return re_ ? "Regex pattern: " + re_->pattern() : std::string("Regex pattern: <nil>");
}

std::string Regex::Pattern() const { return re_ ? re_->pattern() : std::string(); }

int64_t Regex::NumGroups() const noexcept { return re_ ? re_->NumberOfCapturingGroups() : 0; }

std::vector<std::string> Regex::GroupNames() const {
  std::vector<std::string> names(size_t(NumGroups() + 1));
  if (!re_) return names;
  for (const auto& [idx, name] : re_->CapturingGroupNames()) {
    if (idx >= 0 && size_t(idx) < names.size()) names[size_t(idx)] = name;
  }
  return names;
}

std::vector<std::string> Regex::GroupKeys() const {
  std::vector<std::string> names = GroupNames();
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) keys.push_back(regexGroupKey(names, int64_t(i)));
  return keys;
}

bool Regex::Match(std::string_view s) const {
  if (!re_) return false;
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::vector<MatchSpan>> Regex::FindSubmatchIndex(std::string_view s) const {
  if (!re_) return std::nullopt;
  std::vector<MatchSpan> spans;
  if (!searchAt(*re_, s, 0, int(NumGroups()), spans)) return std::nullopt;
  return spans;
}

std::optional<MatchSpan> Regex::FindIndex(std::string_view s) const {
  if (!re_) return std::nullopt;
  std::vector<MatchSpan> spans;
  if (!searchAt(*re_, s, 0, 0, spans)) return std::nullopt;
  return spans[0];
}

// After an empty match the search goes on one character further, and an
// empty match right where the previous match ended is not reported.
std::vector<MatchSpan> Regex::FindAllIndex(std::string_view s, int64_t n) const {
  std::vector<MatchSpan> out;
  if (!re_ || n == 0) return out;
  int64_t len = int64_t(s.size());
  std::vector<MatchSpan> spans;
  int64_t prevEnd = -1;
  for (int64_t pos = 0; pos <= len && (n < 0 || int64_t(out.size()) < n);) {
    if (!searchAt(*re_, s, pos, 0, spans)) break;
    MatchSpan m = spans[0];
    bool accept = true;
    if (m.end == pos) {
      if (m.start == prevEnd) accept = false;
      int64_t w = stepWidth(s, pos);
      pos += w > 0 ? w : 1;
    } else {
      pos = m.end;
    }
    prevEnd = m.end;
    if (accept) out.push_back(m);
  }
  return out;
}

std::vector<std::string> Regex::FindAll(std::string_view s, int64_t n) const {
  std::vector<std::string> out;
  for (const MatchSpan& m : FindAllIndex(s, n)) out.emplace_back(s.substr(size_t(m.start), size_t(m.end - m.start)));
  return out;
}

std::vector<std::string> Regex::Split(std::string_view s, int64_t n) const {
  std::vector<std::string> out;
  if (n == 0 || !re_) return out;
  if (!re_->pattern().empty() && s.empty()) {
    out.emplace_back();
    return out;
  }
  int64_t beg = 0, end = 0;
  for (const MatchSpan& m : FindAllIndex(s, n)) {
    if (n > 0 && int64_t(out.size()) == n - 1) break;
    end = m.start;
    // An empty match at the very start makes no empty first piece.
    if (m.end != 0) out.emplace_back(s.substr(size_t(beg), size_t(end - beg)));
    beg = m.end;
  }
  if (end != int64_t(s.size())) out.emplace_back(s.substr(size_t(beg)));
  return out;
}

template <class Sink>
void Regex::expandInto(Sink& dst, std::string_view tmpl, std::string_view src,
                       const std::vector<MatchSpan>& groups) const {
  auto appendGroup = [&](size_t i) {
    if (i < groups.size() && groups[i].start >= 0) {
      dst.append(src.substr(size_t(groups[i].start), size_t(groups[i].end - groups[i].start)));
    }
  };
  std::vector<std::string> names;
  bool namesRead = false;
  while (!tmpl.empty()) {
    size_t at = tmpl.find('$');
    if (at == std::string_view::npos) break;
    dst.append(tmpl.substr(0, at));
    tmpl.remove_prefix(at + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name;
    int64_t num = -1;
    size_t used = 0;
    if (!extractGroupRef(tmpl, name, num, used)) {
      dst.push_back('$');  // malformed: the '$' stays as text
      continue;
    }
    tmpl.remove_prefix(used);
    if (num >= 0) {
      appendGroup(size_t(num));
      continue;
    }
    if (!namesRead) {
      names = GroupNames();
      namesRead = true;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty() && names[i] == name) {
        appendGroup(i);
        break;
      }
    }
  }
  dst.append(tmpl);
}

namespace {
// Stands in for the text in a first walk of a template: only counts.
struct ExpandedSize {
  uint64_t n = 0;
  void append(std::string_view s) noexcept { n += s.size(); }
  void push_back(char) noexcept { ++n; }
};
}  // namespace

void Regex::Expand(std::string& dst, std::string_view tmpl, std::string_view src,
                   const std::vector<MatchSpan>& groups) const {
  // A template naming a group many times multiplies the text: it is
  // measured first, and a result that could not fit fails before growing.
  ExpandedSize size;
  expandInto(size, tmpl, src, groups);
  checkAllocation("Regex.replaceAll", dst.size(), 1, size.n);
  expandInto(dst, tmpl, src, groups);
}

// Replacement walk: the text between matches is copied; an empty match right
// after a previous match is not replaced (a pattern matching both empty and
// non-empty text would otherwise replace twice); the search always advances
// by at least one character.
template <class Repl>
std::string Regex::replaceAllWith(std::string_view s, int nsub, Repl repl) const {
  std::string out;
  if (!re_) return std::string(s);
  out.reserve(s.size());
  int64_t len = int64_t(s.size());
  int64_t lastEnd = 0, pos = 0;
  std::vector<MatchSpan> spans;
  while (pos <= len) {
    if (!searchAt(*re_, s, pos, nsub, spans)) break;
    const MatchSpan& m = spans[0];
    out.append(s.substr(size_t(lastEnd), size_t(m.start - lastEnd)));
    if (m.end > lastEnd || m.start == 0) repl(out, spans);
    lastEnd = m.end;
    int64_t w = stepWidth(s, pos);
    if (pos + w > m.end) pos += w;
    else if (pos + 1 > m.end) pos += 1;
    else pos = m.end;
  }
  out.append(s.substr(size_t(lastEnd)));
  return out;
}

std::string Regex::ReplaceAll(std::string_view s, std::string_view repl) const {
  return replaceAllWith(s, int(NumGroups()), [&](std::string& out, const std::vector<MatchSpan>& groups) {
    Expand(out, repl, s, groups);
  });
}

std::string Regex::ReplaceAllLiteral(std::string_view s, std::string_view repl) const {
  return replaceAllWith(s, 0, [&](std::string& out, const std::vector<MatchSpan>&) {
    checkAllocation("Regex.replaceAllLiteral", out.size(), 1, repl.size());
    out.append(repl);
  });
}

std::pair<Ref<DynamicObject>, bool> regexMatchObject(const Regex& re, std::string_view s) {
  auto groups = re.FindSubmatchIndex(s);
  if (!groups) return {Ref<DynamicObject>(), false};
  std::vector<std::string> names = re.GroupNames();
  Ref<DynamicObject> obj = NewDynamicObject();
  for (size_t i = 0; i < groups->size(); ++i) {
    const MatchSpan& g = (*groups)[i];
    std::string_view text;
    if (g.start >= 0) text = s.substr(size_t(g.start), size_t(g.end - g.start));
    obj->Set(regexGroupKey(names, int64_t(i)), Value::string(text));
  }
  return {obj, true};
}

}  // namespace wexel
