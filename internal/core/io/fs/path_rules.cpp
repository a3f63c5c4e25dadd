/*
 * Takes paths apart and puts them back together as text, under the rules passed in as PathRules.
 * The volume is measured by pathVolumeNameLen and set aside, so that element scanning starts
 * behind it. pathClean is the centre: joining, directory part, splitting and absolute form run
 * their text through it and rely on its single separators and resolved "..". No state is kept
 * between calls; pathAbs takes no rules and follows the host's.
 */
#include "internal/core/io/fs/path_rules.h"

#include <errno.h>
#include <unistd.h>

#include "internal/core/io/stream/platform_io.h"

namespace wexel {

namespace {

bool isLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string fromSlash(std::string s, const PathRules& r) {
  if (r.slashIsSep && r.sep != '/')
    for (char& c : s)
      if (c == '/') c = r.sep;
  return s;
}

}  // namespace

size_t pathVolumeNameLen(std::string_view p, const PathRules& r) {
  if (!r.volumes) return 0;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  // \\host\share: two separators, a host name, a separator, a share name.
  if (p.size() >= 5 && r.isSep(p[0]) && r.isSep(p[1]) && !r.isSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !r.isSep(p[n])) ++n;
    if (n + 1 < p.size() && !r.isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !r.isSep(p[n])) ++n;
      return n;
    }
  }
  return 0;
}

bool pathIsAbs(std::string_view p, const PathRules& r) {
  if (!r.volumes) return !p.empty() && r.isSep(p[0]);
  size_t v = pathVolumeNameLen(p, r);
  if (v == 0) return false;
  if (v > 2) return true;  // UNC
  // A drive alone does not make a path absolute: C:x is relative to that drive's own directory,
  // C:\x is not.
  return p.size() > v && r.isSep(p[v]);
}

std::string pathClean(std::string_view original, const PathRules& r) {
  const size_t volLen = pathVolumeNameLen(original, r);
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    // A bare \\host\share is already complete, while a bare C: becomes "C:.".
    if (volLen > 1 && r.isSep(original[0]) && r.isSep(original[1])) return fromSlash(std::string(original), r);
    return std::string(original) + ".";
  }
  const bool rooted = r.isSep(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of out that ".." may not cut into: the root separator or the leading ".."
  // elements. So "a/../../b" gives "../b", and "/../a" gives "/a".
  size_t i = 0, dotdot = 0;
  if (rooted) {
    out.push_back(r.sep);
    i = dotdot = 1;
  }
  // The "." test comes before the ".." test and takes a dot at the very end, so the latter can
  // read path[i + 1] within bounds.
  while (i < n) {
    if (r.isSep(path[i])) {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || r.isSep(path[i + 1]))) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || r.isSep(path[i + 2]))) {
      i += 2;
      if (out.size() > dotdot) {
        // Drop the last element (never one of the leading ".." ones).
        size_t w = out.size() - 1;
        while (w > dotdot && !r.isSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(r.sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(r.sep);
      for (; i < n && !r.isSep(path[i]); ++i) out.push_back(path[i]);
    }
  }
  if (out.empty()) out.push_back('.');
  return fromSlash(std::string(original.substr(0, volLen)) + out, r);
}

std::string pathJoin(std::string_view a, std::string_view b, const PathRules& r) {
  std::string joined;
  for (std::string_view part : {a, b}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(r.sep);
    joined += part;
  }
  if (joined.empty()) return joined;
  // Cleaning comes after joining, so ".." in b climbs into a: "a" and "../b" give "b". A rooted b
  // does not replace a: "a" and "/b" give "a/b".
  return pathClean(joined, r);
}

std::string pathDir(std::string_view p, const PathRules& r) {
  const size_t vol = pathVolumeNameLen(p, r);
  size_t i = p.size();
  while (i > vol && !r.isSep(p[i - 1])) --i;
  // The last separator stays in the part cleaned, so "/a" gives "/" and not "."; "a/b/" gives
  // "a/b".
  std::string dir = pathClean(p.substr(vol, i - vol), r);
  if (dir == "." && vol > 2) return std::string(p.substr(0, vol));  // UNC volume alone
  return std::string(p.substr(0, vol)) + dir;
}

std::string pathBase(std::string_view p, const PathRules& r) {
  if (p.empty()) return ".";
  while (!p.empty() && r.isSep(p.back())) p.remove_suffix(1);
  p = p.substr(pathVolumeNameLen(p, r));
  size_t i = p.size();
  while (i > 0 && !r.isSep(p[i - 1])) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, r.sep);
  return std::string(p);
}

Result<std::string> pathAbs(std::string_view p) {
  if (p.empty()) p = ".";
  if (pathIsAbs(p)) return pathClean(p);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles until the name fits; other errors end the
  // call.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Error("getwd: " + errnoError(errno).message(), errnoError(errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the buffer at the terminator getcwd wrote, or the padding would end up inside the joined
  // path.
  cwd.resize(cwd.find('\0'));
  return pathJoin(cwd, p);
}

std::pair<std::string, std::string> pathBaseExt(std::string_view p, const PathRules& r) {
  std::string base = pathBase(p, r);
  if (base == "." || base == ".." || base == std::string(1, r.sep)) return {base, ""};
  size_t dot = base.rfind('.');
  // A leading dot starts a stem, not an extension: ".profile" stays whole, while "a.tar.gz" gives
  // "a.tar" and "gz".
  if (dot == std::string::npos || dot == 0) return {base, ""};
  return {base.substr(0, dot), base.substr(dot + 1)};
}

std::vector<std::string> pathSplit(std::string_view p, const PathRules& r) {
  std::vector<std::string> out;
  if (p.empty()) return out;
  const std::string c = pathClean(p, r);
  const size_t vol = pathVolumeNameLen(c, r);
  std::string_view rest = std::string_view(c).substr(vol);
  const bool rooted = !rest.empty() && r.isSep(rest[0]);
  if (vol > 0 || rooted) {
    std::string root = c.substr(0, vol);
    if (rooted) {
      root.push_back(r.sep);
      rest.remove_prefix(1);
    }
    out.push_back(std::move(root));
  }
  if (rest.empty() || rest == ".") {
    if (out.empty()) out.emplace_back(".");
    return out;
  }
  size_t start = 0;
  // Runs one step past the end to flush the last element, which no separator follows.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || r.isSep(rest[i])) {
      std::string_view piece = rest.substr(start, i - start);
      if (!piece.empty() && piece != ".") out.emplace_back(piece);
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> pathRootCandidates(const PathRules& r) {
  if (!r.volumes) return {std::string(1, r.sep)};
  std::vector<std::string> out;
  for (char c = 'A'; c <= 'Z'; ++c) out.push_back(std::string{c, ':', r.sep});
  return out;
}

}  // namespace wexel
