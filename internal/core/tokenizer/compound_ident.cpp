/*
 * Sorts a word into a literal, a plain name or a compound path, and checks its spelling on the
 * way. A word is first looked up in a small per-thread table; on a miss it is compared with the
 * fixed names and literals, then a stack prefix is peeled off, and what remains is either split
 * into path segments or checked as a single name. A path ends up as one string of space-joined
 * segments plus a selector number. The check for newly defined names runs the same classification
 * and then applies a stricter spelling rule.
 */
#include "internal/core/tokenizer/compound_ident.h"

#include <utf8proc.h>

#include <memory>
#include <string>

#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

// The position in this array is the selector number, so the order must match what holders of a
// CompoundPathValue expect: "x:" is 2. Peeling compares only the first letter, which works while
// each entry is one distinct letter and a colon.
constexpr std::string_view kPrefixes[] = {"d:", "t:", "x:", "y:", "z:", "o:"};

// Words made of path characters that are nevertheless plain names (most of
// them axiom words). "@[]" and "![]" are deliberately absent: they run
// through the path walker.
constexpr std::string_view kPunctNames[] = {"()",  "@",   "!",   "~",   "^",   "@()",
                                            "!()", "@{}", "!{}", "?{}", ">ts", "ts>"};

bool isPrintableRune(int32_t r) noexcept { return isPrintRune(r); }

// Five of these characters (. ! @ ^ ~) also mark a path in hasCompoundPathPunct, so a name holding
// one would be read as a path. '>' is not refused here: "a>b" is a valid plain name.
bool isRefusedIdentPunct(int32_t r) noexcept {
  switch (r) {
    case '!': case '"': case '\'': case '.': case '@': case '^': case '`': case '~':
      return true;
    default:
      return false;
  }
}

// i must not exceed s.size(): substr would throw, and in a noexcept function that ends the
// program. A prefix that runs past the end simply compares unequal.
bool startsWith(std::string_view s, size_t i, std::string_view p) noexcept {
  return s.substr(i, p.size()) == p;
}

// True when a name segment ends at byte i.
bool endsNameAt(std::string_view s, size_t i) noexcept {
  switch (s[i]) {
    case '.': case '!': case '>': case '@': case '^': case '~':
      return true;
    // A lone "(" does not end a name; only the full pair does, so "a(b" stays one segment while
    // "a()" becomes two.
    case '(':
      return startsWith(s, i, "()");
    case '?':
      return startsWith(s, i, "?{}");
    default:
      return false;
  }
}

std::string joinSegments(const std::vector<std::string>& segs) {
  std::string out;
  for (const std::string& s : segs) {
    // The emptiness test stands for "not the first segment", which holds because the splitter
    // never produces an empty segment. "obj.count!" becomes "obj . count !".
    if (!out.empty()) out.push_back(' ');
    out += s;
  }
  return out;
}

Value compoundValue(std::string path, int64_t selector) {
  return Value::object(makeRef<CompoundPathValue>(std::move(path), selector));
}

}  // namespace

std::string CompoundPathValue::NaturalString() const { return compoundFrozenPathLiteral(*this); }

const CompoundPathValue* asCompoundPath(const Value& v) noexcept { return v.objectAs<CompoundPathValue>(); }

std::string_view stackPrefixName(int64_t selector) noexcept {
  if (selector < 0 || selector > 5) return {};
  return kPrefixes[selector];
}

std::string compoundFrozenPathLiteral(const CompoundPathValue& cp) {
  std::string out(stackPrefixName(cp.stackSelector));
  if (!cp.path.empty()) {
    if (!out.empty()) out.push_back(' ');
    out += cp.path;
  }
  return out;
}

// The returned rest is a view into word and is valid only as long as word's bytes are. Without a
// known prefix it is the whole word with selector -1.
PeeledSelector peelEnabledCompoundStackSelector(std::string_view word) noexcept {
  if (word.size() >= 2 && word[1] == ':') {
    for (int64_t i = 0; i < 6; ++i) {
      if (word[0] == kPrefixes[i][0]) return {word.substr(2), i, true};
    }
  }
  return {word, -1, false};
}

bool hasCompoundPathPunct(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '.': case '!': case '@': case '^': case '~':
        return true;
      case '(':
        if (startsWith(text, i, "()")) return true;
        break;
      case '?':
        if (startsWith(text, i, "?{}")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

Status validateIdentSpelling(std::string_view name, bool backslashAllowed) {
  if (name.empty()) return errorf("empty identifier");
  for (size_t off = 0; off < name.size();) {
    unsigned char b = static_cast<unsigned char>(name[off]);
    // Anything this test turns away, including plain spaces, backslashes and a leading ASCII
    // digit, falls through to the slower path below, which decides and words the error.
    if (b > 0x20 && b < 0x7F && b != '\\' && !(off == 0 && b >= '0' && b <= '9') && !isRefusedIdentPunct(b)) {
      ++off;  // printable ASCII that is allowed anywhere: the common case
      continue;
    }
    DecodedRune d = decodeRune(name, off);
    int32_t r = d.rune;
    // The test uses the Unicode decimal digit category, so digits of other scripts are refused at
    // the start as well as 0 to 9. Later digits are fine.
    if (off == 0 && d.valid && utf8proc_category(r) == UTF8PROC_CATEGORY_ND)
      return errorf("identifier may not start with a digit");
    if (r == '\\' && !backslashAllowed) return errorf("identifier may not contain \\");
    // A byte that is not UTF-8 names no character: refuse it as U+FFFD.
    if (!d.valid || !isPrintableRune(r) || r == ' ' || isRefusedIdentPunct(r))
      return errorf("invalid identifier character %U", r);
    off += size_t(d.width);
  }
  return {};
}

// Accepts a simple name or parts joined by "::", each part checked on its own: "str::+" is checked
// as "str" and "+". Backslashes are refused in both forms.
Status validateCompoundNameSegment(std::string_view name) {
  if (name.empty()) return errorf("empty name segment");
  if (name.find(':') == std::string_view::npos) {
    Status st = validateIdentSpelling(name, false);
    if (!st) return wrapErrorf(st.error(), "invalid compound name segment %q: %w", name, st.error());
    return {};
  }
  size_t start = 0;
  for (;;) {
    // A trailing "::" leaves start at the end of name, so the last part is empty and "a::" is
    // refused. A single colon does not separate; it stays within its part.
    size_t sep = name.find("::", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty()) return errorf("invalid :: segment in %q", name);
    if (!validateIdentSpelling(part, false)) return errorf("invalid name in :: segment %q", name);
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  return {};
}

Status validateCompoundPathSegments(const std::vector<std::string>& segments) {
  // Writing i + 1 < size() keeps an empty list from wrapping around to a huge bound. "a^.b" splits
  // into a, ^, . and b, so it fails here because "^" is not last.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] == "^" || segments[i] == "~")
      return errorf("compound: %q must be the terminal segment", segments[i]);
  }
  return {};
}

// Walks the text left to right, cutting "list@().x" into list, @(), . and x. Multi-character marks
// are tried before a name is read, and each pass consumes at least one byte.
Result<std::vector<std::string>> splitCompoundSegments(std::string_view text) {
  if (text.empty()) return errorf("empty compound");
  std::vector<std::string> segs;
  segs.reserve(8);  // most paths have a few segments: no regrowth
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '.') {
      segs.emplace_back(".");
      ++i;
    } else if (startsWith(text, i, "()")) {
      segs.emplace_back("()");
      i += 2;
    } else if (startsWith(text, i, "?{}")) {
      segs.emplace_back("?{}");
      i += 3;
    } else if (c == '@' || c == '!') {
      // At the end of the text this view is shorter than two bytes and matches no pair, so a final
      // "@" or "!" becomes a segment of its own.
      std::string_view pair = text.substr(i + 1, 2);
      if (pair == "()" || pair == "{}" || pair == "[]") {
        segs.emplace_back(text.substr(i, 3));
        i += 3;
      } else {
        segs.emplace_back(1, c);
        ++i;
      }
    } else if (c == '>') {
      // '>' also ends a name, so "a>b.c" arrives here after reading "a" and is refused, although
      // "a>b" without path marks never enters this splitter.
      return errorf("invalid compound stack-arrow segment at %q (use d:/t:/x:/y:/z:/o: prefix)", text.substr(i));
    } else if (c == '^' || c == '~') {
      segs.emplace_back(1, c);
      ++i;
    } else {
      // The first byte is taken without asking endsNameAt, which guarantees progress when a
      // segment starts with a lone "(" or "?".
      size_t j = i + 1;
      while (j < text.size() && !endsNameAt(text, j)) ++j;
      std::string_view name = text.substr(i, j - i);
      Status st = validateCompoundNameSegment(name);
      if (!st) return st.error();
      segs.emplace_back(name);
      i = j;
    }
  }
  // segs cannot be empty here, since text is not and each pass adds a segment. A leading "." is
  // allowed, but "." alone is refused.
  if (segs.back() == ".") return errorf("compound may not end with %q", ".");
  return segs;
}

Result<ClassifiedName> classifyCompoundLiteral(std::string_view text, int64_t selector) {
  std::vector<std::string> segs;
  if (hasCompoundPathPunct(text) || (!text.empty() && text[0] == '.')) {
    Result<std::vector<std::string>> r = splitCompoundSegments(text);
    if (!r) return r.error();
    segs = std::move(r.value());
  } else {
    Status st = validateCompoundNameSegment(text);
    if (!st) return st.error();
    segs.emplace_back(text);
  }
  Status st = validateCompoundPathSegments(segs);
  if (!st) return st.error();
  return ClassifiedName{TokenCompoundIdent, compoundValue(joinSegments(segs), selector)};
}

namespace {

// The names a thread classified last, by the word's hash: the core library
// alone spells a few hundred paths (`x:.append^`, `List.new^`, `str::+`)
// over and over, and checking one costs about a thousand instructions. The
// answer is a function of the word's bytes, so a kept one is as good as a
// fresh one; the value is made anew (a compound path is an object of its
// own each time, as before). Refusals are not kept.
struct KeptName {
  // Empty marks an unused slot. Empty words bypass the table, so they cannot match one.
  std::string word;
  bool compound = false;
  std::string path;  // of a compound path
  int64_t selector = -1;
};
// Must stay a power of two: keptSlot masks with this value minus one.
constexpr size_t kKeptNames = 256;
constexpr size_t kKeptNameMax = 64;  // longer words are not kept

size_t keptSlot(std::string_view w) noexcept {
  uint64_t h = 1469598103934665603ull;
  for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Only the low eight bits choose among the 256 slots, so higher bits are folded in first. Two
  // words sharing a slot merely replace each other.
  return size_t(h ^ (h >> 29)) & (kKeptNames - 1);
}

KeptName* keptNames() {
  // Each thread allocates its own table on first use and frees it on exit, so lookups need no
  // lock.
  thread_local std::unique_ptr<KeptName[]> t;
  if (!t) t = std::make_unique<KeptName[]>(kKeptNames);
  return t.get();
}

Result<ClassifiedName> classifyNameLiteralUncached(std::string_view word);

}  // namespace

Result<ClassifiedName> classifyNameLiteral(std::string_view word) {
  if (word.empty() || word.size() > kKeptNameMax) return classifyNameLiteralUncached(word);
  KeptName& k = keptNames()[keptSlot(word)];
  // The full word is compared because different words can share a slot.
  if (k.word == word) {
    if (k.compound) return ClassifiedName{TokenCompoundIdent, compoundValue(k.path, k.selector)};
    return ClassifiedName{TokenIdent, Value::string(word)};
  }
  Result<ClassifiedName> r = classifyNameLiteralUncached(word);
  if (!r) return r;
  const ClassifiedName& c = r.value();
  // Only a name whose value is the word itself is kept this way, because a hit rebuilds the value
  // from the word. null, true and false match neither branch and leave the slot as it was.
  if (c.type == TokenIdent && c.value.isString() && c.value.asString() == word) {
    k.word.assign(word);
    k.compound = false;
  } else if (const CompoundPathValue* cp = c.type == TokenCompoundIdent ? asCompoundPath(c.value) : nullptr) {
    k.word.assign(word);
    k.compound = true;
    k.path = cp->path;
    k.selector = cp->stackSelector;
  }
  return r;
}

namespace {

Result<ClassifiedName> classifyNameLiteralUncached(std::string_view word) {
  // Fixed names come first because "@" or "()" would otherwise count as paths. The length and
  // first-character test spares other words the loop; any new entry in kPunctNames must satisfy
  // it. No literal is missed, as each has at least four letters.
  if (word.size() <= 3 && std::string_view("()@!~^?>t").find(word.empty() ? ' ' : word[0]) != std::string_view::npos) {
    for (std::string_view p : kPunctNames) {
      if (word == p) return ClassifiedName{TokenIdent, Value::string(word)};
    }
  } else if (word.size() <= 5) {
    if (word == "null") return ClassifiedName{TokenNull | TokenLiteral, Value::null()};
    if (word == "true") return ClassifiedName{TokenBool | TokenLiteral, Value::boolean(true)};
    if (word == "false") return ClassifiedName{TokenBool | TokenLiteral, Value::boolean(false)};
  }
  // For "x:.append^" the selector is 2 and the rest ".append^", giving the path ". append ^". A
  // bare "x:" gives an empty path.
  PeeledSelector ps = peelEnabledCompoundStackSelector(word);
  if (ps.found) {
    if (ps.rest.empty()) return ClassifiedName{TokenCompoundIdent, compoundValue("", ps.selector)};
    Result<ClassifiedName> r = classifyCompoundLiteral(ps.rest, ps.selector);
    if (r) return r;
    // A lone prefixed word is kept as written: the word it names is looked
    // up later, so its spelling is not this reader's business.
    if (!hasCompoundPathPunct(ps.rest) && ps.rest[0] != '.')
      return ClassifiedName{TokenCompoundIdent, compoundValue(std::string(ps.rest), ps.selector)};
    return r.error();
  }
  if (hasCompoundPathPunct(word) || (!word.empty() && word[0] == '.')) return classifyCompoundLiteral(word, -1);
  if (word.find("::") != std::string_view::npos) {
    // The spelling check below accepts colons, so without this step "a::" would pass. It also
    // refuses backslashes in such words, which a word without "::" may contain.
    Status st = validateCompoundNameSegment(word);
    if (!st) return st.error();
  }
  Status st = validateIdentSpelling(word, true);
  if (!st) return st.error();
  return ClassifiedName{TokenIdent, Value::string(word)};
}

}  // namespace

Status ValidatePlainIdentName(std::string_view name) {
  // Numbers are tested first because the classifier expects words that are not numbers.
  if (looksLikeNumberStart(name))
    return errorf("validatePlainIdent: expected simple identifier, got number %q", name);
  Result<ClassifiedName> r = classifyNameLiteral(name);
  if (!r) return wrapErrorf(r.error(), "validatePlainIdent: %w", r.error());
  if (r.value().type != TokenIdent)
    return errorf("validatePlainIdent: expected simple identifier, got %q", name);
  // Classification alone is too lenient: it lets a backslash through and accepts fixed names such
  // as "@" as plain identifiers. This pass refuses both.
  Status st = validateIdentSpelling(name, false);
  if (!st) return wrapErrorf(st.error(), "validatePlainIdent: %w", st.error());
  return {};
}

}  // namespace wexel
