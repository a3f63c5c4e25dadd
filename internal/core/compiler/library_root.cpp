#include "internal/core/compiler/library_root.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

std::string untrustedLibraryFolder(const std::string& dir) {
  std::error_code ec;
  fs::path d = fs::weakly_canonical(fs::path(dir), ec);
  if (ec) d = fs::path(dir);
  const uid_t me = ::geteuid();
  // Missing parts hold nothing that is read.
  auto why = [&](const fs::path& p, bool stickyMayBeShared) -> std::string {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return {};
    if (st.st_uid != me && st.st_uid != 0) return format("%s belongs to another user (uid %d)", p.string(), int64_t(st.st_uid));
    const bool groupShared = (st.st_mode & S_IWGRP) && !(st.st_uid == me && ownersPrivateGroup(me, st.st_gid));
    const bool shared = groupShared || (st.st_mode & S_IWOTH);
    if (shared && !(stickyMayBeShared && (st.st_mode & S_ISVTX)))
      return format("%s can be written by other users (mode %s)", p.string(), octalMode(st.st_mode));
    return {};
  };
  for (const char* part : {"", "wexeltui", "wexeltui/wexel", "internal", "internal/wexel"})
    if (std::string w = why(*part ? d / part : d, false); !w.empty()) return w;
  for (fs::path a = d.parent_path(); !a.empty(); a = a.parent_path()) {
    if (std::string w = why(a, true); !w.empty()) return w;
    if (a == a.root_path()) break;
  }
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
    return found;
  }();
  return root;
}

}  // namespace wexel
