#include "internal/core/io/library_environment.h"

#include <cstdlib>
#include <cstring>

#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// The SR bits the current scope's opener may not use; 0 outside scopes.
thread_local uint32_t tRefused = 0;

bool named(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The function a rule's library calls in place of getenv: one per rule, so
// that it knows whose rule to apply.
template <const LibraryEnvironment& rule>
char* routedGetenv(const char* name) {
  return libraryGetenv(rule, name);
}

// MariaDB's client loads the plugins LIBMYSQL_PLUGINS names when it starts,
// and looks for plugins in the folder MARIADB_PLUGIN_DIR names at every
// connect: plugins come only from the library's own folder, for every
// connection.
constexpr const char* kMariadbPluginVariables[] = {"LIBMYSQL_PLUGINS", "MARIADB_PLUGIN_DIR"};

// libcurl, when it starts, opens (and creates) the file SSLKEYLOGFILE names
// and has every TLS connection write its secrets into it: a write of a
// file, so only for an opener that may also write files.
constexpr GuardedVariable kCurlKeyLog[] = {{"SSLKEYLOGFILE", SR::FileWrite}};

}  // namespace

constexpr LibraryEnvironment kLibpqEnvironment{{}, {}, routedGetenv<kLibpqEnvironment>};
constexpr LibraryEnvironment kLibmariadbEnvironment{kMariadbPluginVariables, {}, routedGetenv<kLibmariadbEnvironment>};
constexpr LibraryEnvironment kLibcurlEnvironment{{}, kCurlKeyLog, routedGetenv<kLibcurlEnvironment>};
constexpr LibraryEnvironment kUnroutedEnvironment{};

char* libraryGetenv(const LibraryEnvironment& rule, const char* name) noexcept {
  for (const char* never : rule.neverSeen)
    if (named(never, name)) return nullptr;
  if (tRefused & SR::Environment) return nullptr;
  for (const GuardedVariable& g : rule.guarded)
    if (named(g.name, name) && (tRefused & g.needs) != 0) return nullptr;
  return std::getenv(name);
}

LibraryRightsScope::LibraryRightsScope(uint32_t refused) noexcept : outer_(tRefused) { tRefused = refused; }

LibraryRightsScope::~LibraryRightsScope() { tRefused = outer_; }

bool libraryMay(uint32_t rights) noexcept { return (tRefused & rights) == 0; }

}  // namespace wexel
