#include "internal/core/io/stream/streams.h"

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

std::pair<std::string, bool> TextReader::ReadLine() {
  std::string line;
  bool any = false;
  for (;;) {
    auto [r, end] = p_->GetNextRune();
    if (end) return {any ? std::move(line) : std::string(), !any};
    if (r == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return {std::move(line), false};
    }
    appendRune(line, r);
    any = true;
  }
}

void TextReader::Close() { closeProvider(*p_); }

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
