// Where a path is opened. Every file a script names (a stream's file, a
// whole-file read or write, a copy's two ends, an image, a sound, a module
// or project file, a source file) is opened by openPath, and nowhere else:
// scripts/check-path-opens.sh fails the build on a raw open outside this
// folder. openPath decides, in one place, what becomes of a name that is
// not a regular file or a folder (a named pipe, a terminal, a device, a
// socket), since a plain open(2) of a named pipe waits for the other end
// past any break:
//
//   - Wait: it is opened without waiting. A pipe opened for writing that
//     nobody reads yet is waited for as a blocking open would, looking at
//     BreakScope::requested() every BreakScope::kPoll; the descriptor comes
//     back `waitable`, and its reads and writes (readSome, writeSome of
//     io/stream/platform_io.h) wait through waitForDescriptor, hearing the
//     break too.
//   - Refuse: it fails with "open <path>: not a regular file", before
//     anything waits on it, for the callers that read to the end or hand
//     the descriptor to a library.
//
// A path a library opens by itself goes through checkPathForLibrary first,
// which refuses those kinds likewise.
//
// Regular files and folders open as a plain open(2) opens them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

// The C library's text for errno e.
Error errnoError(int e);
// "<op> <name>: <platform text>", e.g. "write /dev/full: No space left on device".
Error pathError(std::string_view op, std::string_view name, int e);
// How a failed open or read of a path is worded: pathError's "<op> <path>:
// <platform text>", or a caller's own form of it.
using PathErrorWording = Error (*)(std::string_view op, std::string_view path, int e);

// What the opener does with the file. Whatever creates a file gives it the
// permission bits asked for, less the process's umask. Every access that
// writes is write only: a named pipe opened for reading and writing would
// open at once with no reader, take a small write into its buffer and
// lose it on close, a write reported done that nobody received.
enum class PathAccess : uint8_t {
  Read,       // read only
  Append,     // write only, created if missing, every write at the end
  Truncate,   // write only, created if missing, cut to length 0
  CreateNew,  // write only, created; fails when anything has the name
};

// What becomes of a name that is neither a regular file nor a folder.
enum class OtherFiles : uint8_t { Wait, Refuse };

struct OpenedPath {
  int fd = -1;
  // Neither a regular file nor a folder: its reads and writes may wait,
  // and must go through readSome and writeSome.
  bool waitable = false;
};

// Opens `path`, close-on-exec, never as the controlling terminal. A failure
// is worded by `wording` with the op "open" and the platform's errno (EINTR
// for a break that ended the wait for a pipe's reader); a refused kind is
// "open <path>: not a regular file"; a path holding a NUL byte is refused
// by checkCText.
Result<OpenedPath> openPath(const std::string& path, PathAccess access, OtherFiles other,
                            PathErrorWording wording = pathError, int perm = 0666);

// For a path handed to a library that opens it itself (each file SQLite
// opens: io/sql/sqlite_file_check.h): Ok for an empty path, a name nothing
// has yet (the library may create it), a regular file or a folder, links
// followed, and for a name that cannot be examined (the library's own open
// fails and says why); "open <path>: not a regular file" for a named pipe,
// a terminal, a device or a socket, which the library's open or reads
// would wait on, or never come to the end of, past any break.
Status checkPathForLibrary(const std::string& path);

}  // namespace wexel
