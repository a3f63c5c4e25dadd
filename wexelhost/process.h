// The program's own ends: the exits that flush what was written and end the
// process without unwinding, the session's standard error on the process's,
// and the CPU profile of -cpuprofile.
#pragma once

#include <string>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::host {

// Ends the process now with `status`: what standard output gathers (first,
// so that all said on standard error comes after it), the file writers
// still open (the scripts' files and log files), the session's standard
// error (when attached) and standard error are flushed first, each within
// a patience of its own; standard output and the file writers stay held
// from their flush on, so a task still running cannot write on into them.
// Standard output or a file whose buffered bytes that flush could not
// write is named on standard error (the status stays: a terminate's
// is a terminate's); FlushFileWriters reports the same loss only once. No
// static destructor runs beside the threads that are still alive.
[[noreturn]] void exitNow(int status);
// Writes the text and a line feed to standard error, after what standard
// output gathers, then exitNow(status).
[[noreturn]] void fail(const std::string& text, int status = 1);

// A script's own standard-error output ($$) reaches the process's; exitNow
// flushes it.
void attachProcessStderr(const ApiSession& session);

// Creates (or truncates) the file and starts the CPU profiler into it. The
// profiler library is opened only here. Errors: "open <path>: <reason>",
// "cpuprofile: <why the library is missing>", "cpuprofile: cannot start
// the CPU profiler on <path>".
Status startCpuProfile(const std::string& path);
// Stops the profile when one was started.
void stopCpuProfile();

}  // namespace wexel::host
