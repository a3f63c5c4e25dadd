// The process's standard output, one for the whole process: every writer
// over it (a run's `$`, the plain prompt, a log to standard output, a child
// task's prints) goes through one buffer under one lock, so what they write
// reaches descriptor 1 whole and in the order written.
//
// On a terminal each write goes out at once, as it is made. Anywhere else
// (a pipe, a file, a socket) writes are gathered and written together:
//   - when the buffer fills;
//   - before a host wait, wherever it asks whether its run is broken
//     (BreakScope::requested(), through the value hooks' `beforeWait`): a
//     read of standard input, a sleep, a pipe, a child process, a network
//     or database peer;
//   - before standard error is written (processStderrWriter), so that
//     the two keep their order where they meet;
//   - before a child process starts;
//   - on Flush (a script's `flush`, a log record, the end of a run);
//   - when the program ends, however it ends (the exits' flush, or at
//     exit for a program that returns from main).
// The writes go through the waiting writer (OsFile): a pipe or a terminal
// is waited on hearing the break, a regular file is written straight. A
// write the destination refuses (a reader gone, a full disk) is kept: every
// later write and flush fails with it, and nothing is reported written that
// was not. A flush cut short by a break keeps what it could not write for
// the next one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include "internal/core/io/stream/platform_io.h"
#include "internal/core/value/error.h"

namespace wexel {

// Bytes gathered before they go out (the process-stream buffers' size).
constexpr size_t kProcessStdoutBuffer = 4096;

// A writer over the process's standard output: its Write gathers (or, on a
// terminal, writes at once), its Flush writes out what is gathered. Closing
// does nothing: the stream stays open. The same object for every caller.
std::shared_ptr<IoWriter> processStdoutWriter();

// A writer over the process's standard error, unbuffered: each Write first
// writes out what standard output has gathered.
std::shared_ptr<IoWriter> processStderrWriter();

// Writes out what standard output has gathered; its error is the writes'.
Status flushProcessStdout();

// What a wait runs first: the gathered bytes written out, when there are
// any and no other thread is writing them now. Never raises and never
// waits for the lock; a failure is kept for the next write.
void flushProcessStdoutBeforeWait() noexcept;

// Writes out what is gathered, giving up as flushAndHoldProcessStdout does,
// without holding the stream after: for a thread that must not wait on the
// script's reader (a signal's notice). Gives the loss as that does.
std::optional<std::string> flushProcessStdoutWithin(std::chrono::milliseconds patience) noexcept;

// For the end of the process, just before it ends: writes out what is
// gathered, giving up once `patience` has passed or the reader has taken
// nothing for a moment (a pager left at its prompt), or another thread
// holds the stream past the patience; then keeps the stream taken until
// the process is gone, so no thread writes on past the flush. Gives the
// loss, "stdout: exit flush: <why>", when the destination refused the
// gathered bytes (a reader given up on loses them unsaid).
std::optional<std::string> flushAndHoldProcessStdout(
    std::chrono::milliseconds patience = std::chrono::seconds(2)) noexcept;

}  // namespace wexel
