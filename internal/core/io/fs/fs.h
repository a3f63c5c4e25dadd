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
#include <vector>

#include "internal/core/collections/byte_list.h"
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

// A snapshot of one entry; never changed after it is built.
class FileInfo final : public Object {
 public:
  static constexpr const char* kHostName = "FileInfo";
  static inline Type* languageType = nullptr;

  FileInfo() : Object(classIdOf<FileInfo>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  std::string Path;  // the directory part
  std::string Name;  // the last element
  int64_t Size = 0;
  Value ModTime;     // DateTime; the zero instant when unknown
  bool IsDir = false;
  bool IsSymlink = false;
};

// True for any existing entry (links followed). ENOENT and ENOTDIR are
// not-found; any other failure raises "File.fileExists?: stat %q: %w".
bool FilePathExists(const std::string& path);

// lstat of the path: a link in the last element is described, not
// followed. The error is the platform's ("lstat <path>: ...").
Result<Ref<FileInfo>> fileInfoFromPath(const std::string& path);
// An entry of a listing of dirPath. `st` is its lstat when already known;
// otherwise it is asked for (relative to dirFd, the listed directory, when
// that is open), and an entry that vanished keeps size 0 and the zero time.
Ref<FileInfo> fileInfoFromDirEntry(const std::string& dirPath, const std::string& name, bool isDir,
                                   bool isSymlink, const struct stat* st = nullptr, int dirFd = -1);

// Creates the directory and its missing parents (0755); an existing
// directory is success.
Status dirMkdirAll(const std::string& path);

// Whole files. Errors carry the members' prefixes ("File.readBytes: %w"...).
Result<Ref<ByteList>> FileReadBytes(const std::string& path);
Result<std::string> FileReadText(const std::string& path);
Status FileWriteBytes(const std::string& path, std::span<const uint8_t> bytes);
Status fileDelete(const std::string& path);
// Never replaces an existing destination, also one that appears between the
// check and the rename. May raise (the destination's existence test).
Status fileMove(const std::string& src, const std::string& dst);
// Copies src into dir under its last element, creating the target
// exclusively; any failure after the target was created removes it. May
// raise (the target's existence test).
Status fileCopyToDir(const std::string& src, const std::string& dir);

inline constexpr int64_t kIterDirs = 1, kIterFiles = 2, kIterDeep = 4, kIterAll = 7;

// A pull iterator over a lazily run walk. One level: the directory's
// listing, sorted by byte order. Deep: depth-first pre-order below the root
// (never the root itself), every directory entered when the walk gets past
// it, symbolic links never followed. The walk keeps an explicit stack of
// sorted listings on the heap, so any depth is fine, and holds no
// descriptor between steps: each listing is read whole and its directory
// closed at once.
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
  struct Entry {
    std::string name;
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
    std::string path;  // visited path of the directory listed
    bool clean = false;  // path is as cleaning leaves it
    DirFd dir;
    std::vector<Entry> entries;
    size_t next = 0;
  };

  FileSystemIter(std::string root, bool wantDirs, bool wantFiles, bool deep);
  bool stepOneLevel();
  bool stepDeep();
  bool pushListing(const std::string& path, bool dropOnFailure);

  std::string root_;
  bool wantDirs_, wantFiles_, deep_;
  bool started_ = false;
  bool finished_ = false;
  std::string enterNext_;  // directory offered last, entered on the next step
  bool haveEnterNext_ = false;
  std::vector<Level> stack_;
  Ref<FileInfo> current_;
};

}  // namespace wexel
