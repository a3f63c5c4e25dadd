#include "internal/core/tokenizer/tokenizer.h"

#include <array>

#include "internal/core/collections/list.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/tokenizer/string_source.h"
#include "internal/core/value/dangerous_runes.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

inline bool isLineBreak(Rune r) noexcept { return r == '\n' || r == '\r'; }

// Unicode White_Space, less CR and LF (line breaks are tokens).
inline bool isSpaceRune(Rune r) noexcept {
  if (r < 0x80) return r == ' ' || r == '\t' || r == 0x0B || r == 0x0C;
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
         r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

inline bool isWordEnd(Rune r) noexcept { return isLineBreak(r) || isSpaceRune(r); }

inline bool dangerous(Rune r) noexcept {
  if (r >= 0x20 && r < 0x7F) return false;  // printable ASCII: the common case
  return IsDangerousRune(r);
}

int hexValue(Rune r) noexcept {
  if (r >= '0' && r <= '9') return r - '0';
  if (r >= 'a' && r <= 'f') return r - 'a' + 10;
  if (r >= 'A' && r <= 'F') return r - 'A' + 10;
  return -1;
}

// Trims White_Space (line breaks included) from both ends of UTF-8 text.
std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    DecodedRune d = decodeRune(s, b);
    if (!d.valid || !(isSpaceRune(d.rune) || isLineBreak(d.rune))) break;
    b += size_t(d.width);
  }
  size_t e = s.size();
  while (e > b) {
    DecodedRune d = decodeLastRune(s, e);
    if (!d.valid || !(isSpaceRune(d.rune) || isLineBreak(d.rune))) break;
    e -= size_t(d.width);
  }
  return s.substr(b, e - b);
}

// Bytes that make a word a plain name when all of its bytes are among them
// and the first is not a digit: no number, stack prefix, module separator,
// path punctuation or refused character can be spelled with them.
constexpr std::array<bool, 256> kPlainNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = true;
  for (char c : std::string_view("_<>=+*/%&|,;-[]{}$")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline bool plainNameByte(unsigned char b) noexcept { return kPlainNameBytes[b]; }

// The two commonest word shapes, told apart without the general readers
// (which give the same result for them): a plain name, and a decimal Int of
// at most 18 digits (its value in n). None for anything else.
enum class PlainKind : uint8_t { None, Int, Name };
inline PlainKind plainKindOf(std::string_view w, int64_t& n) noexcept {
  if (w.empty()) return PlainKind::None;
  const unsigned char b0 = static_cast<unsigned char>(w[0]);
  if (b0 >= '0' && b0 <= '9') {
    if (w.size() > 18) return PlainKind::None;
    int64_t v = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return PlainKind::None;
      v = v * 10 + (c - '0');
    }
    n = v;
    return PlainKind::Int;
  }
  // A leading '-' or '.' may start a number.
  if (b0 == '-' || b0 == '.') return PlainKind::None;
  for (char c : w)
    if (!plainNameByte(static_cast<unsigned char>(c))) return PlainKind::None;
  if (w == "null" || w == "true" || w == "false") return PlainKind::None;
  return PlainKind::Name;
}

// plainKindOf of a word whose bytes are all plain name bytes, or of the
// word `:` (a name, as the general reader reads it).
inline PlainKind plainKindOfPlainBytes(std::string_view w, int64_t& n) noexcept {
  const unsigned char b0 = static_cast<unsigned char>(w[0]);
  if (b0 == ':') return PlainKind::Name;
  if (b0 >= '0' && b0 <= '9') return plainKindOf(w, n);
  if (b0 == '-') return w.size() == 1 ? PlainKind::Name : PlainKind::None;  // `-` alone cannot start a number
  if ((w.size() == 4 || w.size() == 5) && (w == "null" || w == "true" || w == "false")) return PlainKind::None;
  return PlainKind::Name;
}

// The bytes that end a plain word taken from the buffer.
inline bool plainWordEnd(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The same, as the token's type and value. False for anything else.
inline bool classifyPlainWord(std::string_view w, TokenType& type, Value& v) {
  int64_t n = 0;
  switch (plainKindOf(w, n)) {
    case PlainKind::Int:
      type = TokenInt | TokenLiteral;
      v = Value::integer(n);
      return true;
    case PlainKind::Name:
      type = TokenIdent;
      v = Value::string(w);
      return true;
    case PlainKind::None:
      break;
  }
  return false;
}

Token makeToken(TokenType type, Value v, int64_t line, int64_t col, std::string literal = {}) {
  Token t;
  t.Type = type;
  t.Literal = std::move(literal);
  t.Value = std::move(v);
  t.Line = line;
  t.Col = col;
  return t;
}

}  // namespace

bool isPlainNameByte(unsigned char b) noexcept { return plainNameByte(b); }

Error dangerousRuneError(Rune r) {
  return errorf(
      "dangerous character %U not allowed in source; include it in a quoted string or rune literal "
      "using \\x, \\u, or \\U escapes",
      r);
}

// ---------------------------------------------------------------- set-up

Parser::Parser(TextRead* src, Value owner)
    : Object(classIdOf<Parser>(), 0), src_(src), srcOwner_(std::move(owner)) {}

Parser::Parser(std::unique_ptr<TextRead> src)
    : Object(classIdOf<Parser>(), 0), src_(src.get()), ownedSrc_(std::move(src)) {}

Parser::Parser(std::unique_ptr<ParserStringSource> src) : Object(classIdOf<Parser>(), 0) {
  setSource(std::move(src));
}

Parser::~Parser() = default;

void Parser::setSource(TextRead* src, Value owner) {
  src_ = src;
  strSrc_ = nullptr;
  srcOwner_ = std::move(owner);
  ownedSrc_.reset();
}

void Parser::setSource(std::unique_ptr<ParserStringSource> src) {
  strSrc_ = src.get();
  src_ = src.get();
  ownedSrc_ = std::move(src);
  srcOwner_ = Value();
}

void Parser::setSource(std::unique_ptr<TextRead> src) {
  src_ = src.get();
  strSrc_ = nullptr;
  ownedSrc_ = std::move(src);
  srcOwner_ = Value();
}

void Parser::resetState() {
  nla_ = 0;
  streamEOF_ = false;
  file.clear();
  line = 1;
  col = 0;
  lineText_.clear();
  lineRunes_ = 0;
  inRaw_ = false;
  endedOpen_ = false;
  rawStart_ = {};
  rawBuf_.clear();
  inBlock_ = false;
  blockStart_ = {};
  blockBuf_.clear();
  errors.clear();
  lastComment.clear();
  own_.reset();
}

Ref<Parser> NewParserFromTextRead(TextRead* src, Value owner) { return makeRef<Parser>(src, std::move(owner)); }

Ref<Parser> NewParserFromString(std::string text, std::string file) {
  Ref<Parser> p = makeRef<Parser>(std::make_unique<ParserStringSource>(std::move(text)));
  p->file = std::move(file);
  return p;
}

// ---------------------------------------------------------------- runes

bool Parser::fill(int n) {
  while (nla_ < n && !streamEOF_) {
    if (!src_) {
      streamEOF_ = true;
      break;
    }
    if (!strSrc_) {
      // An ASCII byte the reader already holds is the rune it would decode.
      std::string_view w = src_->peekBuffered();
      if (!w.empty() && static_cast<unsigned char>(w[0]) < 0x80) {
        la_[nla_++] = Rune(static_cast<unsigned char>(w[0]));
        src_->skipBuffered(1);
        continue;
      }
    }
    auto [r, end] = strSrc_ ? strSrc_->nextRune() : src_->GetNextRune();
    if (end) {
      streamEOF_ = true;
      break;
    }
    la_[nla_++] = r;
  }
  return nla_ >= n;
}

template <class Keep>
void Parser::takeBuffered(Keep keep) {
  if (nla_ != 0 || streamEOF_ || !src_) return;
  std::string_view w = strSrc_ ? strSrc_->peekBuffered() : src_->peekBuffered();
  size_t n = 0;
  while (n < w.size() && keep(static_cast<unsigned char>(w[n]))) ++n;
  if (n != 0) {
    lineText_.append(w.data(), n);
    lineRunes_ += int64_t(n);
    consumed_ += n;
  }
  if (n < w.size() && static_cast<unsigned char>(w[n]) < 0x80) {
    la_[0] = Rune(static_cast<unsigned char>(w[n]));
    nla_ = 1;
    ++n;
  }
  if (n == 0) return;
  if (strSrc_) strSrc_->skipBuffered(n);
  else src_->skipBuffered(n);
}

void Parser::dropLookahead(int n) noexcept {
  if (n >= nla_) {
    nla_ = 0;
    return;
  }
  la_[0] = la_[1];
  nla_ = 1;
}

Rune Parser::advanceRune() {
  Rune r = la_[0];
  dropLookahead(1);
  ++consumed_;
  if (r == '\n' || r == '\r') {
    ++line;
    lineText_.clear();
    lineRunes_ = 0;
    // CR LF is one line break; the rune handed back is the CR.
    if (r == '\r' && ensureBuffered(1) && la_[0] == '\n') {
      dropLookahead(1);
      ++consumed_;
    }
    return r;
  }
  if (r < 0x80) lineText_.push_back(char(r));
  else appendRune(lineText_, r);
  ++lineRunes_;
  return r;
}

void Parser::appendOrdinary(Rune r) { appendRune(lineText_, r); }

Result<Rune> Parser::takeSourceRune() {
  if (!ensureBuffered(1)) return errorf("unexpected end of input");
  Rune r = la_[0];
  if (dangerous(r)) {
    col = curCol();
    return dangerousRuneError(r);
  }
  return advanceRune();
}

// ---------------------------------------------------------------- tokens

Result<Token> Parser::NextToken() { return takeToken(true); }

Result<Token> Parser::takeToken(bool literal) {
  Result<Token> r = readToken(literal);
  if (r) {
    TokenType t = r.value().Type;
    if (t != TokenEOF && t != TokenNewline && (t & TokenComment) == 0) col = r.value().Col;
  }
  return r;
}

// The input ended inside a raw string or block comment: reported once, and
// the open state is dropped so the next read is the plain end of input
// (a prompt that reads on after an error would otherwise repeat it forever).
Error Parser::unclosedAtEnd(const char* what) {
  col = curCol();
  endedOpen_ = true;
  inRaw_ = false;
  inBlock_ = false;
  rawBuf_.clear();
  blockBuf_.clear();
  return Error(what);
}

Status Parser::Next(Value& value, TokenType& type) {
  Result<Token> r = takeToken(false);
  if (!r) return r.error();
  value = std::move(r.value().Value);
  type = r.value().Type;
  return {};
}

Result<Token> Parser::readToken(bool literal) {
  for (;;) {
    if (!ensureBuffered(1)) {
      if (inRaw_) return unclosedAtEnd("unclosed raw string");
      if (inBlock_) return unclosedAtEnd("unclosed block comment");
      return makeToken(TokenEOF, Value(), line, curCol());
    }
    if (inBlock_) return continueBlock();
    if (inRaw_) return continueRaw();

    Rune r = la_[0];
    if (dangerous(r)) {
      col = curCol();
      return dangerousRuneError(r);
    }
    if (isLineBreak(r)) {
      Token t = makeToken(TokenNewline, Value(), line, curCol());
      advanceRune();
      return t;
    }
    if (isSpaceRune(r)) {
      // Stops at a refused rune too, so the next round reports it.
      while (ensureBuffered(1) && isSpaceRune(la_[0]) && !dangerous(la_[0])) {
        advanceRune();
        takeBuffered([](unsigned char b) { return b == ' '; });
      }
      continue;
    }
    switch (r) {
      case '#':
        if (lineRunes_ == 0) return lineComment(1, true);
        break;
      case '/':
        if (ensureBuffered(2)) {
          if (la_[1] == '/') return lineComment(2, false);
          if (la_[1] == '*') {
            blockStart_ = {line, curCol()};
            inBlock_ = true;
            blockBuf_ = "/*";
            advanceRune();
            advanceRune();
            return continueBlock();
          }
        }
        break;
      case '*':
        if (ensureBuffered(2) && la_[1] == '/') {
          col = curCol();
          return errorf("stray */");
        }
        break;
      case '"':
        return quotedString();
      case '`':
        advanceRune();
        inRaw_ = true;
        rawStart_ = {line, curCol()};
        rawBuf_.clear();
        return continueRaw();
      case '\'':
        return parseRuneToken();
      default:
        break;
    }
    return word(literal);
  }
}

Result<Token> Parser::lineComment(int markerLen, bool isHash) {
  const int64_t tLine = line, tCol = curCol();
  // The line so far is empty for '#' and ends before the marker for "//",
  // so the comment's text is what the line gains from here on.
  const size_t start = lineText_.size();
  for (int i = 0; i < markerLen; ++i) advanceRune();
  while (ensureBuffered(1) && !isLineBreak(la_[0]) && isSpaceRune(la_[0])) {
    Result<Rune> r = takeSourceRune();
    if (!r) return r.error();
  }
  const size_t textStart = lineText_.size();
  for (;;) {
    // Comments are mostly printable ASCII: take those bytes in bulk.
    takeBuffered([](unsigned char b) { return b >= 0x20 && b < 0x7F; });
    if (!ensureBuffered(1) || isLineBreak(la_[0])) break;
    if (dangerous(la_[0])) {
      col = curCol();
      return dangerousRuneError(la_[0]);
    }
    consumeOrdinary();
  }
  std::string text = lineText_.substr(textStart);
  if (!isHash) lastComment = text;
  return makeToken(TokenComment, Value::string(text), tLine, tCol, lineText_.substr(start));
}

// Every rune is appended as the rune reader hands it over, so a CR LF break
// shows as a lone CR, as in a quoted string.
Result<Token> Parser::continueBlock() {
  for (;;) {
    if (!ensureBuffered(1)) return unclosedAtEnd("unclosed block comment");
    Rune r0 = la_[0];
    if ((r0 == '*' || r0 == '/') && ensureBuffered(2)) {
      if (r0 == '*' && la_[1] == '/') {
        advanceRune();
        advanceRune();
        blockBuf_ += "*/";
        inBlock_ = false;
        std::string_view inner(blockBuf_);
        inner.remove_prefix(2);
        inner = inner.substr(0, inner.rfind("*/"));
        std::string text(trimSpace(inner));
        lastComment = text;
        Token t = makeToken(TokenComment, Value::string(text), blockStart_.Line, blockStart_.Col, std::move(blockBuf_));
        blockBuf_.clear();
        return t;
      }
      if (r0 == '/' && la_[1] == '/') {
        // A "*/" after "//" on the same line does not close the comment.
        advanceRune();
        advanceRune();
        blockBuf_ += "//";
        while (ensureBuffered(1) && !isLineBreak(la_[0])) {
          Result<Rune> r = takeSourceRune();
          if (!r) return r.error();
          appendRune(blockBuf_, r.value());
        }
        if (ensureBuffered(1)) appendRune(blockBuf_, advanceRune());
        continue;
      }
    }
    Result<Rune> r = takeSourceRune();
    if (!r) return r.error();
    appendRune(blockBuf_, r.value());
  }
}

Result<Token> Parser::continueRaw() {
  for (;;) {
    if (!ensureBuffered(1)) return unclosedAtEnd("unclosed raw string");
    Result<Rune> r = takeSourceRune();
    if (!r) return r.error();
    Rune c = r.value();
    if (c == '`') {
      inRaw_ = false;
      Token t = makeToken(TokenRawString | TokenLiteral, Value::string(rawBuf_), rawStart_.Line, rawStart_.Col);
      rawBuf_.clear();
      return t;
    }
    if (isLineBreak(c)) rawBuf_.push_back('\n');
    else appendRune(rawBuf_, c);
  }
}

Result<Token> Parser::quotedString() {
  const int64_t sLine = line, sCol = curCol();
  advanceRune();
  std::string s;
  for (;;) {
    if (!ensureBuffered(1)) {
      col = curCol();
      return errorf("unclosed string");
    }
    Result<Rune> r = takeSourceRune();
    if (!r) return r.error();
    Rune c = r.value();
    if (c == '"') break;
    if (c == '\\') {
      const int64_t bsCol = curCol() - 1;
      Result<Escape> e = decodeBackslashEscape();
      if (!e) {
        // Point at the opening quote. In a string that spans lines the line
        // number stays at the read position (moving it back would misnumber
        // every later line), so the caret goes under the failing escape.
        if (line == sLine) col = sCol;
        else col = lineRunes_ == 0 ? 1 : bsCol;
        return e.error();
      }
      if (e.value().isByte) s.push_back(char(e.value().byte));
      else appendRune(s, e.value().rune);
      continue;
    }
    if (c < 0x80) s.push_back(char(c));
    else appendRune(s, c);
  }
  return makeToken(TokenString | TokenLiteral, Value::string(s), sLine, sCol);
}

Status classifyWord(std::string_view w, TokenType& type, Value& v) {
  if (classifyPlainWord(w, type, v)) return {};
  if (looksLikeNumberStart(w)) {
    Result<NumberLiteral> n = parseNumberLiteral(w);
    if (!n) return n.error();
    type = n.value().type;
    v = std::move(n.value().value);
    return {};
  }
  Result<ClassifiedName> c = classifyNameLiteral(w);
  if (!c) return c.error();
  type = c.value().type;
  v = std::move(c.value().value);
  return {};
}

Result<Token> Parser::word(bool literal) {
  const int64_t wLine = line, wCol = curCol();
  const size_t start = lineText_.size();
  while (ensureBuffered(1)) {
    Rune r = la_[0];
    if (isWordEnd(r)) break;
    if (dangerous(r)) {
      col = curCol();
      return dangerousRuneError(r);
    }
    consumeOrdinary();
    // Printable ASCII other than the space neither ends a word nor is refused.
    takeBuffered([](unsigned char b) { return b > 0x20 && b < 0x7F; });
  }
  // The token is built in place in the result: this is the hot path.
  Result<Token> out = Token();
  Token& t = out.value();
  const std::string_view w = std::string_view(lineText_).substr(start);
  if (literal) t.Literal.assign(w);
  t.Line = wLine;
  t.Col = wCol;
  if (Status st = classifyWord(w, t.Type, t.Value); !st) {
    line = wLine;
    col = wCol;
    errors.push_back(formatFault(st.error(), this));
    return st.error();
  }
  return out;
}

// ---------------------------------------------------------------- literals

Result<Token> Parser::parseRuneToken() {
  const int64_t rLine = line, rCol = curCol();
  advanceRune();
  if (!ensureBuffered(1)) return errorf("unclosed rune literal at line %d", rLine);
  Rune val;
  if (la_[0] == '\\') {
    advanceRune();
    Result<Escape> e = decodeBackslashEscape();
    if (!e) return wrapErrorf(e.error(), "rune escape at line %d: %w", rLine, e.error());
    val = e.value().isByte ? Rune(e.value().byte) : e.value().rune;
  } else {
    Result<Rune> r = takeSourceRune();
    if (!r) return r.error();
    if (r.value() == '\'') return errorf("empty rune literal at line %d", rLine);
    val = r.value();
  }
  if (!ensureBuffered(1) || la_[0] != '\'') return errorf("multi-rune or unclosed rune literal at line %d", rLine);
  advanceRune();
  if (!validRune(val)) return errorf("invalid rune code point at line %d", rLine);
  return makeToken(TokenRune | TokenLiteral, Value::integer(val), rLine, rCol);
}

Result<Parser::Escape> Parser::decodeBackslashEscape() {
  if (!ensureBuffered(1)) return errorf("unclosed escape");
  Result<Rune> rc = takeSourceRune();
  if (!rc) return rc.error();
  Rune c = rc.value();
  auto rune = [](Rune r) { return Escape{r, 0, false}; };
  switch (c) {
    case '"': case '\'': case '\\': return rune(c);
    case 'a': return rune(0x07);
    case 'b': return rune(0x08);
    case 'f': return rune(0x0C);
    case 'n': return rune(0x0A);
    case 'r': return rune(0x0D);
    case 't': return rune(0x09);
    case 'v': return rune(0x0B);
    case 'x': {
      Result<uint64_t> h = readHexDigits(2);
      if (!h) return wrapErrorf(h.error(), "\\x escape: %w", h.error());
      return Escape{0, uint8_t(h.value()), true};
    }
    case 'u': {
      Result<uint64_t> h = readHexDigits(4);
      if (!h) return wrapErrorf(h.error(), "\\u escape: %w", h.error());
      Rune r = Rune(h.value());
      if (!validRune(r)) return errorf("invalid \\u code point %U", r);
      return rune(r);
    }
    case 'U': {
      Result<uint64_t> h = readHexDigits(8);
      if (!h) return wrapErrorf(h.error(), "\\U escape: %w", h.error());
      if (h.value() > uint64_t(kMaxRune) || !validRune(Rune(h.value()))) return errorf("invalid \\U code point");
      return rune(Rune(h.value()));
    }
    default:
      return errorf("invalid escape \\%c", c);
  }
}

Result<uint64_t> Parser::readHexDigits(int count) {
  std::string got;
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (!ensureBuffered(1)) return errorf("want %d hex digits", count);
    int d = hexValue(la_[0]);
    if (d < 0) return errorf("invalid hex %q", got);
    got.push_back(char(advanceRune()));
    v = v * 16 + uint64_t(d);
  }
  return v;
}

// ---------------------------------------------------------------- stacks

namespace {

// A word starting with '/' or '*' that opens a comment or is a stray close
// (the bytes after it are in `w`, which goes on past the word's end).
bool opensComment(std::string_view w, size_t at) noexcept {
  const char c0 = w[at], c1 = w[at + 1];
  return (c0 == '/' && (c1 == '/' || c1 == '*')) || (c0 == '*' && c1 == '/');
}

// The plain word at w[b..e) in a buffer that holds it whole with the byte
// that ends it: its kind (None when it is something else).
PlainKind plainWordAt(std::string_view w, size_t b, size_t& e, int64_t& n) noexcept {
  e = b;
  while (e < w.size() && plainNameByte(static_cast<unsigned char>(w[e]))) ++e;
  if (e == b && b + 1 < w.size() && w[b] == ':' && plainWordEnd(w[b + 1])) ++e;  // the word `:`
  if (e == b || e >= w.size() || !plainWordEnd(w[e]) || opensComment(w, b)) return PlainKind::None;
  return plainKindOfPlainBytes(w.substr(b, e - b), n);
}

}  // namespace

std::string_view Parser::heldSpaceThenBuffered() {
  if (inRaw_ || inBlock_ || !src_ || nla_ != 1 || la_[0] != ' ') return {};
  return strSrc_ ? strSrc_->peekBuffered() : src_->peekBuffered();
}

bool Parser::PeekPlainName(std::string_view& name) {
  const std::string_view w = heldSpaceThenBuffered();
  size_t b = 0;
  while (b < w.size() && w[b] == ' ') ++b;
  size_t e;
  int64_t n;
  if (plainWordAt(w, b, e, n) != PlainKind::Name) return false;
  name = w.substr(b, e - b);
  return true;
}

bool Parser::PeekWord(std::string_view& word) {
  const std::string_view w = heldSpaceThenBuffered();
  size_t b = 0;
  while (b < w.size() && w[b] == ' ') ++b;
  size_t e = b;
  while (e < w.size() && w[e] > 0x20 && w[e] < 0x7F) ++e;
  if (e == b || e >= w.size() || !plainWordEnd(w[e])) return false;
  // What would not be read as a word: a string, a raw string, a rune, a
  // comment or a stray close.
  const char c0 = w[b];
  if (c0 == '"' || c0 == '`' || c0 == '\'' || opensComment(w, b)) return false;
  word = w.substr(b, e - b);
  return true;
}

bool Parser::TakePlainWord(PlainWord& out) {
  if (inRaw_ || inBlock_ || !src_) return false;
  // After a line break nothing is held: the first rune is read as the
  // general reader would read it first.
  if (nla_ == 0 && !ensureBuffered(1)) return false;
  if (const std::string_view w = heldSpaceThenBuffered(); !w.empty()) {
    // The common case in one step: the space held, more spaces and a plain
    // word in the buffer, taken with the same accounting as the steps below.
    size_t b = 0;
    while (b < w.size() && w[b] == ' ') ++b;
    size_t e;
    const PlainKind kind = plainWordAt(w, b, e, out.n);
    if (kind != PlainKind::None) {
      lineText_.push_back(' ');
      const size_t start = lineText_.size() + b;
      lineText_.append(w.data(), e);
      lineRunes_ += int64_t(1 + b);
      col = curCol();
      lineRunes_ += int64_t(e - b);
      consumed_ += 1 + e;
      la_[0] = Rune(static_cast<unsigned char>(w[e]));
      if (strSrc_) strSrc_->skipBuffered(e + 1);
      else src_->skipBuffered(e + 1);
      out.isName = kind == PlainKind::Name;
      out.name = out.isName ? std::string_view(lineText_).substr(start) : std::string_view();
      return true;
    }
  }
  while (nla_ == 1 && la_[0] == ' ') {
    advanceRune();
    takeBuffered([](unsigned char b) { return b == ' '; });
  }
  if (nla_ != 1 || la_[0] >= 0x80) return false;
  const bool colon = la_[0] == ':';
  if (!colon && !plainNameByte((unsigned char)la_[0])) return false;
  const std::string_view w = strSrc_ ? strSrc_->peekBuffered() : src_->peekBuffered();
  size_t n = 0;
  if (!colon)
    while (n < w.size() && plainNameByte(static_cast<unsigned char>(w[n]))) ++n;
  if (n == w.size()) return false;
  const char end = w[n];
  if (!plainWordEnd(end)) return false;
  // '/' and '*' may open a comment or be a stray close.
  const char first = char(la_[0]);
  if ((first == '/' && (w[0] == '/' || w[0] == '*')) || (first == '*' && w[0] == '/')) return false;
  const size_t start = lineText_.size();
  lineText_.push_back(char(la_[0]));
  lineText_.append(w.data(), n);
  const std::string_view word = std::string_view(lineText_).substr(start);
  const PlainKind kind = plainKindOfPlainBytes(word, out.n);
  if (kind == PlainKind::None) {
    lineText_.resize(start);
    return false;
  }
  out.isName = kind == PlainKind::Name;
  out.name = out.isName ? word : std::string_view();
  // The word is read as the general reader reads it: its runes consumed,
  // the rune after it held as the look-ahead.
  col = curCol();
  lineRunes_ += int64_t(n + 1);
  consumed_ += n + 1;
  la_[0] = Rune(static_cast<unsigned char>(end));
  if (strSrc_) strSrc_->skipBuffered(n + 1);
  else src_->skipBuffered(n + 1);
  return true;
}

bool Parser::TakeLineBreak() {
  if (inRaw_ || inBlock_ || nla_ == 0 || !isLineBreak(la_[0])) return false;
  advanceRune();
  return true;
}

bool Parser::pushPlainWord(Stack<Value>& st) {
  PlainWord w;
  if (!TakePlainWord(w)) return false;
  if (w.isName) {
    st.Push(Value::string(w.name));
    st.Push(Value::integer(TokenIdent));
  } else {
    st.Push(Value::integer(w.n));
    st.Push(Value::integer(TokenInt | TokenLiteral));
  }
  return true;
}

Status Parser::PushNext(Stack<Value>& st) {
  if (pushPlainWord(st)) return {};
  Result<Token> r = takeToken(false);
  if (!r) return r.error();
  Token& t = r.value();
  if (t.Type == TokenEOF) {
    st.Push(Value::integer(0));
    return {};
  }
  st.Push(std::move(t.Value));
  st.Push(Value::integer(t.Type));
  return {};
}

Status pushNextToken(Parser& p, Stack<Value>& st) { return p.PushNext(st); }

bool StreamEOFOnStack(const Stack<Value>& st) {
  if (st.Len() == 0) return false;
  const Value& top = st.At(0);
  return top.isInt() && top.asInt() == 0;
}

bool PopStreamEOF(Stack<Value>& st) {
  if (!StreamEOFOnStack(st)) return false;
  st.Pop();
  return true;
}

void Parser::PushNextAsIdentifier(Stack<Value>& st) {
  for (;;) {
    Result<Token> r = NextToken();
    if (!r) raise(wrapErrorf(r.error(), "PushNextAsIdentifier: %w", r.error()));
    const Token& t = r.value();
    if (t.Type == TokenNewline || (t.Type & TokenComment) != 0) continue;
    if (t.Type == TokenEOF) raisef("PushNextAsIdentifier: unexpected end of input");
    if ((t.Type & TokenCompoundIdent) != 0)
      raisef("PushNextAsIdentifier: expected simple identifier, got compound identifier %q", t.Literal);
    if ((t.Type & TokenIdent) == 0)
      raisef("PushNextAsIdentifier: expected simple identifier, got token type %d (%q)", t.Type,
             tokenLiteralString(t.Value));
    if (!t.Value.isString()) raisef("PushNextAsIdentifier: identifier token has type %T", t.Value);
    st.Push(t.Value);
    return;
  }
}

// ---------------------------------------------------------------- whole texts

Parser::LineResult Parser::ParseLine(std::string_view text) {
  setSource(std::make_unique<ParserStringSource>(std::string(text)));
  resetState();
  LineResult out;
  for (;;) {
    Result<Token> r = NextToken();
    if (!r) {
      out.err = r.error();
      break;
    }
    if (r.value().Type == TokenEOF) break;
    out.tokens.push_back(std::move(r.value()));
  }
  out.open = inRaw_ || inBlock_ || endedOpen_;
  return out;
}

std::string Parser::GetClearLastComment() {
  std::string s = std::move(lastComment);
  lastComment.clear();
  return s;
}

void Parser::showNestedPosition(const Parser& inner) {
  if (&inner == this) return;
  if (!own_) own_ = std::make_unique<OwnPosition>(OwnPosition{file, line, col, lineText_, lineRunes_});
  file = inner.file;
  line = inner.line;
  col = inner.col;
  lineText_ = inner.lineText_;
  lineRunes_ = inner.lineRunes_;
}

void Parser::restoreOwnPosition() {
  if (!own_) return;
  file = std::move(own_->file);
  line = own_->line;
  col = own_->col;
  lineText_ = std::move(own_->lineText);
  lineRunes_ = own_->lineRunes;
  own_.reset();
}

void Parser::drainToEndOfLine() {
  for (;;) {
    const uint64_t before = consumed_;
    try {
      Result<Token> r = NextToken();
      if (r) {
        if (r.value().Type == TokenEOF || r.value().Type == TokenNewline) return;
        continue;
      }
      if (consumed_ != before) continue;
      if (!ensureBuffered(1)) return;
      advanceRune();  // the rune the error left unread
    } catch (const Fault&) {
      return;  // the source itself failed; nothing more can be read from it
    }
  }
}

void Parser::drainToStreamEOF() {
  nla_ = 0;
  try {
    while (src_ && !streamEOF_) {
      if (src_->GetNextRune().second) break;
    }
  } catch (const Fault&) {
    // A source that fails cannot be read further; it counts as ended.
  }
  streamEOF_ = true;
  // Nothing is left to close an open raw string or comment: the next read
  // is the plain end of input.
  inRaw_ = false;
  inBlock_ = false;
  rawBuf_.clear();
  blockBuf_.clear();
}

std::string tokenLiteralString(const Value& v) {
  if (v.isNull()) return {};
  if (v.isString()) return std::string(v.asString());
  if (const CompoundPathValue* cp = asCompoundPath(v)) return compoundFrozenPathLiteral(*cp);
  // A generic list shows its length (its natural text is just "List").
  if (const AnyList* l = v.objectAs<AnyList>()) return format("List(len=%d)", l->Len());
  return format("%v", v);
}

}  // namespace wexel
