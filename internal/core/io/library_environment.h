// What a library opened on first use (shared_library.h) may read of the
// process environment. The client libraries read variables on their own
// (libpq its PG* variables, MariaDB's client MYSQL_PWD and its plugin
// folder, libcurl the proxy variables and SSLKEYLOGFILE), and no option of
// theirs turns that off. So such a library's own calls of getenv are routed,
// as it loads, through one check, libraryGetenv below, which answers by:
//
//   - the library's rule (a LibraryEnvironment defined beside the others in
//     library_environment.cpp and given to the library where it is declared,
//     optional_libraries.cpp): variables it never sees, whoever opens it, and
//     variables it sees only for an opener that has a further right besides
//     Env;
//   - the rights of the task on whose behalf this thread calls into the
//     library, set for the length of the call by a LibraryRightsScope: an
//     opener without Env has the library see an empty environment.
//
// Outside every scope (host code, the library's own start) the library sees
// the whole environment, its never-seen variables apart. Other threads and
// the program's own calls of getenv are not touched. A driver's rules that
// are not about variables (libpq's refusal of GSSAPI, libcurl's key log) ask
// the same rights through libraryMay.
#pragma once

#include <cstdint>
#include <span>

namespace wexel {

// A variable a library sees only when the opener also has the rights
// `needs` (SR bits), besides Env.
struct GuardedVariable {
  const char* name;
  uint32_t needs;
};

// One library's rule: what it never sees and what it sees only with more
// rights, and the function its getenv calls are routed to (libraryGetenv
// with this rule). A rule with no route declares a library whose reads of
// the environment are left as they are: the reason stands beside it.
struct LibraryEnvironment {
  std::span<const char* const> neverSeen;
  std::span<const GuardedVariable> guarded;
  char* (*route)(const char* name) = nullptr;
};

// The rules of the libraries the program opens on first use.
extern const LibraryEnvironment kLibpqEnvironment;      // the opener's Env only
extern const LibraryEnvironment kLibmariadbEnvironment;  // never its plugin variables
extern const LibraryEnvironment kLibcurlEnvironment;     // SSLKEYLOGFILE needs FileWrite too
extern const LibraryEnvironment kUnroutedEnvironment;    // reads left as they are

// What `rule`'s library sees of the variable `name` on this thread now: its
// value, or null where the rule or the opener's rights hide it.
char* libraryGetenv(const LibraryEnvironment& rule, const char* name) noexcept;

// The rights of the task on whose behalf this thread calls into a library,
// for the scope's length: `refused` holds the SR bits it may not use (0 for
// host code). The scope before comes back at its end.
class LibraryRightsScope {
 public:
  explicit LibraryRightsScope(uint32_t refused) noexcept;
  ~LibraryRightsScope();
  LibraryRightsScope(const LibraryRightsScope&) = delete;
  LibraryRightsScope& operator=(const LibraryRightsScope&) = delete;

 private:
  uint32_t outer_;
};

// Whether the opener of the scope this thread is in has every right of
// `rights` (SR bits); true outside every scope.
bool libraryMay(uint32_t rights) noexcept;

}  // namespace wexel
