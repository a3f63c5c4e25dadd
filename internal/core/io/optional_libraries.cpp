#include "internal/core/io/optional_libraries.h"

namespace wexel {

// The sonames of the Debian 12 packages scripts/setup-deps.sh installs, and
// what each may read of the environment (library_environment.h). The three
// client libraries read variables that steer a task's connection or request
// (where it goes, with which password, through which proxy) and are routed.
// The others read settings of their own (OpenSSL its configuration, mostly
// through secure_getenv; SDL and ALSA their drivers and configuration;
// libsndfile its own): they are not routed, and read the environment as the
// process has it.
constinit SharedLibrary gLibcrypto{"libcrypto.so.3", "the OpenSSL crypto library", &kUnroutedEnvironment};
constinit SharedLibrary gLibcurl{"libcurl.so.4", "the HTTP client library libcurl", &kLibcurlEnvironment};
constinit SharedLibrary gLibpq{"libpq.so.5", "the PostgreSQL client library", &kLibpqEnvironment};
constinit SharedLibrary gLibmariadb{"libmariadb.so.3", "the MariaDB client library", &kLibmariadbEnvironment};
constinit SharedLibrary gLibsdl2{"libSDL2-2.0.so.0", "the SDL2 library", &kUnroutedEnvironment};
constinit SharedLibrary gLibasound{"libasound.so.2", "the ALSA library", &kUnroutedEnvironment};
constinit SharedLibrary gLibsndfile{"libsndfile.so.1", "the sound file library libsndfile", &kUnroutedEnvironment};

namespace {
SharedLibrary* const kAll[] = {&gLibcrypto, &gLibcurl, &gLibpq, &gLibmariadb, &gLibsdl2, &gLibasound, &gLibsndfile};
}  // namespace

std::span<SharedLibrary* const> optionalLibraries() noexcept { return kAll; }

}  // namespace wexel
