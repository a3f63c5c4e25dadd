/*
 * Percent-encodes and decodes URL text, turns query strings into name and value lists and back,
 * normalises slash-separated paths, and checks, canonicalises or compares header-style names. Both
 * escapers share one unreserved set and one hex writer, and the query parser and writer are built
 * on the same escape rules, so what one writes the other reads back. Letter and digit tests are
 * spelled out in ASCII, so no result depends on the locale. The functions share no mutable state
 * and can be called in any order.
 */
#include "internal/core/io/http/url_codec.h"

#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool unreserved(unsigned char c) noexcept { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

int hexVal(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an unsigned char so that the shift yields 0 to 15 for high bytes too: 0xE9 gives index 14,
// then 9, and appends %E9.
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) out += char(c);
    else if (c == ' ') out += '+';
    else appendEscaped(out, c);
  }
  return out;
}

// A slash stays as it is, so a whole path can be passed. A percent sign does not, so text already
// escaped is escaped again: %20 becomes %2520.
std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = unreserved(c);
    switch (c) {
      case '/': case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) out += char(c);
    else appendEscaped(out, c);
  }
  return out;
}

// One pass, and decoded bytes are not looked at again: %2541 gives %41, not A. Decoding may yield
// any byte, NUL included.
Result<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside s. For "%4", i + 2 is 2 and the size is 2, so it fails; substr
      // clamps, so the message shows just what is there.
      if (i + 2 >= s.size()) return errorf("bad percent escape %q", s.substr(i, 3));
      int hi = hexVal(static_cast<unsigned char>(s[i + 1]));
      int lo = hexVal(static_cast<unsigned char>(s[i + 2]));
      if (hi < 0 || lo < 0) return errorf("bad percent escape %q", s.substr(i, 3));
      out += char(hi << 4 | lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string encodeQuery(const QueryValues& q) {
  std::string out;
  for (const auto& [name, values] : q) {
    std::string key = queryEscape(name);
    // A name with several values is written once per value, and one with an empty list leaves no
    // trace.
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

// A bad pair is skipped and parsing goes on, so the result holds every pair that decoded. Only the
// first error is kept, and err may be null.
QueryValues parseQuery(std::string_view raw, std::optional<Error>* err) {
  QueryValues q;
  auto fail = [&](Error e) {
    if (err && !*err) *err = std::move(e);
  };
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Tested before decoding, so a semicolon sent as %3B is accepted as data.
    if (pair.find(';') != std::string_view::npos) {
      fail(Error(R"(";" is not a separator)"));
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    // A pair without '=' counts as a name with an empty value.
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    Result<std::string> name = unescape(rawName, true);
    if (!name) {
      fail(name.error());
      continue;
    }
    Result<std::string> value = unescape(rawValue, true);
    if (!value) {
      fail(value.error());
      continue;
    }
    q[std::move(name).value()].push_back(std::move(value).value());
  }
  return q;
}

// Works on the text alone. The segments are views into p, joined into a new string at the end; a
// trailing slash is lost.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." segments of a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Only a real segment can be popped, never a kept "..". So "a/../../b" drops a, keeps one
      // ".." and gives "../b", while "/../a" gives "/a".
      if (parts.size() > dotdots) parts.pop_back();
      else if (!rooted) {
        parts.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  std::string joined;
  if (a.empty()) joined = std::string(b);
  else if (b.empty()) joined = std::string(a);
  else joined = std::string(a) + "/" + std::string(b);
  return cleanPath(joined);
}

bool isToken(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Gives "Content-Type" for "content-TYPE". A name with any byte outside the token set comes back
// unchanged.
std::string canonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!isAlnum(c) && !isToken(std::string_view(reinterpret_cast<const char*>(&c), 1))) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// Folds ASCII letters only; bytes from 0x80 up must match exactly.
bool equalFold(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

}  // namespace wexel::http
