// The stream interfaces and the four wrappers. A wrapper holds exactly one
// provider (which does the real input or output), forwards every operation
// to it, and adds what all streams share: whole-line reading, closing and
// flushing as optional capabilities, rune iteration and the language type.
//
// Failures of the underlying input or output are raised (Fault); end of
// input is an end flag or an empty ReadBytes result, never a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/value/interfaces.h"

namespace wexel {

// Byte source: the next byte, or end = true (byte 0) when nothing is left.
// ReadBytes gives at most n bytes, none for n <= 0; fewer than n do not mean
// the end.
class ByteRead {
 public:
  virtual ~ByteRead() = default;
  virtual std::pair<uint8_t, bool> GetNextByte() = 0;
  virtual std::vector<uint8_t> ReadBytes(int64_t n) = 0;
};

// Byte sink.
class ByteWrite {
 public:
  virtual ~ByteWrite() = default;
  virtual void WriteBytes(std::span<const uint8_t> bytes) = 0;
  virtual void WriteNextByte(uint8_t b) = 0;
};

// Providers: the same operations, declared apart so that a provider is
// never taken for a finished stream. A provider may also offer Close and
// Flush; the wrappers ask at the moment of the call.
class StreamProvider {
 public:
  virtual ~StreamProvider() = default;
  virtual Closeable* asCloseable() noexcept { return nullptr; }
  virtual Flushable* asFlushable() noexcept { return nullptr; }
};

class TextReadProvider : public virtual StreamProvider {
 public:
  virtual std::pair<Rune, bool> GetNextRune() = 0;
  // What TextRead::peekBuffered and skipBuffered forward to.
  virtual std::string_view peekBuffered() { return {}; }
  virtual void skipBuffered(size_t n) { (void)n; }
};

class TextWriteProvider : public virtual StreamProvider {
 public:
  virtual void WriteLine(std::string_view s) = 0;
  virtual void WriteRune(Rune r) = 0;
  virtual void WriteString(std::string_view s) = 0;
};

class ByteReadProvider : public virtual StreamProvider {
 public:
  virtual std::pair<uint8_t, bool> GetNextByte() = 0;
  virtual std::vector<uint8_t> ReadBytes(int64_t n) = 0;
};

class ByteWriteProvider : public virtual StreamProvider {
 public:
  virtual void WriteBytes(std::span<const uint8_t> bytes) = 0;
  virtual void WriteNextByte(uint8_t b) = 0;
};

// Closing does not detach the provider: later operations still reach it,
// and closing twice calls its Close twice. Nothing is closed when the last
// holder lets go of a wrapper.
class TextReader final : public Object,
                         public TextRead,
                         public Closeable,
                         public Iterable,
                         public NaturalStringer {
 public:
  static constexpr const char* kHostName = "TextReader";
  static inline Type* languageType = nullptr;  // set when "TextReader" registers

  explicit TextReader(std::unique_ptr<TextReadProvider> p);

  Type* WexelType() const override { return languageType; }
  TextRead* asTextRead() noexcept override { return this; }
  Closeable* asCloseable() noexcept override { return this; }
  Iterable* asIterable() noexcept override { return this; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  std::pair<Rune, bool> GetNextRune() override { return p_->GetNextRune(); }
  std::string_view peekBuffered() override { return p_->peekBuffered(); }
  void skipBuffered(size_t n) override { p_->skipBuffered(n); }
  // One line without its "\n" and without one "\r" right before it; end is
  // true only when nothing at all was left. May raise, also the allocation
  // check's refusal ("TextReader.readLine: cannot allocate N bytes") for a
  // line past the limit.
  std::pair<std::string, bool> ReadLine();
  // The same into `line` (its old content dropped, its room reused); the
  // result is the end flag.
  bool ReadLineInto(std::string& line);
  // The same into the block of a String to be: a line of gigabytes is
  // never held twice (StringBlock::take).
  bool ReadLineInto(StringBlock& line);
  void Close() override;
  Ref<Iterator> GetIter() override;
  std::string NaturalString() const override { return "TextReader"; }

  TextReadProvider& provider() const noexcept { return *p_; }

 private:
  std::unique_ptr<TextReadProvider> p_;
};

class TextWriter final : public Object, public TextWrite, public Closeable, public Flushable, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "TextWriter";
  static inline Type* languageType = nullptr;

  explicit TextWriter(std::unique_ptr<TextWriteProvider> p);

  Type* WexelType() const override { return languageType; }
  TextWrite* asTextWrite() noexcept override { return this; }
  Closeable* asCloseable() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  void WriteLine(std::string_view s) override { p_->WriteLine(s); }
  void WriteRune(Rune r) override { p_->WriteRune(r); }
  void WriteString(std::string_view s) override { p_->WriteString(s); }
  void Close() override;
  void Flush() override;
  void flushAfterPrint() override;
  std::string NaturalString() const override { return "TextWriter"; }

  TextWriteProvider& provider() const noexcept { return *p_; }

 private:
  std::unique_ptr<TextWriteProvider> p_;
};

class ByteReader final : public Object, public ByteRead, public Closeable {
 public:
  static constexpr const char* kHostName = "ByteReader";
  static inline Type* languageType = nullptr;

  explicit ByteReader(std::unique_ptr<ByteReadProvider> p);

  Type* WexelType() const override { return languageType; }
  Closeable* asCloseable() noexcept override { return this; }

  std::pair<uint8_t, bool> GetNextByte() override { return p_->GetNextByte(); }
  std::vector<uint8_t> ReadBytes(int64_t n) override;
  void Close() override;

  ByteReadProvider& provider() const noexcept { return *p_; }

 private:
  std::unique_ptr<ByteReadProvider> p_;
};

class ByteWriter final : public Object, public ByteWrite, public Closeable, public Flushable {
 public:
  static constexpr const char* kHostName = "ByteWriter";
  static inline Type* languageType = nullptr;

  explicit ByteWriter(std::unique_ptr<ByteWriteProvider> p);

  Type* WexelType() const override { return languageType; }
  Closeable* asCloseable() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  void WriteBytes(std::span<const uint8_t> bytes) override { p_->WriteBytes(bytes); }
  void WriteNextByte(uint8_t b) override { p_->WriteNextByte(b); }
  void Close() override;
  void Flush() override;

  ByteWriteProvider& provider() const noexcept { return *p_; }

 private:
  std::unique_ptr<ByteWriteProvider> p_;
};

// Iterator over the remaining runes of a reader; it shares the reader's
// position with getNextRune and ReadLine.
class TextReaderIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "TextReaderIter";
  static inline Type* languageType = nullptr;

  explicit TextReaderIter(Ref<TextReader> r)
      : Iterator(classIdOf<TextReaderIter>(), kCapIterator | kCapTyped), r_(std::move(r)) {}
  Type* WexelType() const override { return languageType; }
  Value Current() override { return Value::integer(curr_); }
  bool GetNext() override;  // may raise

 private:
  Ref<TextReader> r_;
  Rune curr_ = 0;
};

// The byte interfaces of an object, when it has them (the byte wrappers are
// the system's only byte streams).
ByteRead* byteReadOf(Object* o) noexcept;
ByteWrite* byteWriteOf(Object* o) noexcept;

// Calls Flush of w when it is Flushable; absent or not flushable: nothing.
// May raise the flush failure.
void flushTextWrite(Object* w);
void flushTextWrite(const Value& w);

}  // namespace wexel
