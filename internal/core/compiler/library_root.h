// Where the language library's files (the desktop library, the front-ends'
// packages, the platform manifests) are read from at run time. WEXEL_HOME,
// when set and holding the library, comes first; otherwise an installed
// program finds them beside itself in ../share/wexel or in its own folder,
// and a program run from its build tree in its source tree.
//
// The library is code that runs at every start, so a folder found beside
// the program is taken only when nobody but its user (or root) can change
// it: one that another user owns or that others can write, or that lies in
// such a folder, or whose library folders are such (or links to such a
// place or into such a folder), is passed over with a warning. A file read
// from it later is refused when the same holds for it or for a folder
// between it and the library's folder. A copy of the program in a shared
// folder thus never runs what others put beside it. The files are checked
// as they are read, not all at start: the program reads a few of them at
// every start, and looking at each costs a system call.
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
// library folders (wexeltui/wexel, wexelgui/wexel, internal/wexel,
// extras/platform and the folders holding them), or a folder above any of
// these belongs to a user other than this one and root, or others may write
// to it. Symbolic links are checked where they lead, with the folders above
// that place; a link to a missing name, at the folder where that name would
// be made. A folder above may be shared when it is sticky, as /tmp is,
// unless a missing name would be made in it.
std::string untrustedLibraryFolder(const std::string& dir);
// Why the file at `path` (clean and absolute), read from the library in
// `root`, may not be trusted, or empty: the same of the file and of each
// folder between it and root. Empty for a path outside root.
std::string untrustedLibraryFile(const std::string& root, const std::string& path);

// The first place that holds the library (installLayoutPresent), as a clean
// absolute path; empty when the program's own place is unknown and nothing
// else was found; an error naming every place looked at when the program's
// place is known but the library is in none of them. Each place passed over
// as untrusted adds its warning line to `ignored`.
Result<std::string> findLibraryRoot(const LibrarySearch& search, std::vector<std::string>* ignored = nullptr);

// findLibraryRoot for this process, looked up once; the places passed over
// are reported on standard error then.
const Result<std::string>& libraryRoot();
// Before a file is read: when this process's library was found beside the
// program and path lies in it, the file is refused if it may not be trusted
// (untrustedLibraryFile): "refusing the library in <root>: <why>". What was
// found sound is not looked at again.
Status checkLibraryFile(const std::string& path);

}  // namespace wexel
