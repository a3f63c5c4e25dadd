#include "internal/core/lib/text/json_scan.h"

#include <string>
#include <vector>

#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

bool isJsonSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

size_t skipSpace(std::string_view s, size_t i) noexcept {
  while (i < s.size() && isJsonSpace(s[i])) ++i;
  return i;
}

// The character at off as the messages show it: 'x' for printable ASCII,
// else U+XXXX (so a stray no-break space does not read as a blank).
std::string shownChar(std::string_view s, size_t off) {
  unsigned char c = static_cast<unsigned char>(s[off]);
  if (c > 0x20 && c < 0x7f) return std::string{'\'', char(c), '\''};
  DecodedRune d = decodeRune(s, off);
  if (!d.valid) return format("byte %#x", int(c));
  return format("U+%04X", int(d.rune));
}

// A token that cannot be read: what is wrong and where. Thrown inside this
// file only; the scanner reports it as a token of kind Error.
struct ScanFailure {
  std::string message;
};

[[noreturn, gnu::cold]] void fail(std::string_view what, size_t off) {
  throw ScanFailure{format("%s at offset %d", what, int64_t(off))};
}

[[noreturn, gnu::cold]] void failUnexpected(std::string_view s, size_t off) {
  fail("unexpected character " + shownChar(s, off), off);
}

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at off (the backslash), or -1.
int32_t readHex4(std::string_view s, size_t off) noexcept {
  if (off + 6 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = off + 2; k < off + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// A string from its opening quote at start; returns the offset past the
// closing quote. Its text is set to the bytes between the quotes when they
// hold no escape (nothing is copied), else decoded into out.
size_t scanString(std::string_view s, size_t start, int64_t maxString, std::string& out, std::string_view& text) {
  size_t i = start + 1;
  size_t run = i;  // start of the plain bytes not yet copied
  auto tooLong = [&](size_t extra) {
    if (int64_t(out.size() + extra) > maxString) fail(format("string longer than %d bytes", maxString), start);
  };
  while (true) {
    if (i >= s.size()) fail("unterminated string", start);
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') break;
    if (c < 0x20) fail(format("control character U+%04X in string", int(c)), i);
    if (c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      DecodedRune d = decodeRune(s, i);
      if (!d.valid) fail("invalid UTF-8", i);
      i += size_t(d.width);
      continue;
    }
    // An escape: copy the plain run before it, then its character.
    tooLong(i - run);
    out.append(s.substr(run, i - run));
    if (i + 1 >= s.size()) fail("unterminated string", start);
    char e = s[i + 1];
    size_t width = 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        int32_t r = readHex4(s, i);
        if (r < 0) fail("invalid \\u escape", i);
        width = 6;
        if (r >= 0xDC00 && r <= 0xDFFF) fail(format("lone surrogate \\u%04x", int(r)), i);
        if (r >= 0xD800 && r <= 0xDBFF) {
          int32_t lo = (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? readHex4(s, i + 6) : -1;
          if (lo < 0xDC00 || lo > 0xDFFF) fail(format("lone surrogate \\u%04x", int(r)), i);
          r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
          width = 12;
        }
        appendRune(out, r);
        break;
      }
      default:
        fail("invalid escape " + shownChar(s, i + 1), i);
    }
    i += width;
    run = i;
  }
  tooLong(i - run);
  if (run == start + 1) {
    text = s.substr(run, i - run);
  } else {
    out.append(s.substr(run, i - run));
    text = out;
  }
  return i + 1;
}

// A number from its first byte at start; returns the offset past it.
size_t scanNumber(std::string_view s, size_t start, Value& out) {
  size_t i = start;
  if (s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) fail("invalid number", start);
  if (s[i] == '0') {
    ++i;
    if (i < s.size() && isDigit(s[i])) fail("leading zero in number", start);
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !isDigit(s[i])) fail("invalid number", start);
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) fail("invalid number", start);
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (!parseJsonNumber(s.substr(start, i - start), out)) fail("number out of range", start);
  return i;
}

size_t scanLiteral(std::string_view s, size_t start, std::string_view word) {
  if (s.substr(start, word.size()) != word) failUnexpected(s, start);
  return start + word.size();
}

JsonScan scanToken(std::string_view s, size_t off, int64_t maxString) {
  size_t i = skipSpace(s, off);
  if (i >= s.size()) return {i, Value(), JsonToken::End};
  JsonScan t{i + 1, Value(), JsonToken::Scalar};
  switch (s[i]) {
    case '{': t.kind = JsonToken::BeginObject; break;
    case '}': t.kind = JsonToken::EndObject; break;
    case '[': t.kind = JsonToken::BeginArray; break;
    case ']': t.kind = JsonToken::EndArray; break;
    case ':': t.kind = JsonToken::Colon; break;
    case ',': t.kind = JsonToken::Comma; break;
    case '"': {
      std::string decoded;
      std::string_view text;
      t.next = scanString(s, i, maxString, decoded, text);
      t.value = Value::string(text);
      t.kind = JsonToken::String;
      break;
    }
    case 't':
      t.next = scanLiteral(s, i, "true");
      t.value = Value::boolean(true);
      break;
    case 'f':
      t.next = scanLiteral(s, i, "false");
      t.value = Value::boolean(false);
      break;
    case 'n': t.next = scanLiteral(s, i, "null"); break;
    default:
      if (s[i] != '-' && !isDigit(s[i])) failUnexpected(s, i);
      t.next = scanNumber(s, i, t.value);
  }
  t.next = skipSpace(s, t.next);
  return t;
}

}  // namespace

JsonScan scanJsonToken(std::string_view s, size_t off, int64_t maxString) {
  try {
    return scanToken(s, off, maxString);
  } catch (ScanFailure& e) {
    return {off, Value::string(e.message), JsonToken::Error};
  }
}

namespace {

// The model of what json::parse keeps for each part of a document, in
// bytes (measured on the containers it fills: a List's 16-byte cells with
// the slack of doubling, a Map's 40-byte slots, searched in order while
// there are few and indexed from nine on, a DynamicObject's fields, the
// counted block of a string too long to sit in its cell).
constexpr uint64_t kArrayCost = 96;     // the List object
constexpr uint64_t kElementCost = 32;   // one cell of an array, with growth slack
struct ObjectCost {
  uint64_t object;  // the container with its first block
  uint64_t member;  // one member: its place, growth slack, index share
};
constexpr ObjectCost kMapCost{256, 80};
constexpr ObjectCost kDynamicObjectCost{384, 136};
constexpr uint64_t kLongStringCost = 32;  // the counted block's header and rounding
constexpr size_t kInlineString = 14;    // the longest text held in the cell itself

// A token as the count sees it: its kind and, for a string, the length of
// its text as written (never shorter than the decoded text). Nothing is
// decoded or converted, and only what a token cannot start with ends the
// count (as End): the parse itself refuses what is malformed.
struct CostToken {
  size_t next;
  JsonToken kind;
  size_t length;
};

CostToken skipToken(std::string_view s, size_t off) noexcept {
  const size_t i = skipSpace(s, off);
  if (i >= s.size()) return {i, JsonToken::End, 0};
  switch (s[i]) {
    case '{': return {i + 1, JsonToken::BeginObject, 0};
    case '}': return {i + 1, JsonToken::EndObject, 0};
    case '[': return {i + 1, JsonToken::BeginArray, 0};
    case ']': return {i + 1, JsonToken::EndArray, 0};
    case ':': return {i + 1, JsonToken::Colon, 0};
    case ',': return {i + 1, JsonToken::Comma, 0};
    case '"': {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;  // an escaped quote does not end it
      if (j >= s.size()) return {s.size(), JsonToken::End, 0};
      return {j + 1, JsonToken::String, j - i - 1};
    }
    default: {
      const char c = s[i];
      if (c != '-' && c != 't' && c != 'f' && c != 'n' && !isDigit(c)) return {i, JsonToken::End, 0};
      size_t j = i + 1;  // a number or a literal runs to the next delimiter
      while (j < s.size() && !isJsonSpace(s[j]) && s[j] != ',' && s[j] != ']' && s[j] != '}' && s[j] != ':' &&
             s[j] != '[' && s[j] != '{' && s[j] != '"')
        ++j;
      return {j, JsonToken::Scalar, 0};
    }
  }
}

}  // namespace

uint64_t jsonParseCost(std::string_view s, bool dynamicObjects) {
  const ObjectCost objectCost = dynamicObjects ? kDynamicObjectCost : kMapCost;
  uint64_t cost = 0;
  std::vector<bool> inObject;  // the open containers, innermost last
  bool expectKey = false;
  size_t off = 0;
  for (;;) {
    const CostToken t = skipToken(s, off);
    if (t.kind == JsonToken::End) break;
    off = t.next;
    bool startsValue = t.kind == JsonToken::Scalar || t.kind == JsonToken::String ||
                       t.kind == JsonToken::BeginArray || t.kind == JsonToken::BeginObject;
    if (t.kind == JsonToken::String && t.length > kInlineString) cost += kLongStringCost + t.length;
    if (startsValue && !inObject.empty()) {
      if (!inObject.back()) cost += kElementCost;
      else if (expectKey) {
        cost += objectCost.member;
        expectKey = false;
        continue;  // the key; its value follows the colon
      }
    }
    switch (t.kind) {
      case JsonToken::BeginArray:
        cost += kArrayCost;
        inObject.push_back(false);
        break;
      case JsonToken::BeginObject:
        cost += objectCost.object;
        inObject.push_back(true);
        expectKey = true;
        break;
      case JsonToken::EndArray:
      case JsonToken::EndObject:
        if (!inObject.empty()) inObject.pop_back();
        expectKey = false;
        break;
      case JsonToken::Comma: expectKey = !inObject.empty() && inObject.back(); break;
      default: break;
    }
    if (inObject.size() > 1024) break;  // far past any depth the parse takes
  }
  return cost;
}

void nativeStringJsonCostRefusal(RunFrame* f, const TypeObjPair& p) {
  std::string_view s = checkString(p.Obj);
  const bool dynamicObjects = popBool(f->ds());
  uint64_t cost = jsonParseCost(s, dynamicObjects);
  Status st = allocationStatus("json", cost);
  // The parse adds its own label: "json::parse: cannot allocate N bytes".
  if (!st) f->ds().Push(Value::string(std::string_view(st.error().message()).substr(6)));
  f->ds().Push(Value::boolean(!st));
}

void nativeStringScanJsonToken(RunFrame* f, const TypeObjPair& p) {
  std::string_view s = checkString(p.Obj);
  int64_t maxString = popInt(f->ds());
  int64_t off = popIndex(f->ds(), int64_t(s.size()) + 1);
  JsonScan t = scanJsonToken(s, size_t(off), maxString);
  f->ds().Push(Value::integer(int64_t(t.next)));
  f->ds().Push(std::move(t.value));
  f->ds().Push(Value::integer(int64_t(t.kind)));
}

}  // namespace wexel
