#include "internal/core/io/fs/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal/core/io/fs/path_rules.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/civil.h"
#include "internal/core/text/datetime.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/string_block.h"

namespace wexel {

namespace {

bool isNotFound(int e) noexcept { return e == ENOENT || e == ENOTDIR; }

// A folder to list (O_DIRECTORY: anything else fails at once, a named
// pipe too, without waiting).
int openDirectory(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes fd; false with errno set when the close reported a failure.
bool closeFd(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// The entry path of `name` in a listing of `dir`, as the platform sees it.
std::string entryPath(std::string_view dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p.append(dir);
  if (dir.empty() || dir.back() != '/') p += '/';
  p.append(name);
  return p;
}

// lstat of `name` (NUL-terminated) in the listed directory: relative to its
// open descriptor when there is one, by its path otherwise.
bool lstatEntry(int dirFd, std::string_view dir, std::string_view name, struct stat& st) {
  if (dirFd >= 0) return ::fstatat(dirFd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return ::lstat(entryPath(dir, name).c_str(), &st) == 0;
}

void setModTime(FileInfo& fi, const struct stat& st) {
  fi.ModSec = int64_t(st.st_mtim.tv_sec) + kUnixEpochSeconds;
  fi.ModNsec = int32_t(st.st_mtim.tv_nsec);
  fi.ModZone = localZone();
}

}  // namespace

bool FilePathExists(const std::string& path) {
  if (Status ok = checkCText("stat", path); !ok) raise(wrapErrorf(ok.error(), "File.fileExists?: %w", ok.error()));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  int e = errno;
  if (isNotFound(e)) return false;
  Error err = pathError("stat", path, e);
  raise(wrapErrorf(err, "File.fileExists?: stat %q: %w", path, errnoError(e)));
}

Value FileInfo::ModTime() const { return NewDateTime(ModSec, ModNsec, ModZone); }

namespace {

// Sets every field of `fi` for an entry of a listing (see
// fileInfoFromDirEntry).
void describeDirEntry(FileInfo& fi, const Value& dirPath, std::string_view name, bool isDir, bool isSymlink,
                      const struct stat* known, int dirFd) {
  fi.Path = dirPath;
  fi.Name = Value::string(name);
  fi.IsDir = isDir;
  fi.IsSymlink = isSymlink;
  struct stat st;
  if (!known && lstatEntry(dirFd, dirPath.asString(), name, st)) known = &st;
  if (known) {
    fi.Size = int64_t(known->st_size);
    setModTime(fi, *known);
  } else {
    fi.Size = 0;
    fi.ModSec = 0;
    fi.ModNsec = 0;
    fi.ModZone = nullptr;
  }
}

}  // namespace

Ref<FileInfo> fileInfoFromDirEntry(const Value& dirPath, std::string_view name, bool isDir, bool isSymlink,
                                   const struct stat* known, int dirFd) {
  auto fi = makeRef<FileInfo>();
  describeDirEntry(*fi, dirPath, name, isDir, isSymlink, known, dirFd);
  return fi;
}

Result<Ref<FileInfo>> fileInfoFromPath(const std::string& path) {
  if (Status ok = checkCText("lstat", path); !ok) return ok.error();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  auto fi = makeRef<FileInfo>();
  fi->Path = Value::string(pathDir(path));
  fi->Name = Value::string(pathBase(path));
  fi->Size = int64_t(st.st_size);
  setModTime(*fi, st);
  fi->IsDir = S_ISDIR(st.st_mode);
  fi->IsSymlink = S_ISLNK(st.st_mode);
  return fi;
}

// ---------------------------------------------------------------- mkdir

namespace {

// mkdir -p: parents first; an entry that is already a directory (also one
// made meanwhile by someone else) is fine.
Status mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  std::string parent = pathDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Status s = mkdirAll(parent); !s) return s;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, e);
  }
  return {};
}

}  // namespace

Status dirMkdirAll(const std::string& path) {
  if (Status ok = checkCText("mkdir", path); !ok) return wrapErrorf(ok.error(), "Dir.mkdir: %w", ok.error());
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error(format("Dir.mkdir: %q exists and is not a directory", path));
  }
  int e = errno;
  if (!isNotFound(e)) {
    Error err = pathError("stat", path, e);
    return wrapErrorf(err, "Dir.mkdir: %w", err);
  }
  // The parents are made iteratively by element, never by recursion over
  // the whole string's depth beyond what the path itself holds.
  if (Status s = mkdirAll(pathClean(path)); !s) return wrapErrorf(s.error(), "Dir.mkdir: %w", s.error());
  return {};
}

// ---------------------------------------------------------------- whole files

namespace {

// Appends the bytes of one piece to the whole.
void appendPiece(std::string& whole, const std::string& piece) { whole.append(piece); }
void appendPiece(std::vector<uint8_t>& whole, const std::vector<uint8_t>& piece) {
  whole.insert(whole.end(), piece.begin(), piece.end());
}
void appendPiece(StringBlock& whole, const StringBlock& piece) { whole.append(piece.view()); }

// Reads the whole file into a std::string, a std::vector<uint8_t> or a
// StringBlock (the block of the String the script gets). A regular file's
// size is only a first guess (it may grow while read), and a device or a
// pipe tells none (/dev/zero never ends). The bytes go into pieces that
// never move once filled: the first is the file's own size (and a byte to
// see its end), or grows as any array does up to kPiece; past it the file
// goes on in pieces of kPiece. So no step copies more than kPiece, however
// much the file holds, and a break (looked at before every read of at most
// kChunk, readSome) is heard at once, with no copy made after it. Each
// piece passes the allocation check on what the pieces hold in all. A file
// read in one piece is that piece; else the first piece grows to the whole
// (a StringBlock in place, where the allocator can) and takes each later
// piece, which is given back at once, a break looked at between two: the
// whole, checked too, is never held beside more than one piece.
template <class Buf>
Result<Buf> readWhole(const std::string& path, std::string_view who, PathErrorWording wording = pathError) {
  constexpr size_t kChunk = size_t(1) << 20;
  constexpr uint64_t kPiece = uint64_t(32) << 20;
  Result<OpenedPath> opened = openPath(path, PathAccess::Read, OtherFiles::Wait, wording);
  if (!opened) return opened.error();
  const int fd = opened.value().fd;
  const bool waitable = opened.value().waitable;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  uint64_t sized = 0;  // the size of a regular file, and a byte more
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) sized = uint64_t(st.st_size) + 1;
  std::vector<Buf> pieces;
  uint64_t held = 0;  // the pieces' room
  size_t n = 0;       // bytes in the last piece
  for (;;) {
    if (pieces.empty() || n == pieces.back().size()) {
      // Room for more. The first piece grows (copying at most kPiece) until
      // it is kPiece large; a file whose size was told has its room already.
      Buf* grow = pieces.size() == 1 && !sized && n < kPiece ? &pieces.back() : nullptr;
      const uint64_t had = grow ? grow->capacity() : 0;
      uint64_t room;
      if (pieces.empty()) room = sized ? sized : kChunk;
      else if (grow) room = std::min(grownCapacity(had, uint64_t(n) + kChunk), kPiece);
      else room = kPiece;
      if (Status ok = allocationStatus(who, held - had + room); !ok) return ok.error();
      if (grow) {
        grow->reserve(size_t(room));
        grow->resize(size_t(room));
      } else {
        pieces.emplace_back().resize(size_t(room));
        n = 0;
      }
      held += room - had;
    }
    Buf& last = pieces.back();
    const ssize_t k = readSome(fd, waitable, last.data() + n, std::min(last.size() - n, kChunk));
    if (k < 0) return wording("read", path, errno);
    if (k == 0) break;
    n += size_t(k);
  }
  pieces.back().resize(n);
  if (pieces.size() == 1) return std::move(pieces.front());
  uint64_t total = 0;
  for (const Buf& piece : pieces) total += piece.size();
  if (Status ok = allocationStatus(who, total); !ok) return ok.error();
  Buf& whole = pieces.front();
  whole.reserve(size_t(total));
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (BreakScope::requested()) return wording("read", path, EINTR);
    appendPiece(whole, pieces[i]);
    Buf().swap(pieces[i]);
  }
  return std::move(whole);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::string_view who, PathErrorWording wording) {
  return readWhole<std::string>(path, who, wording);
}

Result<Ref<ByteList>> FileReadBytes(const std::string& path) {
  auto r = readWhole<std::vector<uint8_t>>(path, "File.readBytes");
  if (!r) return r.error().isRefusal() ? r.error() : wrapErrorf(r.error(), "File.readBytes: %w", r.error());
  return NewByteListFromBytes(std::move(r).value());
}

// The text is read into the String's own block: the script's String is
// the one copy.
Result<Value> FileReadText(const std::string& path) {
  auto r = readWhole<StringBlock>(path, "File.readText");
  if (!r) return r.error().isRefusal() ? r.error() : wrapErrorf(r.error(), "File.readText: %w", r.error());
  StringBlock text = std::move(r).value();
  return text.take();
}

Status writeWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  // A named pipe is written as a file is: once its reader comes, as fast
  // as it reads; a break ends either wait.
  Result<OpenedPath> opened = openPath(path, PathAccess::Truncate, OtherFiles::Wait);
  if (!opened) return opened.error();
  const int fd = opened.value().fd;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = writeSome(fd, opened.value().waitable, bytes.data() + done, bytes.size() - done);
    if (k <= 0) {
      int e = k < 0 ? errno : EIO;
      ::close(fd);
      return pathError("write", path, e);
    }
    done += size_t(k);
  }
  if (!closeFd(fd)) return pathError("close", path, errno);
  return {};
}

Status FileWriteBytes(const std::string& path, std::span<const uint8_t> bytes, std::string_view who) {
  Status st = writeWholeFile(path, bytes);
  if (!st) return wrapErrorf(st.error(), "%s: %w", who, st.error());
  return {};
}

Status fileDelete(const std::string& path) {
  if (Status ok = checkCText("remove", path); !ok) return wrapErrorf(ok.error(), "File.delete: %w", ok.error());
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  int e2 = errno;
  // rmdir of a non-directory says ENOTDIR on every platform; then the
  // unlink error is the real one.
  if (e2 != ENOTDIR) e = e2;
  Error err = pathError("remove", path, e);
  return wrapErrorf(err, "File.delete: %w", err);
}

namespace {

Error renameError(const std::string& src, const std::string& dst, int e) {
  Error cause = errnoError(e);
  return Error("rename " + src + " " + dst + ": " + cause.message(), cause);
}

}  // namespace

Status fileMove(const std::string& src, const std::string& dst) {
  for (const std::string* p : {&src, &dst})
    if (Status ok = checkCText("rename", *p); !ok) return wrapErrorf(ok.error(), "File.move: %w", ok.error());
  if (FilePathExists(dst)) return Error(format("File.move: destination %q already exists", dst));
  auto fail = [](const Error& e) { return wrapErrorf(e, "File.move: %w", e); };
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return fail(renameError(src, dst, e));
  // The file system cannot refuse replacement in the rename itself. A
  // file is moved by a hard link, which never replaces, and an unlink.
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return fail(renameError(src, dst, errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::link(src.c_str(), dst.c_str()) == 0) {
      if (::unlink(src.c_str()) != 0) {
        int ue = errno;
        ::unlink(dst.c_str());
        return fail(renameError(src, dst, ue));
      }
      return {};
    }
    if (errno == EEXIST) return fail(renameError(src, dst, EEXIST));
  }
  // A directory (or a file system without hard links): rename(2) replaces
  // at most an empty directory; check once more right before it.
  if (FilePathExists(dst)) return fail(renameError(src, dst, EEXIST));
  if (::rename(src.c_str(), dst.c_str()) != 0) return fail(renameError(src, dst, errno));
  return {};
}

Status fileCopyToDir(const std::string& src, const std::string& dir) {
  for (const std::string* p : {&src, &dir})
    if (Status ok = checkCText("copy", *p); !ok) return wrapErrorf(ok.error(), "File.copy: %w", ok.error());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    Error err = pathError("stat", dir, errno);
    return wrapErrorf(err, "File.copy: dest dir: %w", err);
  }
  if (!S_ISDIR(st.st_mode)) return Error(format("File.copy: %q is not a directory", dir));
  const std::string target = pathJoin(dir, pathBase(src));
  if (FilePathExists(target)) return Error(format("File.copy: destination %q already exists", target));
  // Only a regular file is copied: a named pipe would wait for its writer
  // and a device may never end (/dev/zero), and neither is a file to copy.
  Result<OpenedPath> opened = openPath(src, PathAccess::Read, OtherFiles::Refuse);
  if (!opened) return wrapErrorf(opened.error(), "File.copy: open src: %w", opened.error());
  const int in = opened.value().fd;
  Result<OpenedPath> created = openPath(target, PathAccess::CreateNew, OtherFiles::Wait);
  if (!created) {
    ::close(in);
    return wrapErrorf(created.error(), "File.copy: create dest: %w", created.error());
  }
  const int out = created.value().fd;
  auto failCopy = [&](const Error& err) {
    ::close(in);
    ::close(out);
    ::unlink(target.c_str());
    return wrapErrorf(err, "File.copy: %w", err);
  };
  // By steps, the break looked at before each, so a copy of gigabytes ends
  // on a break as a read does, and what it wrote is removed. In-kernel
  // copy first; a file system that cannot do it falls back to plain reads
  // and writes from where it stopped.
  constexpr size_t kStep = size_t(8) << 20;
  bool useRead = false;
  for (;;) {
    if (BreakScope::requested()) return failCopy(pathError("read", src, EINTR));
    ssize_t k = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
    if (k > 0) continue;
    if (k == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      useRead = true;
      break;
    }
    return failCopy(errno == EISDIR ? pathError("read", src, errno) : pathError("copy_file_range", target, errno));
  }
  if (useRead) {
    std::vector<uint8_t> buf(size_t(1) << 16);
    for (;;) {
      ssize_t k = readSome(in, false, buf.data(), buf.size());  // EINTR on a break
      if (k < 0) return failCopy(pathError("read", src, errno));
      if (k == 0) break;
      size_t done = 0;
      while (done < size_t(k)) {
        ssize_t w = writeSome(out, false, buf.data() + done, size_t(k) - done);
        if (w <= 0) return failCopy(pathError("write", target, w < 0 ? errno : EIO));
        done += size_t(w);
      }
    }
  }
  ::close(in);
  // A target whose close fails may not hold what was written: it is not
  // reported as a copy.
  if (!closeFd(out)) {
    Error err = pathError("close", target, errno);
    ::unlink(target.c_str());
    return wrapErrorf(err, "File.copy: %w", err);
  }
  return {};
}

// ---------------------------------------------------------------- walk

FileSystemIter::FileSystemIter(std::string root, bool wantDirs, bool wantFiles, bool deep)
    : Iterator(classIdOf<FileSystemIter>(), kCapIterator),
      root_(std::move(root)),
      wantDirs_(wantDirs),
      wantFiles_(wantFiles),
      deep_(deep) {}

FileSystemIter::~FileSystemIter() = default;

FileSystemIter::DirFd& FileSystemIter::DirFd::operator=(DirFd&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

FileSystemIter::DirFd::~DirFd() {
  if (fd >= 0) ::close(fd);
}

Ref<FileSystemIter> FileSystemIter::New(const Dir* dir, int64_t flags) {
  if (!dir) raise("FileSystemIter: nil Dir");
  const std::string& path = dir->Path();
  if (Status ok = checkCText("stat", path); !ok) raise(wrapErrorf(ok.error(), "FileSystemIter: %w", ok.error()));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    raise(wrapErrorf(pathError("stat", path, e), "FileSystemIter: stat %q: %w", path, pathError("stat", path, e)));
  }
  if (!S_ISDIR(st.st_mode)) raisef("FileSystemIter: %q is not a directory", path);
  return Ref<FileSystemIter>(
      new FileSystemIter(path, (flags & kIterDirs) != 0, (flags & kIterFiles) != 0, (flags & kIterDeep) != 0));
}

Value FileSystemIter::Current() { return current_ ? Value::object(current_) : Value(); }

void FileSystemIter::Close() {
  finished_ = true;
  stack_.clear();
  stack_.shrink_to_fit();
  current_ = nullptr;
  haveEnterNext_ = false;
}

namespace {

// The first eight bytes of a name as a big-endian number, zeros after a
// shorter name.
uint64_t sortKey(const char* name, size_t len) noexcept {
  unsigned char b[8] = {};
  std::memcpy(b, name, std::min<size_t>(len, 8));
  uint64_t k = 0;
  for (unsigned char c : b) k = (k << 8) | c;
  return k;
}

}  // namespace

// Reads the whole listing of `listPath` sorted by byte order into a new
// level whose entries' directory part is `levelPath`; the directory is
// closed before this returns unless the level keeps it (see Level). A
// listing that fails part-way keeps what was read, unless dropOnFailure;
// one that cannot be opened adds nothing.
bool FileSystemIter::pushListing(const std::string& listPath, Value levelPath, bool dropOnFailure) {
  // The deep walk enters only what it saw as a directory: a link swapped in
  // meanwhile is not followed.
  DirFd dir(openDirectory(listPath.c_str(), deep_ ? O_NOFOLLOW : 0));
  if (dir.fd < 0) return false;
  // The platform's records are read straight from the descriptor (what the
  // C library's directory stream does, without its extra descriptor
  // queries); the names are copied out, each with its NUL.
  constexpr size_t kReadBuf = 32 * 1024;
  if (!readBuf_) readBuf_ = std::make_unique<char[]>(kReadBuf);
  Level lv;
  bool failed = false;
  for (;;) {
    ssize_t n = ::getdents64(dir.fd, readBuf_.get(), kReadBuf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    // A record takes at least 24 bytes (its header, a one-byte name and
    // the NUL, padded), so that many entries at most.
    lv.entries.reserve(lv.entries.size() + size_t(n) / 24);
    lv.names.reserve(lv.names.size() + size_t(n) / 2);
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(readBuf_.get() + at);
      at += de->d_reclen;
      const char* nm = de->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      const size_t len = std::strlen(nm);
      lv.entries.push_back({sortKey(nm, len), lv.names.size(), uint16_t(len), de->d_type});
      lv.names.append(nm, len + 1);
    }
  }
  if (failed && dropOnFailure) return false;
  // The directories nearest the root keep their descriptor while their
  // entries are handed out; deeper ones (a walk may go thousands of levels
  // down) keep none, so a walk never holds more than a few.
  if (stack_.size() < kHeldListings) lv.dir = std::move(dir);
  const char* base = lv.names.data();
  // Byte order: names equal in their first eight bytes compare the rest (a
  // name holds no NUL, so the key's zero padding orders a shorter prefix
  // first, as the bytes would).
  std::sort(lv.entries.begin(), lv.entries.end(), [base](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    const size_t skip = std::min<size_t>({8, a.len, b.len});
    return std::string_view(base + a.off + skip, a.len - skip) < std::string_view(base + b.off + skip, b.len - skip);
  });
  lv.path = std::move(levelPath);
  stack_.push_back(std::move(lv));
  return true;
}

FileInfo& FileSystemIter::nextInfo() {
  if (!current_ || !current_->soleReference()) current_ = makeRef<FileInfo>();
  return *current_;
}

unsigned char FileSystemIter::entryType(const Level& lv, const Entry& e, struct stat& st,
                                        const struct stat*& known) const {
  if (e.type != DT_UNKNOWN || !lstatEntry(lv.dir.fd, lv.path.asString(), lv.nameOf(e), st)) return e.type;
  known = &st;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
}

bool FileSystemIter::stepOneLevel() {
  if (!started_) {
    started_ = true;
    // Every entry's directory part is the path exactly as stored.
    if (!pushListing(root_, Value::string(root_), true)) return false;
  }
  if (stack_.empty()) return false;
  Level& lv = stack_.back();
  while (lv.next < lv.entries.size()) {
    const Entry& e = lv.entries[lv.next++];
    struct stat st;
    const struct stat* known = nullptr;
    const unsigned char type = entryType(lv, e, st, known);
    const bool isDir = type == DT_DIR;
    if (!(isDir ? wantDirs_ : wantFiles_)) continue;
    describeDirEntry(nextInfo(), lv.path, lv.nameOf(e), isDir, type == DT_LNK, known, lv.dir.fd);
    return true;
  }
  return false;
}

namespace {

// The visited path of `name` (one element: no separator, neither "." nor
// "..") under the clean path `dir`: their join by the Join rule, which
// needs no cleaning here.
void joinClean(std::string& out, std::string_view dir, std::string_view name) {
  out.clear();
  if (dir == ".") {
    out.append(name);
    return;
  }
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (dir != "/") out += '/';
  out.append(name);
}

// Whether the visited path of `name` under the clean path `dir` is `s`,
// without building it.
bool joinCleanIs(std::string_view s, std::string_view dir, std::string_view name) {
  if (dir == ".") return s == name;
  const size_t sep = dir == "/" ? 0 : 1;
  return s.size() == dir.size() + sep + name.size() && s.starts_with(dir) && s.ends_with(name) &&
         (sep == 0 || s[dir.size()] == '/');
}

}  // namespace

bool FileSystemIter::stepDeep() {
  if (!started_) {
    started_ = true;
    struct stat st;
    // The root is examined without following a link: a link to a
    // directory is not entered.
    if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The root is listed by its path as stored; below it every visited
    // path is joined to the clean root, so the first level's entries have
    // the root in cleaned form as their directory part.
    // A root that cannot be listed adds nothing.
    pushListing(root_, Value::string(pathClean(root_)), false);
  }
  for (;;) {
    if (haveEnterNext_) {
      haveEnterNext_ = false;
      pushListing(enterNext_, Value::string(enterNext_), false);
    }
    if (stack_.empty()) return false;
    Level& lv = stack_.back();
    if (lv.next >= lv.entries.size()) {
      stack_.pop_back();
      continue;
    }
    const Entry& e = lv.entries[lv.next++];
    const std::string_view name = lv.nameOf(e);
    const std::string_view dir = lv.path.asString();
    struct stat st;
    const struct stat* known = nullptr;
    const unsigned char type = entryType(lv, e, st, known);
    const bool isDir = type == DT_DIR;
    // Only a directory's visited path is built: it is entered next.
    bool isRoot;
    if (isDir) {
      joinClean(enterNext_, dir, name);
      haveEnterNext_ = true;
      isRoot = enterNext_ == root_;
    } else {
      isRoot = joinCleanIs(root_, dir, name);
    }
    if (isRoot || !(isDir ? wantDirs_ : wantFiles_)) continue;
    describeDirEntry(nextInfo(), lv.path, name, isDir, type == DT_LNK, known, lv.dir.fd);
    return true;
  }
}

bool FileSystemIter::GetNext() {
  if (finished_) return false;
  bool ok = deep_ ? stepDeep() : stepOneLevel();
  if (!ok) Close();
  return ok;
}

}  // namespace wexel
