#include "internal/core/compiler/library_root.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace fs = std::filesystem;

namespace {

// The marker of the source-tree root, looked for from this file upwards.
constexpr const char* kSourceRootMarker = "CMakePresets.json";

std::string cleanAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  std::string s = (ec ? p : a).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whether dir is root or lies below it, comparing whole components.
bool insideDir(const std::string& dir, const std::string& root) {
  if (dir.empty() || root.empty()) return false;
  const fs::path d = fs::path(dir).lexically_normal(), r = fs::path(root).lexically_normal();
  auto di = d.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++di) {
    if (ri->empty()) continue;  // the trailing "" of a root written with a final '/'
    if (di == d.end() || *di != *ri) return false;
  }
  return true;
}

// A group made for one user alone (the user's own primary group, named like
// the user and listing no members): write access for it is the owner's own,
// as a checkout made under umask 002 has on every folder.
bool ownersPrivateGroup(uid_t owner, gid_t group) {
  const passwd* pw = ::getpwuid(owner);
  if (!pw || pw->pw_gid != group) return false;
  const std::string name = pw->pw_name;
  const ::group* gr = ::getgrgid(group);
  return gr && name == gr->gr_name && (!gr->gr_mem || !gr->gr_mem[0]);
}

std::string octalMode(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
  return buf;
}

// The folders under a library root that the programs read from, each with
// the folder that holds it (which could replace it whole). They are checked
// when the root is found; the files and folders below them when a file is
// read from there.
constexpr const char* kLibraryParts[][2] = {
    {"wexeltui", "wexeltui/wexel"},
    {"wexelgui", "wexelgui/wexel"},
    {"internal", "internal/wexel"},
    {"extras", "extras/platform"},
};

std::string parentOf(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Whether others may change what is read from one library root: the root
// and the folders above it, its library folders, and each file read and
// the folders between it and the root. A symbolic link is checked where it
// leads, with the folders above that place. What was found sound is
// remembered: only its owner or root could change it.
class LibraryTrust {
 public:
  // The first reason found not to trust the root, or empty.
  std::string folder(const std::string& dir) {
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(fs::path(dir), ec);
    const std::string d = ec ? dir : canon.string();
    struct stat st;
    if (::stat(d.c_str(), &st) != 0) return {};  // missing parts hold nothing that is read
    if (std::string w = why(d, st, false); !w.empty()) return w;
    if (std::string w = above(d); !w.empty()) return w;
    for (const auto& [holder, tree] : kLibraryParts)
      for (const char* part : {holder, tree})
        if (std::string w = entry(d + "/" + part); !w.empty()) return w;
    return {};
  }

  // The first reason found not to trust the file at path (clean and
  // absolute) that is read from the library in root, or empty; a path
  // outside the root is no concern of this check.
  std::string file(const std::string& root, const std::string& path) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
        (path[root.size()] != '/' && root != "/"))
      return {};
    for (size_t at = root.size() + (root == "/" ? 0 : 1); at <= path.size(); ++at) {
      if (at < path.size() && path[at] != '/') continue;
      const std::string part = path.substr(0, at);
      if (known_.contains(part)) continue;
      if (std::string w = entry(part); !w.empty()) return w;
      known_.insert(part);
    }
    return {};
  }

 private:
  // Why the file or folder p, described by st, may be changed by others:
  // another user (not root) owns it, or others may write to it. A folder
  // above a library place may be shared when it is sticky, as /tmp is:
  // nobody else can rename or remove what is ours in it.
  std::string why(const std::string& p, const struct stat& st, bool stickyMayBeShared) {
    if (st.st_uid != me_ && st.st_uid != 0) return format("%s belongs to another user (uid %d)", p, int64_t(st.st_uid));
    const bool groupShared = (st.st_mode & S_IWGRP) && !(st.st_uid == me_ && privateGroup(st.st_gid));
    const bool shared = groupShared || (st.st_mode & S_IWOTH);
    if (shared && !(stickyMayBeShared && (st.st_mode & S_ISVTX)))
      return format("%s can be written by other users (mode %s)", p, octalMode(st.st_mode));
    return {};
  }

  // The user database is read once per group, not once per file: a tree
  // checked out under umask 002 has the group's write bit on every file.
  bool privateGroup(gid_t g) {
    auto [it, fresh] = privateGroups_.try_emplace(g, false);
    if (fresh) it->second = ownersPrivateGroup(me_, g);
    return it->second;
  }

  // The folders above the resolved path p, up to the root folder, or to one
  // already found sound with all above it.
  std::string above(const std::string& p) {
    std::vector<std::string> checked;
    for (std::string a = parentOf(p); !sound_.contains(a); a = parentOf(a)) {
      struct stat st;
      if (::stat(a.c_str(), &st) == 0)
        if (std::string w = why(a, st, true); !w.empty()) return w;
      checked.push_back(a);
      if (a == "/" || a == ".") break;
    }
    sound_.insert(checked.begin(), checked.end());
    return {};
  }

  // The file or folder at p; a symbolic link is checked where it leads.
  std::string entry(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return {};  // missing: nothing is read there
    return S_ISLNK(st.st_mode) ? followLink(p) : why(p, st, false);
  }

  // Why the place the link at p leads to is not sound. A link to a missing
  // name is sound only when nobody else can make that name: the nearest
  // folder that exists on its way must not be shared, sticky or not.
  std::string followLink(const std::string& p) {
    char buf[PATH_MAX];
    struct stat st;
    if (::realpath(p.c_str(), buf)) {
      const std::string target = buf;
      if (::stat(target.c_str(), &st) != 0) return {};
      if (std::string w = why(target, st, false); !w.empty()) return format("%s links to %s: %s", p, target, w);
      if (std::string w = above(target); !w.empty()) return format("%s links to %s: %s", p, target, w);
      return {};
    }
    if (errno != ENOENT && errno != ENOTDIR) return format("%s cannot be followed: %s", p, std::strerror(errno));
    const std::string target = danglingTarget(p);
    std::string near = parentOf(target);
    while (::stat(near.c_str(), &st) != 0 && near != "/" && near != ".") near = parentOf(near);
    if (std::string w = why(near, st, false); !w.empty())
      return format("%s links to %s, which is missing: %s", p, target, w);
    if (std::string w = above(near); !w.empty()) return format("%s links to %s, which is missing: %s", p, target, w);
    return {};
  }

  // Where a chain of links that ends at a missing name would lead.
  static std::string danglingTarget(const std::string& p) {
    std::string cur = p;
    for (int hop = 0; hop < 40; ++hop) {
      char buf[PATH_MAX];
      const ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
      if (n <= 0 || size_t(n) >= sizeof buf) break;
      std::string t(buf, size_t(n));
      if (t.front() != '/') t = parentOf(cur) + "/" + t;
      std::error_code ec;
      fs::path w = fs::weakly_canonical(fs::path(t), ec);
      cur = (ec ? fs::path(t).lexically_normal() : w).string();
      struct stat st;
      if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    }
    return cur;
  }

  const uid_t me_ = ::geteuid();
  std::unordered_set<std::string> sound_;  // folders found sound with all above them
  std::unordered_set<std::string> known_;  // places under the root found sound
  std::unordered_map<gid_t, bool> privateGroups_;
};

// The library this process reads, when it was found beside the program:
// its files are checked as they are read.
struct CheckedLibrary {
  std::mutex mu;
  std::string root;  // empty: none found there, or one the user named
  LibraryTrust trust;  // under mu
};

CheckedLibrary& checkedLibrary() {
  static CheckedLibrary* lib = new CheckedLibrary;  // immortal: read until the process ends
  return *lib;
}

}  // namespace

std::string untrustedLibraryFolder(const std::string& dir) { return LibraryTrust().folder(dir); }

std::string untrustedLibraryFile(const std::string& root, const std::string& path) {
  return LibraryTrust().file(root, path);
}

Status checkLibraryFile(const std::string& path) {
  if (!libraryRoot()) return {};
  CheckedLibrary& lib = checkedLibrary();
  std::lock_guard lk(lib.mu);
  if (lib.root.empty()) return {};
  if (std::string why = lib.trust.file(lib.root, path); !why.empty())
    return errorf("refusing the library in %s: %s", lib.root, why);
  return {};
}

bool installLayoutPresent(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  return fs::is_directory(fs::path(dir) / "wexeltui" / "wexel", ec) ||
         fs::is_directory(fs::path(dir) / "internal" / "wexel", ec);
}

const std::string& cmdRoot() {
  static const std::string root = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::string();
    fs::path resolved = fs::canonical(exe, ec);
    if (ec) resolved = exe;
    return resolved.parent_path().string();
  }();
  return root;
}

const std::string& bootstrapRoot() {
  static const std::string root = [] {
    std::error_code ec;
#ifdef WEXEL_SOURCE_ROOT
    // Set by the build: __FILE__ may be relative (ccache rewrites paths so
    // that builds in different checkouts share the cache).
    if (fs::exists(fs::path(WEXEL_SOURCE_ROOT) / kSourceRootMarker, ec)) return std::string(WEXEL_SOURCE_ROOT);
#endif
    fs::path here = fs::path(__FILE__);
    if (!here.is_absolute()) return std::string();
    for (fs::path d = here.parent_path(); !d.empty(); d = d.parent_path()) {
      if (fs::exists(d / kSourceRootMarker, ec)) return d.string();
      if (d == d.root_path()) break;
    }
    return std::string();
  }();
  return root;
}

Result<std::string> findLibraryRoot(const LibrarySearch& s, std::vector<std::string>* ignored) {
  std::vector<std::string> looked;
  // A place the user named is taken as named; one found beside the program
  // only when it is the user's own.
  auto holds = [&](const std::string& dir, bool named) {
    looked.push_back(dir);
    if (!installLayoutPresent(dir)) return false;
    if (named) return true;
    std::string why = untrustedLibraryFolder(dir);
    if (why.empty()) return true;
    if (ignored) ignored->push_back(format("warning: ignoring the library in %s: %s", dir, why));
    return false;
  };
  if (!s.home.empty()) {
    if (std::string d = cleanAbsolute(s.home); holds(d, true)) return d;
  }
  if (!s.exeDir.empty()) {
    // Installed: <prefix>/bin/wexel beside <prefix>/share/wexel; or the
    // library unpacked into the program's own folder.
    if (std::string d = cleanAbsolute(fs::path(s.exeDir) / ".." / "share" / "wexel"); holds(d, false)) return d;
    if (std::string d = cleanAbsolute(s.exeDir); holds(d, false)) return d;
  }
  if (s.sourceRoot && insideDir(s.exeDir, s.buildRoot)) {
    std::string src = s.sourceRoot();
    if (!src.empty() && holds(cleanAbsolute(src), false)) return cleanAbsolute(src);
  }
  if (s.exeDir.empty()) return std::string();
  std::string places;
  for (const std::string& d : looked) places += (places.empty() ? "" : ", ") + d;
  if (s.home.empty()) places += ", WEXEL_HOME (not set)";
  return errorf("the language library (internal/wexel, wexeltui/wexel) is in none of: %s; "
                "reinstall Wexel or set WEXEL_HOME to the folder that holds it",
                places);
}

const Result<std::string>& libraryRoot() {
  static const Result<std::string> root = [] {
    LibrarySearch s;
    s.exeDir = cmdRoot();
    if (const char* h = std::getenv("WEXEL_HOME")) s.home = h;
#ifdef WEXEL_BUILD_ROOT
    s.buildRoot = WEXEL_BUILD_ROOT;
#endif
    s.sourceRoot = [] { return bootstrapRoot(); };
    std::vector<std::string> ignored;
    Result<std::string> found = findLibraryRoot(s, &ignored);
    for (const std::string& line : ignored) std::fprintf(stderr, "%s\n", line.c_str());
    // A place the user named is taken as named; one found beside the
    // program has its files checked as they are read.
    if (found && !found.value().empty() && (s.home.empty() || found.value() != cleanAbsolute(s.home))) {
      std::lock_guard lk(checkedLibrary().mu);
      checkedLibrary().root = found.value();
    }
    return found;
  }();
  return root;
}

}  // namespace wexel
