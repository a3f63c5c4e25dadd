// Host side of directories, entry information and whole-file operations:
// the Dir and FileInfo records, the lazy tree walk behind Dir.iter, and the
// existence test, mkdir, delete, move, copy and whole-file reads and writes
// that the File and Dir members call.
//
// Error texts wrap the platform's in the form "<op> <path>: <strerror>"
// (e.g. "open d/x: No such file or directory").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/fs/open_path.h"
#include "internal/core/value/error.h"
#include "internal/core/value/interfaces.h"

namespace wexel {

// A directory path, kept exactly as given: never cleaned or verified.
class Dir final : public Object {
 public:
  static constexpr const char* kHostName = "Dir";
  static inline Type* languageType = nullptr;

  explicit Dir(std::string path) : Object(classIdOf<Dir>(), kCapTyped), path_(std::move(path)) {}
  Type* WexelType() const override { return languageType; }
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

// A snapshot of one entry; never changed after it is built. The entry's
// information is read when the record is built; its modification instant is
// kept as read and made into a DateTime value when asked for (every value made
// is equal, so a script cannot tell).
class FileInfo final : public Object {
 public:
  static constexpr const char* kHostName = "FileInfo";
  static inline Type* languageType = nullptr;

  FileInfo() : Object(classIdOf<FileInfo>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // DateTime of ModSec, ModNsec and ModZone: the zero instant when unknown.
  Value ModTime() const;

  Value Path;  // String: the directory part (shared by the entries of a listing)
  Value Name;  // String: the last element
  int64_t Size = 0;
  int64_t ModSec = 0;  // seconds since 0001-01-01T00:00:00Z
  int32_t ModNsec = 0;
  const Zone* ModZone = nullptr;  // null (UTC) for the zero instant
  bool IsDir = false;
  bool IsSymlink = false;
};

// True for any existing entry (links followed). ENOENT and ENOTDIR are
// not-found; any other failure raises "File.fileExists?: stat %q: %w".
bool FilePathExists(const std::string& path);

// lstat of the path: a link in the last element is described, not
// followed. The error is the platform's ("lstat <path>: ...").
Result<Ref<FileInfo>> fileInfoFromPath(const std::string& path);
// An entry of a listing of dirPath (a String): `name` is one element,
// NUL-terminated. `st` is its lstat when already known; otherwise it is asked
// for (relative to dirFd, the listed directory, when that is open), and an
// entry that vanished keeps size 0 and the zero time.
Ref<FileInfo> fileInfoFromDirEntry(const Value& dirPath, std::string_view name, bool isDir, bool isSymlink,
                                   const struct stat* st = nullptr, int dirFd = -1);

// Creates the directory and its missing parents (0755); an existing
// directory is success.
Status dirMkdirAll(const std::string& path);

// The whole of the file at path, whatever it is: a regular file, a device
// that never ends (/dev/zero), a pipe. What it holds grows through the
// allocation check, made on the capacity it grows to, so a file past the
// limit fails with "<who>: cannot allocate N bytes", a refusal
// (Error::refusal); a break ends the read between two chunks (a read
// failing with EINTR, as a wait ends), of a regular file too. A failed open or read is worded by `wording` ("open <path>:
// ...", "read <path>: Interrupted system call").
Result<std::string> readWholeFile(const std::string& path, std::string_view who, PathErrorWording wording);

// Whole files. Errors carry the members' prefixes ("File.readBytes: %w"...);
// a refusal is the allocation check's own ("File.readBytes: cannot allocate
// N bytes").
Result<Ref<ByteList>> FileReadBytes(const std::string& path);
// The text is the String's own block from the start: read whole, it is
// never copied, so a file of gigabytes is held once.
Result<Value> FileReadText(const std::string& path);
// The whole of `bytes` into the file at path, opened for writing only
// (created 0666 less the umask, or cut to length 0): a named pipe is
// waited for until it has a reader, and then for room while the reader is
// slow; a break ends either wait (EINTR). So the save is reported done only
// once every byte went to the file or to a reader. A failed open, write or
// close is "<op> <path>: <platform text>".
Status writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);
// writeWholeFile, its error after `who`, the member the script called
// ("File.writeText: open d: Is a directory").
Status FileWriteBytes(const std::string& path, std::span<const uint8_t> bytes,
                      std::string_view who = "File.writeBytes");
Status fileDelete(const std::string& path);
// Never replaces an existing destination, also one that appears between the
// check and the rename. May raise (the destination's existence test).
Status fileMove(const std::string& src, const std::string& dst);
// Copies src into dir under its last element, creating the target
// exclusively; any failure after the target was created removes it, and so
// does a break, looked at between steps. A source that is not a regular
// file (a named pipe, a device) is refused before anything is created. May
// raise (the target's existence test).
Status fileCopyToDir(const std::string& src, const std::string& dir);

inline constexpr int64_t kIterDirs = 1, kIterFiles = 2, kIterDeep = 4, kIterAll = 7;

// A pull iterator over a lazily run walk. One level: the directory's
// listing, sorted by byte order. Deep: depth-first pre-order below the root
// (never the root itself), every directory entered when the walk gets past
// it, symbolic links never followed. The walk keeps an explicit stack of
// sorted listings on the heap, so any depth is fine. Each listing is read
// whole; only the levels nearest the root keep their directory open while
// their entries are handed out.
class FileSystemIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "FileSystemIter";

  // Raises "FileSystemIter: nil Dir", "FileSystemIter: stat %q: %w",
  // "FileSystemIter: %q is not a directory". Reads no listing yet.
  static Ref<FileSystemIter> New(const Dir* dir, int64_t flags);

  Value Current() override;
  bool GetNext() override;
  // Ends the walk where it stands and releases its listings.
  void Close();

  ~FileSystemIter() override;

 private:
  // A listed name: `len` bytes at `off` in the level's name buffer, followed
  // by a NUL (the name is handed to the platform in place). `key` holds its
  // first eight bytes as a big-endian number (zeros after a shorter name),
  // so most comparisons of the sort are one integer compare.
  struct Entry {
    uint64_t key;
    size_t off;
    uint16_t len;
    unsigned char type;  // d_type
  };
  // The listed directory, kept open while its entries are handed out so
  // each is examined relative to it rather than looked up from the root
  // again; -1 when it is not kept (the path is used then).
  struct DirFd {
    int fd = -1;
    DirFd() = default;
    explicit DirFd(int f) noexcept : fd(f) {}
    DirFd(DirFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    DirFd& operator=(DirFd&& o) noexcept;
    ~DirFd();
  };
  static constexpr size_t kHeldListings = 16;  // levels that keep a descriptor
  struct Level {
    // The directory part of the level's entries, a String shared by their
    // FileInfo records: the stored path one level, the visited path (clean)
    // in a deep walk.
    Value path;
    DirFd dir;
    std::string names;  // the names, each followed by a NUL
    std::vector<Entry> entries;
    size_t next = 0;

    std::string_view nameOf(const Entry& e) const noexcept { return {names.data() + e.off, e.len}; }
  };

  FileSystemIter(std::string root, bool wantDirs, bool wantFiles, bool deep);
  bool stepOneLevel();
  bool stepDeep();
  bool pushListing(const std::string& listPath, Value levelPath, bool dropOnFailure);
  // The entry's kind from its listing, or from its lstat (left in `st`,
  // and `known` set) when the listing does not tell.
  unsigned char entryType(const Level& lv, const Entry& e, struct stat& st, const struct stat*& known) const;
  // The record the next entry is described in: the last one yielded when
  // nothing but the walk holds it any more (a record nobody else can see
  // is as good as a new one), else a new one.
  FileInfo& nextInfo();

  std::string root_;
  bool wantDirs_, wantFiles_, deep_;
  bool started_ = false;
  bool finished_ = false;
  std::string enterNext_;  // directory offered last, entered on the next step
  bool haveEnterNext_ = false;
  std::vector<Level> stack_;
  std::unique_ptr<char[]> readBuf_;  // the platform's listing records, reused per listing
  Ref<FileInfo> current_;
};

}  // namespace wexel
