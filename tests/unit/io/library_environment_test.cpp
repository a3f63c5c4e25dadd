// What the optional libraries see of the process environment: every library
// whose own getenv is routed keeps the environment from an opener without
// Env, and its own hidden variables from everyone or from an opener without
// the further right; and every optional library that reads the environment
// states its rule.
#include "internal/core/io/library_environment.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/optional_libraries.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/scoped_env.h"

namespace wexel {
namespace {

using test::ScopedEnv;
using Seen = std::optional<std::string>;

Seen seen(const char* v) { return v ? Seen(v) : std::nullopt; }

// libpq's own reading of PGAPPNAME: the default of application_name.
Seen libpqAppName() {
  auto defaults = gLibpq.function<decltype(&PQconndefaults)>("PQconndefaults");
  auto release = gLibpq.function<decltype(&PQconninfoFree)>("PQconninfoFree");
  PQconninfoOption* opts = defaults();
  Seen v;
  for (PQconninfoOption* o = opts; o && o->keyword; ++o)
    if (std::strcmp(o->keyword, "application_name") == 0) v = seen(o->val);
  release(opts);
  return v;
}

// libcurl's own reading of a variable.
Seen curlVariable(const char* name) {
  auto get = gLibcurl.function<decltype(&curl_getenv)>("curl_getenv");
  auto release = gLibcurl.function<decltype(&curl_free)>("curl_free");
  char* v = get(name);
  Seen s = seen(v);
  release(v);
  return s;
}

// One library whose getenv is routed: the variables it never sees, those it
// sees only with a further right, and, where one of its functions reads a
// variable, that variable and the reading.
struct Routed {
  SharedLibrary* library;
  std::vector<const char*> neverSeen;
  std::vector<GuardedVariable> guarded;
  const char* probed = nullptr;
  std::function<Seen()> throughLibrary;
};

std::vector<Routed> routedLibraries() {
  return {
      {&gLibpq, {}, {}, "PGAPPNAME", libpqAppName},
      {&gLibmariadb, {"LIBMYSQL_PLUGINS", "MARIADB_PLUGIN_DIR"}, {}, nullptr, nullptr},
      {&gLibcurl, {}, {{"SSLKEYLOGFILE", SR::FileWrite}}, "http_proxy", [] { return curlVariable("http_proxy"); }},
  };
}

constexpr const char* kPlain = "WEXEL_LIBRARY_ENVIRONMENT_PROBE";

// For each routed library, through the function its own calls of getenv
// reach, and through the library where it can be asked: host code (no
// scope) and an opener with every right see the environment; an opener
// without Env sees nothing, while the program and other threads still see
// it; a guarded variable needs its right; a never-seen one is never seen.
TEST(LibraryEnvironment, RoutedLibrariesSeeWhatTheOpenerMay) {
  for (const Routed& r : routedLibraries()) {
    SharedLibrary& lib = *r.library;
    SCOPED_TRACE(lib.soname());
    ASSERT_TRUE(lib.load()) << lib.failure();
    ASSERT_TRUE(lib.environmentRouted());
    ASSERT_NE(lib.environment(), nullptr);
    ASSERT_EQ(lib.importedFunction("getenv"), reinterpret_cast<void*>(lib.environment()->route))
        << "the library's own getenv calls reach its rule";
    auto own = reinterpret_cast<char* (*)(const char*)>(lib.importedFunction("getenv"));
    auto sees = [&](const char* name) { return seen(own(name)); };

    std::deque<ScopedEnv> env;
    env.emplace_back(kPlain, "plain");
    for (const char* v : r.neverSeen) env.emplace_back(v, "never");
    for (const GuardedVariable& g : r.guarded) env.emplace_back(g.name, "guarded");
    if (r.probed) env.emplace_back(r.probed, "probed");

    struct Opener {
      const char* who;
      std::optional<uint32_t> refused;  // none: host code, outside every scope
    };
    const Opener openers[] = {{"host code", std::nullopt},
                              {"every right", 0u},
                              {"no Env", SR::Environment},
                              {"no Env, no files", SR::Environment | SR::FileRead | SR::FileWrite},
                              {"no FileWrite", SR::FileWrite},
                              {"no FileRead", SR::FileRead}};
    for (const Opener& o : openers) {
      SCOPED_TRACE(o.who);
      std::optional<LibraryRightsScope> scope;
      if (o.refused) scope.emplace(*o.refused);
      const uint32_t refused = o.refused.value_or(0);
      const bool env = (refused & SR::Environment) == 0;
      EXPECT_EQ(sees(kPlain), env ? Seen("plain") : std::nullopt);
      for (const char* v : r.neverSeen) EXPECT_EQ(sees(v), std::nullopt) << v;
      for (const GuardedVariable& g : r.guarded)
        EXPECT_EQ(sees(g.name), env && (refused & g.needs) == 0 ? Seen("guarded") : std::nullopt) << g.name;
      if (r.throughLibrary) {
        EXPECT_EQ(r.throughLibrary(), env ? Seen("probed") : std::nullopt) << r.probed;
      }
      // The program's own calls, and another thread, are not touched.
      EXPECT_STREQ(std::getenv(kPlain), "plain");
      Seen elsewhere;
      std::thread([&] { elsewhere = sees(kPlain); }).join();
      EXPECT_EQ(elsewhere, Seen("plain"));
    }
  }
}

// The scopes nest: the rights before come back at a scope's end.
TEST(LibraryEnvironment, ScopesRestoreTheRightsBefore) {
  EXPECT_TRUE(libraryMay(SR::Environment | SR::FileRead));
  {
    LibraryRightsScope outer(SR::FileRead);
    EXPECT_FALSE(libraryMay(SR::FileRead | SR::Environment));
    EXPECT_TRUE(libraryMay(SR::Environment));
    {
      LibraryRightsScope inner(SR::Environment);
      EXPECT_FALSE(libraryMay(SR::Environment));
      EXPECT_TRUE(libraryMay(SR::FileRead));
    }
    EXPECT_FALSE(libraryMay(SR::FileRead));
    EXPECT_TRUE(libraryMay(SR::Environment));
  }
  EXPECT_TRUE(libraryMay(SR::Mask));
}

// Every optional library that reads the environment (it calls getenv or
// secure_getenv, or reads environ) states its rule; the routed ones are
// exactly those of the table above, their getenv is routed as they load,
// and they have no other way to the environment that would pass the route
// by.
TEST(LibraryEnvironment, EveryOptionalLibraryThatReadsTheEnvironmentHasARule) {
  std::set<const SharedLibrary*> inTable;
  for (const Routed& r : routedLibraries()) inTable.insert(r.library);
  const char* const otherWays[] = {"secure_getenv", "__libc_secure_getenv", "environ", "__environ", "getenv_r"};
  size_t routed = 0;
  for (SharedLibrary* lib : optionalLibraries()) {
    SCOPED_TRACE(lib->soname());
    ASSERT_TRUE(lib->load()) << lib->failure();
    bool reads = lib->importedFunction("getenv") != nullptr;
    for (const char* way : otherWays) reads = reads || lib->importedFunction(way) != nullptr;
    if (!reads) continue;
    ASSERT_NE(lib->environment(), nullptr) << "reads the environment and states no rule for it";
    const bool hasRoute = lib->environment()->route != nullptr;
    EXPECT_EQ(hasRoute, inTable.count(lib) == 1) << "routed libraries and the table differ";
    if (!hasRoute) continue;
    ++routed;
    EXPECT_TRUE(lib->environmentRouted());
    for (const char* way : otherWays) EXPECT_EQ(lib->importedFunction(way), nullptr) << way;
  }
  EXPECT_EQ(routed, inTable.size()) << "a library of the table is not among the optional libraries";
}

}  // namespace
}  // namespace wexel
