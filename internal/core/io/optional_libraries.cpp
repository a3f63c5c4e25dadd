#include "internal/core/io/optional_libraries.h"

namespace wexel {

// The sonames of the Debian 12 packages scripts/setup-deps.sh installs.
constinit SharedLibrary gLibcrypto{"libcrypto.so.3", "the OpenSSL crypto library"};
constinit SharedLibrary gLibcurl{"libcurl.so.4", "the HTTP client library libcurl"};
constinit SharedLibrary gLibpq{"libpq.so.5", "the PostgreSQL client library"};
constinit SharedLibrary gLibmariadb{"libmariadb.so.3", "the MariaDB client library"};
constinit SharedLibrary gLibsdl2{"libSDL2-2.0.so.0", "the SDL2 library"};
constinit SharedLibrary gLibasound{"libasound.so.2", "the ALSA library"};
constinit SharedLibrary gLibsndfile{"libsndfile.so.1", "the sound file library libsndfile"};

}  // namespace wexel
