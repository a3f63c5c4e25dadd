// The platform byte layer under the streams: byte readers and writers,
// file descriptors wrapped as such, and buffered readers and writers over
// them. A read or a write answers an IoResult: the number of bytes it moved
// and a status, Ok, Eof (the input has ended) or Err (with the error), so
// that bytes moved before an end or a failure are never lost.
//
// Contract of IoReader::Read: fills at most dst.size() bytes and reports
// how many; a short count is not the end. End of input is IoStatus::Eof,
// which may come together with a positive count. A failure is IoStatus::Err
// with its error.
// Contract of IoWriter::Write: writes all bytes or reports an error; the
// count says how many reached the destination either way. After Close it
// fails, with the error Writable then gives, and touches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/core/io/fs/open_path.h"
#include "internal/core/value/error.h"

namespace wexel {

enum class IoStatus : uint8_t { Ok, Eof, Err };

struct IoResult {
  size_t n = 0;
  IoStatus status = IoStatus::Ok;
  Error err;  // set when status is Err

  bool ok() const noexcept { return status == IoStatus::Ok; }
  static IoResult eof(size_t n = 0) { return {n, IoStatus::Eof, Error()}; }
  static IoResult fail(size_t n, Error e) { return {n, IoStatus::Err, std::move(e)}; }
};

class BufferedReader;

class IoReader {
 public:
  virtual ~IoReader() = default;
  virtual IoResult Read(std::span<uint8_t> dst) = 0;
  // Lets a reader that already buffers be used as is.
  virtual BufferedReader* asBufferedReader() noexcept { return nullptr; }
};

class IoWriter {
 public:
  virtual ~IoWriter() = default;
  virtual IoResult Write(std::span<const uint8_t> src) = 0;
  // Optional capability: closing the destination.
  virtual bool canClose() const noexcept { return false; }
  virtual Status Close() { return {}; }
  // Whether the destination still takes bytes: once it is closed, the
  // error its Write would fail with. A buffer in front of it asks before
  // it takes bytes, so a write after close fails at once instead of
  // waiting in the buffer for a flush that can only fail.
  virtual Status Writable() const { return {}; }
  // Optional capability: writing out what the writer gathers (the
  // process's standard output); nothing for a writer that writes at once.
  virtual Status Flush() { return {}; }
};

// "<op> <name>: file already closed".
Error closedFileError(std::string_view op, std::string_view name);

// One read(2) of at most n bytes of a descriptor openPath opened. On a
// waitable one it first waits for input (or the writer's end), looking at
// BreakScope::requested() every BreakScope::kPoll. Any descriptor gives up
// with EINTR when a break is asked for, also when input is ready at once (a
// device that never ends, a regular file of gigabytes). A pipe that no
// writer has opened yet is waited for, as a blocking open would. -1 with
// errno.
ssize_t readSome(int fd, bool waitable, void* buf, size_t n);
// One write(2) of at most n bytes; on a waitable descriptor it waits for
// room (a pipe whose reader is slow or stalled, a terminal held by flow
// control) as readSome waits for input, and gives up with EINTR once a
// break is asked for. A regular file is written as write(2) writes it.
// `blocking`: the descriptor waits inside write(2) (one the process was
// given, whose mode is shared with others and not changed here): the room
// is waited for first, and at most PIPE_BUF bytes go at once, which a pipe
// that reports room takes without waiting. The count written, or -1 with
// errno.
ssize_t writeSome(int fd, bool waitable, const void* buf, size_t n, bool blocking = false);

class OsFile final : public IoReader, public IoWriter {
 public:
  // A descriptor not owned (the process's standard streams, which others
  // share) is looked at once: a pipe, a terminal or a socket is waited on
  // as readSome and writeSome wait, hearing the break, without changing
  // its mode.
  OsFile(int fd, std::string name, bool owned) noexcept;
  ~OsFile() override;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Opens the path through openPath: a named pipe, a terminal or a device
  // is opened without waiting (or refused), and its reads and writes wait
  // through readSome and writeSome, hearing the break. A file it creates
  // gets the bits 0666. The error is the platform's alone.
  static Result<std::shared_ptr<OsFile>> open(const std::string& path, PathAccess access,
                                              OtherFiles other = OtherFiles::Wait);

  IoResult Read(std::span<uint8_t> dst) override;
  IoResult Write(std::span<const uint8_t> src) override;
  bool canClose() const noexcept override { return owned_; }
  Status Close() override;
  Status Writable() const override;

  const std::string& name() const noexcept { return name_; }
  bool closed() const noexcept { return fd_ < 0; }

 private:
  int fd_;
  std::string name_;
  bool owned_;
  bool waitable_ = false;
  bool blocking_ = false;  // waitable, and its reads and writes wait inside the call
};

// Reads from a source through a buffer. A failure of the source is
// reported once, after the bytes already buffered.
class BufferedReader final : public IoReader {
 public:
  static constexpr size_t kDefaultSize = 4096;

  explicit BufferedReader(std::shared_ptr<IoReader> src, size_t size = kDefaultSize);

  size_t Size() const noexcept { return buf_.size(); }
  size_t Buffered() const noexcept { return w_ - r_; }
  BufferedReader* asBufferedReader() noexcept override { return this; }

  // Bytes already buffered (up to dst.size()), or, when none are, one read
  // of the source (straight into dst when dst is at least the buffer size).
  IoResult Read(std::span<uint8_t> dst) override;

  struct ByteResult {
    uint8_t b = 0;
    IoStatus status = IoStatus::Ok;
    Error err;
  };
  ByteResult ReadByte();

  // An invalid or truncated UTF-8 sequence consumes one byte and gives
  // U+FFFD with size 1.
  struct RuneResult {
    int32_t rune = 0;
    int size = 0;
    IoStatus status = IoStatus::Ok;
    Error err;
  };
  RuneResult ReadRune();

  // The bytes buffered and not yet read; skipBuffered(n) reads n of them.
  std::string_view peekBuffered() const noexcept {
    return {reinterpret_cast<const char*>(buf_.data() + r_), w_ - r_};
  }
  void skipBuffered(size_t n) noexcept { r_ += n; }

 private:
  void fill();
  IoResult takeError();
  bool fullRuneBuffered() const noexcept;

  std::shared_ptr<IoReader> src_;
  std::vector<uint8_t> buf_;
  size_t r_ = 0, w_ = 0;
  IoStatus pending_ = IoStatus::Ok;  // source status not yet reported
  Error pendingErr_;
};

// Writes to a destination through a buffer. The first failed write of the
// destination is sticky: every later write and flush returns it, and the
// bytes not written stay in the buffer, so nothing is ever reported as
// written that was not. A write to a destination that is no longer
// Writable (closed) fails at once with its error and buffers nothing.
class BufferedWriter final {
 public:
  static constexpr size_t kDefaultSize = 4096;

  explicit BufferedWriter(std::shared_ptr<IoWriter> dst, size_t size = kDefaultSize);

  // Buffers the bytes; writes the buffer out when it fills. A write larger
  // than the free space with an empty buffer goes straight to the
  // destination.
  Status Write(std::span<const uint8_t> src);
  Status Write(std::string_view s) { return Write({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  Status WriteByte(uint8_t b);
  Status Flush();

  size_t Buffered() const noexcept { return n_; }
  size_t Available() const noexcept { return buf_.size() - n_; }
  IoWriter& destination() const noexcept { return *dst_; }

 private:
  std::shared_ptr<IoWriter> dst_;
  std::vector<uint8_t> buf_;
  size_t n_ = 0;
  bool failed_ = false;
  Error err_;
};

}  // namespace wexel
