/*
 * Wraps a provider, which the wrapper owns, as an object that scripts and host code can share, and
 * passes operations on to it. Close and flush go through the provider's optional Closeable and
 * Flushable sides, so they do nothing where a provider has none. Reading a line does most of the
 * work here: ASCII runs are copied straight from the provider's buffer, and single rune reads
 * handle line feeds, other characters, an empty buffer and the end of input. The lookups at the
 * end find an object's byte interface by its class, or flush it if it can be flushed.
 */
#include "internal/core/io/stream/streams.h"

#include <cstdint>
#include <cstring>

#include "internal/core/value/args.h"
#include "internal/core/value/string_block.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

constexpr uint32_t kReaderCaps = kCapTyped | kCapCloseable;
constexpr uint32_t kWriterCaps = kCapTyped | kCapCloseable | kCapFlushable;

void closeProvider(StreamProvider& p) {
  if (Closeable* c = p.asCloseable()) c->Close();
}

void flushProvider(StreamProvider& p) {
  if (Flushable* f = p.asFlushable()) f->Flush();
}

}  // namespace

TextReader::TextReader(std::unique_ptr<TextReadProvider> p)
    : Object(classIdOf<TextReader>(), kReaderCaps | kCapTextRead | kCapIterable | kCapNaturalStringer),
      p_(std::move(p)) {}

namespace {

// The bytes at the start of s that are ASCII and not a line feed.
size_t asciiRunBeforeNewline(std::string_view s) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const uint64_t nl = x ^ (uint64_t('\n') * kOnes);
    // Tests eight bytes at once: the XOR turns a line feed into a zero byte, the subtraction sets
    // that byte's high bit, and x adds the bytes from 0x80 up. It only tells that a stop is among
    // the eight; the byte loop finds where. For "hello\nab" it breaks at i = 0 and the loop counts
    // to 5.
    if ((((nl - kOnes) & ~nl) | x) & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && s[i] != '\n') ++i;
  return i;
}

}  // namespace

std::pair<std::string, bool> TextReader::ReadLine() {
  std::string line;
  const bool end = ReadLineInto(line);
  return {std::move(line), end};
}

namespace {

void appendRuneTo(std::string& line, int32_t r) { appendRune(line, r); }
void appendRuneTo(StringBlock& line, int32_t r) { line.appendRune(r); }

// TextReader::ReadLineInto, into a std::string or a StringBlock.
template <class Line>
bool readLineInto(TextReadProvider& p, Line& line) {
  line.clear();
  bool any = false;
  // A line without end (a device that never gives a line feed, a file of
  // gigabytes) grows through the allocation check, measured at the
  // capacity it grows to; the reads below it look at the break.
  auto room = [&line](size_t more) {
    if (line.size() + more <= line.capacity()) return;
    const uint64_t next = grownCapacity(line.capacity(), uint64_t(line.size()) + more);
    checkAllocation("TextReader.readLine", next);
    line.reserve(size_t(next));
  };
  for (;;) {
    // Plain ASCII straight from the source's buffer: each byte is the rune
    // reading it would give.
    if (const std::string_view held = p.peekBuffered(); !held.empty()) {
      if (const size_t n = asciiRunBeforeNewline(held); n > 0) {
        room(n);
        line.append(held.data(), n);
        // Skipped only after the copy, because held looks into the provider's own buffer.
        p.skipBuffered(n);
        any = true;
        continue;
      }
    }
    auto [r, end] = p.GetNextRune();
    if (end) {
      // Text that ends without a line feed still counts as a line: "a\nb" gives "a", then "b", and
      // the end only on the third call.
      if (!any) line.clear();
      return !any;
    }
    if (r == '\n') {
      // Drops one carriage return at most, and only before a line feed: "a\r\r\n" gives "a\r", and
      // one at the end of input stays.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return false;
    }
    // A rune takes at most four bytes in UTF-8.
    room(4);
    appendRuneTo(line, r);
    any = true;
  }
}

}  // namespace

bool TextReader::ReadLineInto(std::string& line) { return readLineInto(*p_, line); }
bool TextReader::ReadLineInto(StringBlock& line) { return readLineInto(*p_, line); }

void TextReader::Close() { closeProvider(*p_); }

// The iterator keeps the reader alive and shares its position, so runes it takes are gone for
// later reads.
Ref<Iterator> TextReader::GetIter() { return makeRef<TextReaderIter>(Ref<TextReader>(this)); }

bool TextReaderIter::GetNext() {
  auto [r, end] = r_->GetNextRune();
  if (end) return false;
  curr_ = r;
  return true;
}

TextWriter::TextWriter(std::unique_ptr<TextWriteProvider> p)
    : Object(classIdOf<TextWriter>(), kWriterCaps | kCapTextWrite | kCapNaturalStringer), p_(std::move(p)) {}

void TextWriter::Close() { closeProvider(*p_); }
void TextWriter::Flush() { flushProvider(*p_); }
void TextWriter::flushAfterPrint() {
  if (Flushable* f = p_->asFlushable()) f->flushAfterPrint();
}

ByteReader::ByteReader(std::unique_ptr<ByteReadProvider> p)
    : Object(classIdOf<ByteReader>(), kReaderCaps), p_(std::move(p)) {}

std::vector<uint8_t> ByteReader::ReadBytes(int64_t n) {
  if (n <= 0) return {};  // without touching the source
  return p_->ReadBytes(n);
}

void ByteReader::Close() { closeProvider(*p_); }

ByteWriter::ByteWriter(std::unique_ptr<ByteWriteProvider> p)
    : Object(classIdOf<ByteWriter>(), kWriterCaps), p_(std::move(p)) {}

void ByteWriter::Close() { closeProvider(*p_); }
void ByteWriter::Flush() { flushProvider(*p_); }

// The class id must match exactly. The cast goes to ByteReader first, so that the conversion to
// its ByteRead base gives the right address.
ByteRead* byteReadOf(Object* o) noexcept {
  if (!o || o->classId() != classIdOf<ByteReader>()) return nullptr;
  return static_cast<ByteReader*>(o);
}

ByteWrite* byteWriteOf(Object* o) noexcept {
  if (!o || o->classId() != classIdOf<ByteWriter>()) return nullptr;
  return static_cast<ByteWriter*>(o);
}

void flushTextWrite(Object* w) {
  if (!w || !w->has(kCapFlushable)) return;
  if (Flushable* f = w->asFlushable()) f->Flush();
}

void flushTextWrite(const Value& w) {
  if (w.isObject()) flushTextWrite(w.asObject());
}

}  // namespace wexel
