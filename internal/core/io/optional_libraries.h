// The optional libraries, each opened on its first use (shared_library.h).
// A subsystem that can report a failure checks load() where it starts
// (connect, open, first request), before its first call into the library,
// and returns failure() as its error; a call that reaches an unloaded
// library raises the same message, except a release, which does nothing.
#pragma once

#include <span>

#include "internal/core/io/shared_library.h"

namespace wexel {

extern SharedLibrary gLibcrypto;   // hashes, ciphers, signatures, key derivation
extern SharedLibrary gLibcurl;     // the HTTP client
extern SharedLibrary gLibpq;       // PostgreSQL connections
extern SharedLibrary gLibmariadb;  // MySQL and MariaDB connections
extern SharedLibrary gLibsdl2;     // the audio output
extern SharedLibrary gLibasound;   // ALSA, beneath SDL: only to quieten it
extern SharedLibrary gLibsndfile;  // decoding sound files

// Every library above, each given with its rule for the environment: a new
// one goes into this list too.
std::span<SharedLibrary* const> optionalLibraries() noexcept;

}  // namespace wexel
