#include "internal/core/io/stream/providers.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

// "<label>: <op>: <platform error>", the platform error kept as the cause.
[[noreturn, gnu::cold]] void raiseIo(std::string_view label, std::string_view op, const Error& e) {
  raise(wrapErrorf(e, "%s: %s: %w", label, op, e));
}

void check(const Status& s, std::string_view label, std::string_view op) {
  if (!s) raiseIo(label, op, s.error());
}

std::span<const uint8_t> bytesOf(std::string_view s) noexcept {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The UTF-8 form of a rune, U+FFFD for an invalid code point.
std::string runeText(Rune r) {
  std::string s;
  appendRune(s, r);
  return s;
}

// ---------------------------------------------------------------- string

class StringReaderProvider final : public TextReadProvider {
 public:
  explicit StringReaderProvider(std::string s) : s_(std::move(s)) {}
  std::pair<Rune, bool> GetNextRune() override { return readNextRuneFromString(s_, off_, "string stream"); }
  std::string_view peekBuffered() override { return std::string_view(s_).substr(size_t(off_)); }
  void skipBuffered(size_t n) override { off_ += int64_t(n); }

 private:
  std::string s_;
  int64_t off_ = 0;
};

// ---------------------------------------------------------------- files

class FileReaderProvider final : public TextReadProvider, public ByteReadProvider, public Closeable {
 public:
  FileReaderProvider(std::string path, std::shared_ptr<OsFile> f)
      : path_(std::move(path)), f_(std::move(f)), r_(f_, BufferedReader::kDefaultSize) {}

  Closeable* asCloseable() noexcept override { return this; }

  std::pair<Rune, bool> GetNextRune() override { return readNextRuneFromBuffered(r_, path_); }
  std::string_view peekBuffered() override { return r_.peekBuffered(); }
  void skipBuffered(size_t n) override { r_.skipBuffered(n); }
  std::pair<uint8_t, bool> GetNextByte() override { return readNextByteFromBuffered(r_, path_); }
  std::vector<uint8_t> ReadBytes(int64_t n) override { return readBytesFromBuffered(r_, path_, n); }
  // The buffer stays: what it holds can still be read after closing.
  void Close() override { check(f_->Close(), path_, "close"); }

 private:
  std::string path_;
  std::shared_ptr<OsFile> f_;
  BufferedReader r_;
};

class FileWriterProvider;

// File writers not yet closed, so that a normal program exit can hand over
// what they still buffer instead of losing it silently.
std::mutex& openWritersMu() {
  static std::mutex* mu = new std::mutex;  // immortal: used until _Exit
  return *mu;
}
std::unordered_set<FileWriterProvider*>& openWriters() {
  static auto* set = new std::unordered_set<FileWriterProvider*>;
  return *set;
}

// Losses of writers dropped without Close, whose last flush failed: said at
// the exit, as those of the writers still open are. Under openWritersMu; a
// few are kept word for word, the rest only counted.
struct DroppedLosses {
  static constexpr size_t kKept = 16;
  std::vector<std::string> kept;
  size_t more = 0;
};
DroppedLosses& droppedLosses() {
  static auto* d = new DroppedLosses;
  return *d;
}

// The dropped writers' losses, once, after those of the open writers.
void takeDroppedLosses(std::vector<std::string>& lost) noexcept {
  DroppedLosses& d = droppedLosses();
  try {
    for (std::string& line : d.kept) lost.push_back(std::move(line));
    if (d.more > 0) lost.push_back(format("%d more file writers dropped without close could not write their last bytes", d.more));
  } catch (...) {
  }
  d.kept.clear();
  d.more = 0;
}

class FileWriterProvider final : public TextWriteProvider,
                                 public ByteWriteProvider,
                                 public Flushable,
                                 public Closeable {
 public:
  FileWriterProvider(std::string path, std::shared_ptr<OsFile> f)
      : path_(std::move(path)), f_(std::move(f)), w_(f_, BufferedWriter::kDefaultSize) {
    std::lock_guard lk(openWritersMu());
    openWriters().insert(this);
  }

  // A writer dropped without Close still hands over what it buffered and
  // gives back its descriptor; failures have nobody to go to here.
  // A failure to hand it over is kept for the exit to say.
  ~FileWriterProvider() override {
    {
      std::lock_guard lk(openWritersMu());
      openWriters().erase(this);
    }
    if (f_->closed()) return;
    const bool held = w_.Buffered() > 0;
    Status s = w_.Flush();
    (void)f_->Close();
    if (s || !held || lossReported_) return;
    std::lock_guard lk(openWritersMu());
    DroppedLosses& d = droppedLosses();
    try {
      if (d.kept.size() < DroppedLosses::kKept)
        d.kept.push_back(wrapErrorf(s.error(), "%s: drop flush: %w", path_, s.error()).message());
      else ++d.more;
    } catch (...) {
      // No room to keep it: it goes unsaid.
    }
  }

  Closeable* asCloseable() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  void WriteRune(Rune r) override {
    std::lock_guard lk(mu_);
    check(w_.Write(runeText(r)), path_, "write rune");
  }
  void WriteLine(std::string_view s) override {
    std::lock_guard lk(mu_);
    check(w_.Write(bytesOf(s)), path_, "write line");
    check(w_.WriteByte('\n'), path_, "write line newline");
  }
  void WriteString(std::string_view s) override {
    std::lock_guard lk(mu_);
    check(w_.Write(bytesOf(s)), path_, "write string");
  }
  void WriteNextByte(uint8_t b) override {
    std::lock_guard lk(mu_);
    check(w_.WriteByte(b), path_, "write byte");
  }
  void WriteBytes(std::span<const uint8_t> bs) override {
    std::lock_guard lk(mu_);
    check(w_.Write(bs), path_, "write bytes");
  }
  void Flush() override {
    std::lock_guard lk(mu_);
    check(w_.Flush(), path_, "flush");
  }

  // At program exit, also on a signal while the script still writes. A
  // writer busy past `deadline` (stuck in a write to a full pipe, say) is
  // left as it is: the exit must not wait on it. With `hold` a writer once
  // flushed stays taken: a task still running then waits in its next write
  // until the process is gone, instead of writing on and leaving a part of
  // a line as the file's end. Adds to `lost` the failure that kept buffered
  // bytes from the file, once: a failed write is sticky, and a second exit
  // flush would only say it again.
  void flushAtExit(std::chrono::steady_clock::time_point deadline, bool hold, std::vector<std::string>& lost) noexcept {
    std::unique_lock lk(mu_, deadline);
    if (lk.owns_lock() && !f_->closed() && w_.Buffered() > 0) {
      // A named pipe whose reader has stalled holds the exit no longer
      // than its patience either.
      BreakScope patience([deadline] { return std::chrono::steady_clock::now() >= deadline; });
      Status s = w_.Flush();
      if (!s && !lossReported_) {
        lossReported_ = true;
        try {
          lost.push_back(wrapErrorf(s.error(), "%s: exit flush: %w", path_, s.error()).message());
        } catch (...) {
          // No room to say it: the exit goes on all the same.
        }
      }
    }
    if (hold) (void)lk.release();
  }

  // A failed closing flush is sticky, so the buffered bytes can never be
  // written: the descriptor is released all the same (keeping it open
  // would only leak it) and the flush failure is reported.
  void Close() override {
    std::lock_guard lk(mu_);
    Status fs = w_.Flush();
    if (!fs) {
      if (!f_->closed()) (void)f_->Close();
      raiseIo(path_, "close flush", fs.error());
    }
    check(f_->Close(), path_, "close");
  }

 private:
  std::string path_;
  std::shared_ptr<OsFile> f_;
  // Held by every write, flush and close: the exit's flush may come from
  // the signal thread while a task writes.
  std::timed_mutex mu_;
  BufferedWriter w_;           // under mu_
  bool lossReported_ = false;  // under mu_: an exit flush's failure was given out
};

Result<std::unique_ptr<FileReaderProvider>> openFileReaderProvider(const std::string& path) {
  auto f = OsFile::open(path, PathAccess::Read);
  if (!f) return wrapErrorf(f.error(), "open %q: %w", path, f.error());
  return std::make_unique<FileReaderProvider>(path, std::move(f).value());
}

// A named pipe nobody reads yet is waited for, as a blocking open waits,
// with the break looked at; so is room in it while its reader is slow.
Result<std::unique_ptr<FileWriterProvider>> openFileWriterProvider(const std::string& path, PathAccess access) {
  auto f = OsFile::open(path, access);
  if (!f) return wrapErrorf(f.error(), "open %q: %w", path, f.error());
  return std::make_unique<FileWriterProvider>(path, std::move(f).value());
}

constexpr PathAccess kAppendOrCreate = PathAccess::Append;
constexpr PathAccess kTruncateOrCreate = PathAccess::Truncate;

template <class Wrapper, class Base, class P>
Result<Ref<Wrapper>> wrapOpened(Result<std::unique_ptr<P>> p, const char* ctor, const std::string& path) {
  if (!p) return wrapErrorf(p.error(), "%s(%q): %w", ctor, path, p.error());
  std::unique_ptr<Base> base(std::move(p).value().release());
  return makeRef<Wrapper>(std::move(base));
}

// ---------------------------------------------------------------- process streams

class StdinProvider final : public TextReadProvider {
 public:
  StdinProvider() : r_(std::make_shared<OsFile>(STDIN_FILENO, "/dev/stdin", false), BufferedReader::kDefaultSize) {}
  std::pair<Rune, bool> GetNextRune() override { return readNextRuneFromBuffered(r_, "stdin"); }
  std::string_view peekBuffered() override { return r_.peekBuffered(); }
  void skipBuffered(size_t n) override { r_.skipBuffered(n); }

 private:
  BufferedReader r_;
};

// Standard error: every operation holds the provider's own lock, also when
// it raises, so a line is never split by another thread's write through
// the same writer. What it writes out is preceded by what standard output
// has gathered (processStderrWriter).
class StdioWriterProvider final : public TextWriteProvider, public Flushable {
 public:
  StdioWriterProvider(std::shared_ptr<IoWriter> dst, const char* label)
      : w_(std::move(dst), BufferedWriter::kDefaultSize), label_(label) {}
  // Text still buffered when the writer goes away is handed over.
  ~StdioWriterProvider() override { (void)w_.Flush(); }

  Flushable* asFlushable() noexcept override { return this; }

  void WriteRune(Rune r) override {
    std::lock_guard<std::mutex> lk(mu_);
    check(w_.Write(runeText(r)), label_, "write rune");
  }
  void WriteLine(std::string_view s) override {
    std::lock_guard<std::mutex> lk(mu_);
    check(w_.Write(bytesOf(s)), label_, "write line");
    check(w_.WriteByte('\n'), label_, "write line newline");
  }
  void WriteString(std::string_view s) override {
    std::lock_guard<std::mutex> lk(mu_);
    check(w_.Write(bytesOf(s)), label_, "write string");
  }
  void Flush() override {
    std::lock_guard<std::mutex> lk(mu_);
    check(w_.Flush(), label_, "flush");
  }

 private:
  std::mutex mu_;
  BufferedWriter w_;
  const char* label_;
};

// Standard output: the process's one gathering stream (process_stdout.h),
// which holds its own lock, so a line written by WriteLine goes in whole.
// The printing words leave the text there: it goes out as that stream
// writes it (at once on a terminal, gathered elsewhere).
class ProcessStdoutProvider final : public TextWriteProvider, public Flushable {
 public:
  Flushable* asFlushable() noexcept override { return this; }

  void WriteRune(Rune r) override { put(runeText(r), "write rune"); }
  void WriteLine(std::string_view s) override {
    std::string line;
    line.reserve(s.size() + 1);
    line.append(s);
    line.push_back('\n');
    put(line, "write line");
  }
  void WriteString(std::string_view s) override { put(s, "write string"); }
  void Flush() override { check(flushProcessStdout(), "stdout", "flush"); }
  void flushAfterPrint() override {}

 private:
  static void put(std::string_view s, std::string_view op) {
    IoResult res = processStdoutWriter()->Write(bytesOf(s));
    if (!res.ok()) raiseIo("stdout", op, res.err);
  }
};

// ---------------------------------------------------------------- platform readers and writers

class IoWriterProvider final : public TextWriteProvider, public ByteWriteProvider, public Closeable, public Flushable {
 public:
  explicit IoWriterProvider(std::shared_ptr<IoWriter> w) : w_(std::move(w)) {}

  Closeable* asCloseable() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  void WriteRune(Rune r) override { put(bytesOf(runeText(r)), "io writer: write rune: %w"); }
  void WriteLine(std::string_view s) override {
    std::string line;
    line.reserve(s.size() + 1);
    line.append(s);
    line.push_back('\n');
    put(bytesOf(line), "io writer: write line: %w");
  }
  void WriteString(std::string_view s) override { put(bytesOf(s), "io writer: write string: %w"); }
  void WriteNextByte(uint8_t b) override { put({&b, 1}, "io writer: write byte: %w"); }
  void WriteBytes(std::span<const uint8_t> bs) override { put(bs, "io writer: write bytes: %w"); }
  void Close() override {
    if (!w_->canClose()) return;
    Status s = w_->Close();
    if (!s) raise(wrapErrorf(s.error(), "io writer: close: %w", s.error()));
  }
  // What the writer gathers (the process's standard output) goes out; a
  // writer that writes at once has nothing to do. After a print nothing
  // is forced out: each write is out already, or gathered on purpose.
  void Flush() override {
    Status s = w_->Flush();
    if (!s) raise(wrapErrorf(s.error(), "io writer: flush: %w", s.error()));
  }
  void flushAfterPrint() override {}

 private:
  void put(std::span<const uint8_t> bs, std::string_view msg) {
    IoResult res = w_->Write(bs);
    if (res.ok() && res.n < bs.size()) res = IoResult::fail(res.n, Error("short write"));
    if (!res.ok()) raise(wrapErrorf(res.err, msg, res.err));
  }

  std::shared_ptr<IoWriter> w_;
};

// Has no Close: the platform reader stays its owner's.
class BufferedReaderProvider final : public TextReadProvider, public ByteReadProvider {
 public:
  BufferedReaderProvider(std::shared_ptr<BufferedReader> r, std::string label)
      : r_(std::move(r)), label_(std::move(label)) {}

  std::pair<Rune, bool> GetNextRune() override { return readNextRuneFromBuffered(*r_, label_); }
  std::string_view peekBuffered() override { return r_->peekBuffered(); }
  void skipBuffered(size_t n) override { r_->skipBuffered(n); }
  std::pair<uint8_t, bool> GetNextByte() override { return readNextByteFromBuffered(*r_, label_); }
  std::vector<uint8_t> ReadBytes(int64_t n) override { return readBytesFromBuffered(*r_, label_, n); }

 private:
  std::shared_ptr<BufferedReader> r_;
  std::string label_;
};

std::shared_ptr<BufferedReader> bufferedOver(std::shared_ptr<IoReader> r) {
  if (BufferedReader* b = r->asBufferedReader(); b && b->Size() >= BufferedReader::kDefaultSize)
    return std::shared_ptr<BufferedReader>(r, b);  // shares ownership with r
  return std::make_shared<BufferedReader>(std::move(r), BufferedReader::kDefaultSize);
}

// ---------------------------------------------------------------- byte lists

// Reads the list afresh at each call: bytes appended later are read too.
class ByteListReaderProvider final : public ByteReadProvider {
 public:
  explicit ByteListReaderProvider(Ref<ByteList> l) : list_(std::move(l)) {}

  std::pair<uint8_t, bool> GetNextByte() override {
    if (off_ >= list_->Len()) return {0, true};
    return {list_->At(off_++), false};
  }
  std::vector<uint8_t> ReadBytes(int64_t n) override {
    const int64_t len = list_->Len();
    if (n <= 0 || off_ >= len) return {};
    const int64_t k = std::min(n, len - off_);
    auto bs = list_->Bytes().subspan(size_t(off_), size_t(k));
    off_ += k;
    return {bs.begin(), bs.end()};
  }

 private:
  Ref<ByteList> list_;
  int64_t off_ = 0;
};

class ByteListWriterProvider final : public ByteWriteProvider {
 public:
  explicit ByteListWriterProvider(Ref<ByteList> l) : list_(std::move(l)) {}
  void WriteNextByte(uint8_t b) override { list_->Append(b); }
  // The bytes may be the list's own: AppendBytes copies those safely.
  void WriteBytes(std::span<const uint8_t> bs) override { list_->AppendBytes(bs); }

 private:
  Ref<ByteList> list_;
};

// ---------------------------------------------------------------- null

class NullTextProvider final : public TextReadProvider, public TextWriteProvider {
 public:
  std::pair<Rune, bool> GetNextRune() override { return {0, true}; }
  void WriteLine(std::string_view) override {}
  void WriteRune(Rune) override {}
  void WriteString(std::string_view) override {}
};

// ---------------------------------------------------------------- adapters

// Runes read as UTF-8; the bytes of a rune that did not fit into the last
// read wait in `pending` for the next one.
class TextReadIOReader final : public IoReader {
 public:
  TextReadIOReader(Ref<Object> owner, TextRead* src) : owner_(std::move(owner)), src_(src) {}

  IoResult Read(std::span<uint8_t> dst) override {
    if (dst.empty()) return {};
    size_t n = 0;
    try {
      while (n < dst.size()) {
        if (pendingLen_ > 0) {
          size_t k = std::min(pendingLen_, dst.size() - n);
          std::memcpy(dst.data() + n, pending_, k);
          std::memmove(pending_, pending_ + k, pendingLen_ - k);
          pendingLen_ -= k;
          n += k;
          continue;
        }
        auto [r, end] = src_->GetNextRune();
        if (end) return n == 0 ? IoResult::eof() : IoResult{n, IoStatus::Ok, Error()};
        std::string enc = runeText(r);
        std::memcpy(pending_, enc.data(), enc.size());
        pendingLen_ = enc.size();
      }
    } catch (const Fault& f) {
      return IoResult::fail(n, f.toError());
    }
    return {n, IoStatus::Ok, Error()};
  }

 private:
  Ref<Object> owner_;
  TextRead* src_;
  uint8_t pending_[4];
  size_t pendingLen_ = 0;
};

class ByteReadIOReader final : public IoReader {
 public:
  ByteReadIOReader(Ref<Object> owner, ByteRead* src) : owner_(std::move(owner)), src_(src) {}

  IoResult Read(std::span<uint8_t> dst) override {
    if (dst.empty()) return {};
    try {
      std::vector<uint8_t> bs = src_->ReadBytes(int64_t(dst.size()));
      if (!bs.empty()) {
        size_t k = std::min(bs.size(), dst.size());
        std::memcpy(dst.data(), bs.data(), k);
        return {k, IoStatus::Ok, Error()};
      }
      auto [b, end] = src_->GetNextByte();
      if (end) return IoResult::eof();
      dst[0] = b;
      return {1, IoStatus::Ok, Error()};
    } catch (const Fault& f) {
      return IoResult::fail(0, f.toError());
    }
  }

 private:
  Ref<Object> owner_;
  ByteRead* src_;
};

}  // namespace

// ---------------------------------------------------------------- constructors

Result<Ref<TextReader>> NewFileTextReader(const std::string& path) {
  return wrapOpened<TextReader, TextReadProvider>(openFileReaderProvider(path), "NewFileTextReader", path);
}

Result<Ref<ByteReader>> NewFileByteReader(const std::string& path) {
  return wrapOpened<ByteReader, ByteReadProvider>(openFileReaderProvider(path), "NewFileByteReader", path);
}

Result<Ref<TextWriter>> NewFileTextWriterAppendOrCreate(const std::string& path) {
  return wrapOpened<TextWriter, TextWriteProvider>(openFileWriterProvider(path, kAppendOrCreate),
                                                   "NewFileTextWriterAppendOrCreate", path);
}

Result<Ref<TextWriter>> NewFileTextWriterTruncateOrCreate(const std::string& path) {
  return wrapOpened<TextWriter, TextWriteProvider>(openFileWriterProvider(path, kTruncateOrCreate),
                                                   "NewFileTextWriterTruncateOrCreate", path);
}

Result<Ref<ByteWriter>> NewFileByteWriterAppendOrCreate(const std::string& path) {
  return wrapOpened<ByteWriter, ByteWriteProvider>(openFileWriterProvider(path, kAppendOrCreate),
                                                   "NewFileByteWriterAppendOrCreate", path);
}

Result<Ref<ByteWriter>> NewFileByteWriterTruncateOrCreate(const std::string& path) {
  return wrapOpened<ByteWriter, ByteWriteProvider>(openFileWriterProvider(path, kTruncateOrCreate),
                                                   "NewFileByteWriterTruncateOrCreate", path);
}

Ref<TextReader> NewTextReaderFromString(std::string text) {
  return makeRef<TextReader>(std::make_unique<StringReaderProvider>(std::move(text)));
}

Ref<TextReader> NewStdinTextReader() { return makeRef<TextReader>(std::make_unique<StdinProvider>()); }

Ref<TextWriter> NewStdoutTextWriter() {
  return makeRef<TextWriter>(std::make_unique<ProcessStdoutProvider>());
}

Ref<TextWriter> NewStderrTextWriter() {
  return makeRef<TextWriter>(std::make_unique<StdioWriterProvider>(processStderrWriter(), "stderr"));
}

Result<Ref<TextReader>> NewTextReaderFromReader(std::shared_ptr<IoReader> r) {
  if (!r) return Error("NewTextReaderFromReader: nil reader");
  return makeRef<TextReader>(std::make_unique<BufferedReaderProvider>(bufferedOver(std::move(r)), "reader"));
}

Result<Ref<ByteReader>> NewByteReaderFromReader(std::shared_ptr<IoReader> r) {
  if (!r) return Error("NewByteReaderFromReader: nil reader");
  return makeRef<ByteReader>(std::make_unique<BufferedReaderProvider>(bufferedOver(std::move(r)), "reader"));
}

Result<Ref<TextWriter>> NewTextWriterFromWriter(std::shared_ptr<IoWriter> w) {
  if (!w) return Error("NewTextWriterFromWriter: nil writer");
  return makeRef<TextWriter>(std::make_unique<IoWriterProvider>(std::move(w)));
}

Result<Ref<ByteWriter>> NewByteWriterFromWriter(std::shared_ptr<IoWriter> w) {
  if (!w) return Error("NewByteWriterFromWriter: nil writer");
  return makeRef<ByteWriter>(std::make_unique<IoWriterProvider>(std::move(w)));
}

Result<Ref<ByteReader>> NewByteReaderFromBytes(Ref<ByteList> list) {
  if (!list) return Error("NewByteReaderFromBytes: nil ByteList");
  return makeRef<ByteReader>(std::make_unique<ByteListReaderProvider>(std::move(list)));
}

Result<Ref<ByteWriter>> NewByteWriterFromBytes(Ref<ByteList> list) {
  if (!list) return Error("NewByteWriterFromBytes: nil ByteList");
  return makeRef<ByteWriter>(std::make_unique<ByteListWriterProvider>(std::move(list)));
}

Result<std::shared_ptr<IoReader>> NewReaderFromTextRead(Ref<Object> src) {
  TextRead* tr = src && src->has(kCapTextRead) ? src->asTextRead() : nullptr;
  if (!tr) return Error("NewReaderFromTextRead: nil TextRead");
  return std::shared_ptr<IoReader>(std::make_shared<TextReadIOReader>(std::move(src), tr));
}

Result<std::shared_ptr<IoReader>> NewReaderFromByteRead(Ref<Object> src) {
  ByteRead* br = byteReadOf(src.get());
  if (!br) return Error("NewReaderFromByteRead: nil ByteRead");
  return std::shared_ptr<IoReader>(std::make_shared<ByteReadIOReader>(std::move(src), br));
}

TextReader* nullTextReader() {
  static TextReader* r = makeImmortal<TextReader>(std::make_unique<NullTextProvider>());
  return r;
}

TextWriter* nullTextWriter() {
  static TextWriter* w = makeImmortal<TextWriter>(std::make_unique<NullTextProvider>());
  return w;
}

std::vector<std::string> FlushOpenFileWriters(std::chrono::milliseconds patience) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::vector<std::string> lost;
  std::lock_guard lk(openWritersMu());
  for (FileWriterProvider* w : openWriters()) w->flushAtExit(deadline, false, lost);
  std::sort(lost.begin(), lost.end());  // the set's order is no order
  takeDroppedLosses(lost);
  return lost;
}

std::vector<std::string> FlushAndHoldOpenFileWriters(std::chrono::milliseconds patience) noexcept {
  // Everything stays taken, so a second call on the same thread would wait
  // on itself; on another thread it waits for the process to end.
  thread_local bool holding = false;
  std::vector<std::string> lost;
  if (holding) return lost;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  openWritersMu().lock();  // never unlocked: no writer opens or goes away after this
  holding = true;
  for (FileWriterProvider* w : openWriters()) w->flushAtExit(deadline, true, lost);
  std::sort(lost.begin(), lost.end());
  takeDroppedLosses(lost);
  return lost;
}

// ---------------------------------------------------------------- read helpers

std::pair<Rune, bool> readNextRuneFromString(std::string_view s, int64_t& off, std::string_view label) {
  if (off < 0 || uint64_t(off) >= s.size()) return {0, true};
  const unsigned char c = static_cast<unsigned char>(s[size_t(off)]);
  if (c < 0x80) {
    ++off;
    return {Rune(c), false};
  }
  DecodedRune d = decodeRune(s, size_t(off));
  if (!d.valid) raisef("%s: invalid UTF-8 at offset %d", label, off);
  off += d.width;
  return {d.rune, false};
}

std::pair<Rune, bool> readNextRuneFromBuffered(BufferedReader& r, std::string_view label) {
  BufferedReader::RuneResult res = r.ReadRune();
  if (res.status == IoStatus::Ok) return {res.rune, false};
  if (res.status == IoStatus::Eof) return {0, true};
  raiseIo(label, "read rune", res.err);
}

std::pair<uint8_t, bool> readNextByteFromBuffered(BufferedReader& r, std::string_view label) {
  BufferedReader::ByteResult res = r.ReadByte();
  if (res.status == IoStatus::Ok) return {res.b, false};
  if (res.status == IoStatus::Eof) return {0, true};
  raiseIo(label, "read byte", res.err);
}

std::vector<uint8_t> readBytesFromBuffered(BufferedReader& r, std::string_view label, int64_t n) {
  if (n <= 0) return {};
  // One read never delivers more than this; a huge count must not turn
  // into a huge allocation.
  constexpr int64_t kMaxOneRead = int64_t(1) << 24;
  std::vector<uint8_t> out(size_t(std::min(n, kMaxOneRead)));
  IoResult res = r.Read(out);
  if (res.n == 0) return {};
  if (res.status == IoStatus::Err) raiseIo(label, "read bytes", res.err);
  out.resize(res.n);
  return out;
}

Ref<ByteList> bytesToByteList(std::span<const uint8_t> bytes) { return NewByteList(bytes); }

}  // namespace wexel
