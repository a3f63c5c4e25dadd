#include "internal/core/io/stream/platform_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal/core/value/break_scope.h"
#include "internal/core/value/utf8.h"

namespace wexel {

Error closedFileError(std::string_view op, std::string_view name) {
  std::string msg(op);
  msg += ' ';
  msg += name;
  msg += ": file already closed";
  return Error(std::move(msg), Error("file already closed"));
}

// ---------------------------------------------------------------- reads and writes that hear the break

ssize_t readSome(int fd, bool waitable, void* buf, size_t n) {
  for (;;) {
    // The break is looked at before every read, of any source: a device or
    // a pipe that always has input (/dev/zero, a writer that never stops)
    // never lets the wait below time out, and a regular file never waits
    // at all, however long it is (a line of gigabytes without a line feed).
    if (BreakScope::requested()) {
      errno = EINTR;
      return -1;
    }
    if (waitable) {
      // A pipe that no writer has opened yet reports nothing (while its
      // read would say end of input at once); one whose writer has come
      // and gone reports a hang-up, and its read then gives the end.
      switch (waitForDescriptor(fd, POLLIN)) {
        case FdWait::Ready: break;
        case FdWait::Failed: return -1;
        case FdWait::Broken:
        case FdWait::TimedOut: continue;  // the loop's top says interrupted
      }
    }
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (waitable && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return -1;
  }
}

ssize_t writeSome(int fd, bool waitable, const void* buf, size_t n, bool blocking) {
  for (;;) {
    // A regular file never waits; a pipe, a terminal or a device may, for
    // as long as its reader pleases.
    if (waitable && BreakScope::requested()) {
      errno = EINTR;
      return -1;
    }
    if (blocking) {
      // Ready, or broken (the loop's top says interrupted).
      switch (waitForDescriptor(fd, POLLOUT)) {
        case FdWait::Ready: break;
        case FdWait::Failed: return -1;
        case FdWait::Broken:
        case FdWait::TimedOut: continue;
      }
      n = std::min<size_t>(n, PIPE_BUF);
    }
    const ssize_t put = ::write(fd, buf, n);
    if (put >= 0) return put;
    if (errno == EINTR) continue;
    if (!waitable || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    // Ready, or broken (the loop's top says interrupted).
    if (waitForDescriptor(fd, POLLOUT) == FdWait::Failed) return -1;
  }
}

// ---------------------------------------------------------------- OsFile

OsFile::OsFile(int fd, std::string name, bool owned) noexcept : fd_(fd), name_(std::move(name)), owned_(owned) {
  // Descriptors openPath opens are marked by open; this is one the process
  // was given. A non-blocking one (set so by whoever shares it) fails with
  // EAGAIN where a blocking one would wait, which writeSome handles too.
  struct stat st;
  if (owned || fd < 0 || ::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
  waitable_ = true;
  const int flags = ::fcntl(fd, F_GETFL);
  blocking_ = flags >= 0 && !(flags & O_NONBLOCK);
}

OsFile::~OsFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

namespace {

Error platformText(std::string_view, std::string_view, int e) { return errnoError(e); }

}  // namespace

Result<std::shared_ptr<OsFile>> OsFile::open(const std::string& path, PathAccess access, OtherFiles other) {
  // The callers name the path; this is the cause (see c_text.h).
  if (path.find('\0') != std::string::npos) return Error("path contains a NUL byte");
  Result<OpenedPath> fd = openPath(path, access, other, platformText);
  if (!fd) return fd.error();
  auto f = std::make_shared<OsFile>(fd.value().fd, path, true);
  f->waitable_ = fd.value().waitable;
  return f;
}

IoResult OsFile::Read(std::span<uint8_t> dst) {
  if (fd_ < 0) return IoResult::fail(0, closedFileError("read", name_));
  if (dst.empty()) return {};
  const ssize_t n = readSome(fd_, waitable_, dst.data(), dst.size());
  if (n < 0) return IoResult::fail(0, pathError("read", name_, errno));
  if (n == 0) return IoResult::eof();
  return {size_t(n), IoStatus::Ok, Error()};
}

IoResult OsFile::Write(std::span<const uint8_t> src) {
  if (fd_ < 0) return IoResult::fail(0, closedFileError("write", name_));
  size_t done = 0;
  while (done < src.size()) {
    // A regular file never waits: written straight, as cheaply as can be
    // (a line a call, for a program's output redirected to a file).
    const ssize_t n = waitable_ ? writeSome(fd_, true, src.data() + done, src.size() - done, blocking_)
                                : ::write(fd_, src.data() + done, src.size() - done);
    if (n < 0 && !waitable_ && errno == EINTR) continue;
    if (n < 0) return IoResult::fail(done, pathError("write", name_, errno));
    if (n == 0) return IoResult::fail(done, pathError("write", name_, EIO));
    done += size_t(n);
  }
  return {done, IoStatus::Ok, Error()};
}

Status OsFile::Writable() const {
  if (fd_ < 0) return closedFileError("write", name_);
  return {};
}

Status OsFile::Close() {
  if (fd_ < 0) return closedFileError("close", name_);
  if (!owned_) return {};
  int fd = fd_;
  fd_ = -1;  // whatever close(2) says, the descriptor is gone (never retried)
  if (::close(fd) != 0 && errno != EINTR) return pathError("close", name_, errno);
  return {};
}

// ---------------------------------------------------------------- BufferedReader

BufferedReader::BufferedReader(std::shared_ptr<IoReader> src, size_t size)
    : src_(std::move(src)), buf_(std::max<size_t>(size, 16)) {}

IoResult BufferedReader::takeError() {
  IoResult res{0, pending_, pendingErr_};
  pending_ = IoStatus::Ok;
  pendingErr_ = Error();
  return res;
}

// One read of the source into the free end of the buffer; a source that
// keeps returning nothing is a failure rather than a busy loop.
void BufferedReader::fill() {
  if (r_ > 0) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  for (int i = 0; i < 100; ++i) {
    IoResult res = src_->Read({buf_.data() + w_, buf_.size() - w_});
    w_ += std::min(res.n, buf_.size() - w_);
    if (!res.ok()) {
      pending_ = res.status;
      pendingErr_ = std::move(res.err);
      return;
    }
    if (res.n > 0) return;
  }
  pending_ = IoStatus::Err;
  pendingErr_ = Error("multiple Read calls return no data or error");
}

IoResult BufferedReader::Read(std::span<uint8_t> dst) {
  if (dst.empty()) {
    if (Buffered() > 0) return {};
    return takeError();
  }
  if (r_ == w_) {
    if (pending_ != IoStatus::Ok) return takeError();
    if (dst.size() >= buf_.size()) {
      // Large read into an empty buffer: straight into dst.
      IoResult res = src_->Read(dst);
      res.n = std::min(res.n, dst.size());
      return res;
    }
    r_ = w_ = 0;
    IoResult res = src_->Read({buf_.data(), buf_.size()});
    res.n = std::min(res.n, buf_.size());
    if (res.n == 0) return res;
    w_ = res.n;
    if (!res.ok()) {
      pending_ = res.status;
      pendingErr_ = std::move(res.err);
    }
  }
  size_t n = std::min(dst.size(), w_ - r_);
  std::memcpy(dst.data(), buf_.data() + r_, n);
  r_ += n;
  return {n, IoStatus::Ok, Error()};
}

BufferedReader::ByteResult BufferedReader::ReadByte() {
  while (r_ == w_) {
    if (pending_ != IoStatus::Ok) {
      IoResult e = takeError();
      return {0, e.status, std::move(e.err)};
    }
    fill();
  }
  return {buf_[r_++], IoStatus::Ok, Error()};
}

// True when the buffered bytes hold a whole rune or cannot start one, so
// that decoding needs no more input (an interactive reader must not block
// for bytes that cannot complete a sequence).
bool BufferedReader::fullRuneBuffered() const noexcept {
  size_t n = w_ - r_;
  if (n == 0) return false;
  const uint8_t* p = buf_.data() + r_;
  uint8_t c0 = p[0];
  size_t need;
  if (c0 < 0x80 || c0 < 0xC2 || c0 > 0xF4) return true;
  need = c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
  for (size_t i = 1; i < need && i < n; ++i) {
    uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      else if (c0 == 0xED) hi = 0x9F;
      else if (c0 == 0xF0) lo = 0x90;
      else if (c0 == 0xF4) hi = 0x8F;
    }
    if (p[i] < lo || p[i] > hi) return true;  // invalid already
  }
  return n >= need;
}

BufferedReader::RuneResult BufferedReader::ReadRune() {
  while (!fullRuneBuffered() && pending_ == IoStatus::Ok && w_ - r_ < buf_.size()) fill();
  if (r_ == w_) {
    IoResult e = takeError();
    return {0, 0, e.status, std::move(e.err)};
  }
  std::string_view s(reinterpret_cast<const char*>(buf_.data() + r_), w_ - r_);
  DecodedRune d = decodeRune(s, 0);
  r_ += size_t(d.width);
  return {d.rune, d.width, IoStatus::Ok, Error()};
}

// ---------------------------------------------------------------- BufferedWriter

BufferedWriter::BufferedWriter(std::shared_ptr<IoWriter> dst, size_t size)
    : dst_(std::move(dst)), buf_(std::max<size_t>(size, 16)) {}

Status BufferedWriter::Flush() {
  if (failed_) return err_;
  if (n_ == 0) return {};
  IoResult res = dst_->Write({buf_.data(), n_});
  size_t done = std::min(res.n, n_);
  if (res.ok() && done < n_) res = IoResult::fail(done, Error("short write"));
  if (!res.ok()) {
    // Keep what was not written; from now on every call reports this error.
    if (done > 0) std::memmove(buf_.data(), buf_.data() + done, n_ - done);
    n_ -= done;
    failed_ = true;
    err_ = res.err;
    return err_;
  }
  n_ = 0;
  return {};
}

Status BufferedWriter::Write(std::span<const uint8_t> src) {
  if (failed_) return err_;
  if (Status open = dst_->Writable(); !open) return open;
  while (src.size() > Available() && !failed_) {
    size_t k;
    if (n_ == 0) {
      // Nothing buffered: a large write goes straight to the destination.
      IoResult res = dst_->Write(src);
      k = std::min(res.n, src.size());
      if (res.ok() && k < src.size()) res = IoResult::fail(k, Error("short write"));
      if (!res.ok()) {
        failed_ = true;
        err_ = res.err;
      }
    } else {
      k = Available();
      std::memcpy(buf_.data() + n_, src.data(), k);
      n_ += k;
      (void)Flush();  // sets the sticky error on failure
    }
    src = src.subspan(k);
  }
  if (failed_) return err_;
  if (!src.empty()) std::memcpy(buf_.data() + n_, src.data(), src.size());
  n_ += src.size();
  return {};
}

Status BufferedWriter::WriteByte(uint8_t b) {
  if (failed_) return err_;
  if (Status open = dst_->Writable(); !open) return open;
  if (Available() == 0) {
    Status s = Flush();
    if (!s) return s;
  }
  buf_[n_++] = b;
  return {};
}

}  // namespace wexel
