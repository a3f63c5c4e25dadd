// Where the language library's files (the desktop library, the front-ends'
// packages, the platform manifests) are read from at run time. An installed
// program finds them beside itself in ../share/wexel, then in WEXEL_HOME; a
// program run from its build tree also finds them in its source tree.
#pragma once

#include <functional>
#include <string>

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

// The first place that holds the library (installLayoutPresent), as a clean
// absolute path; empty when the program's own place is unknown and nothing
// else was found; an error naming every place looked at when the program's
// place is known but the library is in none of them.
Result<std::string> findLibraryRoot(const LibrarySearch& search);

// findLibraryRoot for this process, looked up once.
const Result<std::string>& libraryRoot();

}  // namespace wexel
