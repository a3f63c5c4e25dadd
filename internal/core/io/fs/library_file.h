// Files handed by name to a library that opens them itself (the
// certificates, keys and password files of the database clients). The
// library opens them with a plain blocking call, on the thread of the run
// that asked, where nothing can end the wait: a named pipe would hold the
// open until a writer came, past any break. Each such file is checked here
// before the library is given it.
#pragma once

#include <string>
#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

// Whether a library can read the file at `path` without waiting: it
// exists, is a regular file (links followed) and opens for reading. A
// relative path is taken from the working directory, as the library takes
// it. Nothing waits here either: a pipe or a device is told by its
// information alone, never opened.
//
// The error names the option that gave the path, worded as pathError words
// a failed open, "<option> <path>: <platform text>" ("sslrootcert
// /x/ca.pem: No such file or directory", "sslkey k.pem: Permission
// denied", "sslcert certs: Is a directory"), or "<option> <path>: not a
// regular file" for a pipe, a socket or a device.
Status checkFileForLibrary(const std::string& path, std::string_view option);

// The files of a folder a TLS library looks up by hashed name while it
// verifies a peer (OpenSSL's hashed folders: "<8 hex digits>.<n>" for
// certificates, "<8 hex digits>.r<n>" for revocation lists, by the hashes
// of names in the peer's chain, known only during the handshake): every
// entry of that form is checked as checkFileForLibrary checks a file, and
// its error names the entry ("sslcrldir /crl/1a2b3c4d.r0: not a regular
// file"). A folder that is not there holds nothing the library opens; one
// that cannot be listed is refused, as its entries cannot be checked.
Status checkHashedFolderForLibrary(const std::string& dir, std::string_view option);

}  // namespace wexel
