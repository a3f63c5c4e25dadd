// Where the language library's files (the desktop library, the front-ends'
// packages, the platform manifests) are read from at run time. WEXEL_HOME,
// when set and holding the library, comes first; otherwise an installed
// program finds them beside itself in ../share/wexel or in its own folder,
// and a program run from its build tree in its source tree.
//
// The library is code that runs at every start, so a folder found beside
// the program is taken only when nobody but its user (or root) can change
// it: one that another user owns or that others can write, or that lies in
// such a folder, is passed over with a warning. A copy of the program in a
// shared folder thus never runs what others put beside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

// The places the search looks at, in order.
struct LibrarySearch {
  std::string exeDir;     // the running program's directory; empty when unknown
  std::string home;       // WEXEL_HOME; empty when unset
  std::string buildRoot;  // the build tree the program was made in
  // The source tree, asked for only when exeDir lies inside buildRoot.
  std::function<std::string()> sourceRoot;
};

// Whether dir holds the library's layout (wexeltui/wexel or internal/wexel).
bool installLayoutPresent(const std::string& dir);
// The running program's directory; empty when unknown.
const std::string& cmdRoot();
// The source tree the program was built from; empty when it is not found.
const std::string& bootstrapRoot();

// Why the folder may not be trusted with the library, or empty: it, its
// wexeltui/wexel and internal/wexel folders, or a folder above it belongs
// to a user other than this one and root, or others may write to it (a
// folder above it may be shared when it is sticky, as /tmp is).
std::string untrustedLibraryFolder(const std::string& dir);

// The first place that holds the library (installLayoutPresent), as a clean
// absolute path; empty when the program's own place is unknown and nothing
// else was found; an error naming every place looked at when the program's
// place is known but the library is in none of them. Each place passed over
// as untrusted adds its warning line to `ignored`.
Result<std::string> findLibraryRoot(const LibrarySearch& search, std::vector<std::string>* ignored = nullptr);

// findLibraryRoot for this process, looked up once; the places passed over
// are reported on standard error then.
const Result<std::string>& libraryRoot();

}  // namespace wexel
