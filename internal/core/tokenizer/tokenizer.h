// The tokenizer. A Parser reads runes from a text source on demand and
// hands out one token at a time: line breaks, comments, quoted and raw
// strings, rune literals, and whitespace-separated words, which become
// number literals or names (compound_ident.h). It keeps the line and column
// of its read position so every error can be shown where it happened
// (located_error.h), and refuses invisible or direction-changing runes
// anywhere in source text.
//
// A parser belongs to one task's run environment and is used by that
// task's thread only. It returns errors; it raises only from
// PushNextAsIdentifier, and a failing source raises its own fault through
// any reading call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/tokenizer/string_source.h"
#include "internal/core/tokenizer/token.h"
#include "internal/core/value/error.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

// "dangerous character %U not allowed in source; ..." for rune r.
Error dangerousRuneError(Rune r);

// What a whitespace-free word of source text reads as: a number literal, a
// null/true/false literal, a plain or a compound identifier, with its value;
// the error the tokenizer reports for it otherwise.
Status classifyWord(std::string_view word, TokenType& type, Value& value);
// A byte of the plain names the tokenizer reads without classifying them:
// letters, digits and "_<>=+*/%&|,;-[]{}$" (no number, stack prefix, module
// separator or path punctuation can be spelled with them).
bool isPlainNameByte(unsigned char b) noexcept;

class Parser final : public Object {
 public:
  static constexpr const char* kHostName = "Parser";

  // Reads from `src` (null: an empty source). `owner`, when it holds an
  // object, keeps the source alive as long as the parser reads from it.
  explicit Parser(TextRead* src = nullptr, Value owner = Value());
  explicit Parser(std::unique_ptr<TextRead> src);
  explicit Parser(std::unique_ptr<ParserStringSource> src);
  ~Parser() override;

  // ---- position and documentation state (read by located errors, the
  // colon compiler and the prompt; error paths elsewhere may set col)
  std::string file;        // source path; empty for text not from a file
  int64_t line = 1;        // 1-based line of the read position
  int64_t col = 0;         // column of the last token delivered, or of an error; 0: none yet
  std::vector<std::string> errors;  // located messages of word errors, in order
  std::string lastComment;          // documentation for the next definition

  // Runes of the current line consumed so far.
  const std::string& lineText() const noexcept { return lineText_; }
  // An outer parser takes a nested parser's error position so that the
  // error is reported where it happened; its own position is kept aside.
  void showNestedPosition(const Parser& inner);
  // After the error is reported (or the nested source is done) the parser
  // goes back to its own position, so its lines keep their numbers.
  void restoreOwnPosition();
  bool inRaw() const noexcept { return inRaw_; }
  bool inBlock() const noexcept { return inBlock_; }

  // ---- reading tokens
  // One token with its literal text and position. On success `col` becomes
  // the token's column unless it is the end, a line break or a comment.
  Result<Token> NextToken();
  // The same, giving only the value and the type.
  Status Next(Value& value, TokenType& type);
  // Reads one token and pushes it: end of input as a lone Int 0, a line
  // break as null under Int 8192, anything else as its value under its type
  // as an Int. On error nothing is pushed. Raises when the stack is full.
  Status PushNext(Stack<Value>& st);
  // PushNext's common case without a token or a value: the spaces before
  // the next token, then a plain name or a decimal Int of at most 18 digits
  // lying whole in the source's buffer, read exactly as PushNext reads it.
  // False when the next token is anything else (having read only spaces);
  // PushNext then goes on from the same state. The name is valid until the
  // parser reads again.
  struct PlainWord {
    bool isName = false;
    std::string_view name;  // the name, when isName
    int64_t n = 0;          // the Int, otherwise
  };
  bool TakePlainWord(PlainWord& out);
  // The name TakePlainWord would take next when it lies after the held
  // space, without reading anything. False when that is not a plain name.
  // The name is valid until the parser reads again.
  bool PeekPlainName(std::string_view& name);
  // The bytes of the next token when it lies after the held space as one
  // word of printable ASCII whole in the buffer (not a string, rune or
  // comment), without reading anything: what the general reader would
  // read as a word and classify (classifyWord). The view is valid until
  // the parser reads again.
  bool PeekWord(std::string_view& word);
  // Reads a line break held as the look-ahead, as PushNext reads it (the
  // token is then simply not made); false otherwise, having read nothing.
  bool TakeLineBreak();
  // Skips line breaks and comments and pushes the next simple identifier's
  // name as a String. Raises "PushNextAsIdentifier: ..." otherwise.
  void PushNextAsIdentifier(Stack<Value>& st);

  struct LineResult {
    std::vector<Token> tokens;  // every token before the end or the error
    bool open = false;          // left inside a raw string or block comment
    Status err;                 // the first error met
  };
  // Rebinds the parser to `text` (resetting every field) and reads it whole.
  LineResult ParseLine(std::string_view text);

  // The source has ended and no look-ahead rune is left.
  bool InputEOF() const noexcept { return streamEOF_ && nla_ == 0; }
  const std::string& LastComment() const noexcept { return lastComment; }
  std::string GetClearLastComment();

  // Resynchronisation after a failed line: reads tokens up to and including
  // the next line break (or the end), ignoring errors; a rune that an error
  // left unread is dropped, so the skip always advances.
  void drainToEndOfLine();
  // Discards the look-ahead and the rest of the source.
  void drainToStreamEOF();

  // ---- literal readers (the next rune is the opening apostrophe; the
  // backslash is already consumed; exactly `count` hex digits)
  Result<Token> parseRuneToken();
  struct Escape {
    Rune rune = 0;
    uint8_t byte = 0;
    bool isByte = false;  // from \x: one raw byte in a quoted string
  };
  Result<Escape> decodeBackslashEscape();
  Result<uint64_t> readHexDigits(int count);

  // Replaces the source; the reading state is left as it is.
  void setSource(TextRead* src, Value owner = Value());
  void setSource(std::unique_ptr<TextRead> src);
  void setSource(std::unique_ptr<ParserStringSource> src);

 private:
  // At least n look-ahead runes are held (false at the end of input).
  // May raise (source fault).
  bool ensureBuffered(int n) {
    if (nla_ >= n) return true;
    if (n == 1 && strSrc_ && !streamEOF_) {  // in-memory text: no virtual call per rune
      auto [r, end] = strSrc_->nextRune();
      if (!end) {
        la_[nla_++] = r;
        return true;
      }
    }
    return fill(n);
  }
  bool fill(int n);
  // With no look-ahead held: takes the bytes `keep` accepts (plain ASCII,
  // each one rune of the current line) straight from the source's buffer,
  // then the rune after them into the look-ahead when it is ASCII too. The
  // source gives out exactly what reading rune by rune would have taken.
  template <class Keep>
  void takeBuffered(Keep keep);
  Rune advanceRune();  // consumes la_[0] with line accounting
  // Consumes la_[0], known to be neither a line break nor refused.
  void consumeOrdinary() {
    Rune r = la_[0];
    la_[0] = la_[1];
    --nla_;
    ++consumed_;
    if (r < 0x80) lineText_.push_back(char(r));
    else appendOrdinary(r);
    ++lineRunes_;
  }
  void appendOrdinary(Rune r);
  Result<Rune> takeSourceRune();
  int64_t curCol() const noexcept { return lineRunes_ + 1; }
  void dropLookahead(int n) noexcept;
  void resetState();

  // readToken, then `col` on the token (see NextToken). `literal`: fill
  // Token::Literal of words (callers that only push the value and type
  // leave it empty).
  Result<Token> takeToken(bool literal);
  Result<Token> readToken(bool literal);
  Result<Token> lineComment(int markerLen, bool isHash);
  Result<Token> continueBlock();
  Result<Token> continueRaw();
  Error unclosedAtEnd(const char* what);
  Result<Token> quotedString();
  Result<Token> word(bool literal);
  // TakePlainWord, pushed as PushNext pushes a token.
  bool pushPlainWord(Stack<Value>& st);
  // The buffered bytes after a held space (empty when no space is held,
  // inside a raw string or comment, or without a source).
  std::string_view heldSpaceThenBuffered();

  TextRead* src_ = nullptr;
  ParserStringSource* strSrc_ = nullptr;  // src_ when it is owned text in memory
  std::unique_ptr<TextRead> ownedSrc_;
  Value srcOwner_;

  Rune la_[2] = {0, 0};  // look-ahead; never more than two runes
  int nla_ = 0;
  bool streamEOF_ = false;
  uint64_t consumed_ = 0;  // runes consumed, for the drain's progress test

  std::string lineText_;
  int64_t lineRunes_ = 0;

  // The parser's own position while it shows a nested parser's.
  struct OwnPosition {
    std::string file;
    int64_t line = 1;
    int64_t col = 0;
    std::string lineText;
    int64_t lineRunes = 0;
  };
  std::unique_ptr<OwnPosition> own_;

  bool inRaw_ = false;
  bool endedOpen_ = false;  // the input ended inside a raw string or block comment
  LinePos rawStart_;
  std::string rawBuf_;
  bool inBlock_ = false;
  LinePos blockStart_;
  std::string blockBuf_;
};

// A parser over a TextRead (borrowed; see Parser's constructor).
Ref<Parser> NewParserFromTextRead(TextRead* src, Value owner = Value());
// A parser over text in memory, labelled "string stream" for its faults.
Ref<Parser> NewParserFromString(std::string text, std::string file = "");

Status pushNextToken(Parser& p, Stack<Value>& st);
// The stack's top is the Int 0 that marks the end of input.
bool StreamEOFOnStack(const Stack<Value>& st);
// The same test; when it holds, the cell is popped.
bool PopStreamEOF(Stack<Value>& st);

// A token value as messages show it: empty for null, a String as it is, a
// compound path in its frozen form, otherwise the value's default text.
std::string tokenLiteralString(const Value& v);

}  // namespace wexel
