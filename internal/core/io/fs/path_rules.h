// Lexical path rules: clean, join, directory part, last element, absolute
// form, splitting and stem/extension. Pure text processing; only Abs asks the
// file system (for the working directory).
//
// The host's rules are one small struct, so the Windows rules (backslash
// separator, slash accepted on input, drive-letter and \\host\share volume
// names) can be switched on and tested on any host.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

struct PathRules {
  char sep = '/';
  bool slashIsSep = false;  // a '/' on input also separates (turned into sep by Clean)
  bool volumes = false;     // drive letters and \\host\share prefixes

  bool isSep(char c) const noexcept { return c == sep || (slashIsSep && c == '/'); }
};

inline constexpr PathRules kPosixPathRules{'/', false, false};
inline constexpr PathRules kWindowsPathRules{'\\', true, true};

#ifdef _WIN32
inline constexpr const PathRules& kHostPathRules = kWindowsPathRules;
#else
inline constexpr const PathRules& kHostPathRules = kPosixPathRules;
#endif

// Length of the volume name at the start of p (0 without volume rules).
size_t pathVolumeNameLen(std::string_view p, const PathRules& r = kHostPathRules);
bool pathIsAbs(std::string_view p, const PathRules& r = kHostPathRules);

// The shortest equivalent path by lexical processing; "" becomes ".".
std::string pathClean(std::string_view p, const PathRules& r = kHostPathRules);
// Empty parts are ignored; the rest joined by one separator and cleaned;
// nothing left gives "".
std::string pathJoin(std::string_view a, std::string_view b, const PathRules& r = kHostPathRules);
// Everything up to the last separator, cleaned; "." without a separator.
std::string pathDir(std::string_view p, const PathRules& r = kHostPathRules);
// The last element; "." for "", the separator alone for a root.
std::string pathBase(std::string_view p, const PathRules& r = kHostPathRules);
// Against the process's working directory, cleaned. The error is the
// platform's ("getwd: ...").
Result<std::string> pathAbs(std::string_view p);

// The last element's stem and its extension without the dot.
std::pair<std::string, std::string> pathBaseExt(std::string_view p, const PathRules& r = kHostPathRules);
// Root (volume and separator) first, then every element that is neither ""
// nor "."; "" gives no element.
std::vector<std::string> pathSplit(std::string_view p, const PathRules& r = kHostPathRules);

// The roots a file chooser offers above every root: "A:\\" .. "Z:\\" with
// volume rules (the caller keeps those that exist), the separator alone
// without.
std::vector<std::string> pathRootCandidates(const PathRules& r = kHostPathRules);

}  // namespace wexel
