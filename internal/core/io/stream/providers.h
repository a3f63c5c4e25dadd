// Stream constructors: each pairs a provider with its wrapper. The ones that
// open files or take a platform reader or writer return an error instead of
// raising; the provider operations raise on input and output failures with
// a message naming the stream, the operation and the platform's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/collections/byte_list.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/streams.h"

namespace wexel {

// Files: read only; append or create; truncate or create (permission bits
// 0666). Errors: "<Constructor>(%q): open %q: <platform text>".
Result<Ref<TextReader>> NewFileTextReader(const std::string& path);
Result<Ref<ByteReader>> NewFileByteReader(const std::string& path);
Result<Ref<TextWriter>> NewFileTextWriterAppendOrCreate(const std::string& path);
Result<Ref<TextWriter>> NewFileTextWriterTruncateOrCreate(const std::string& path);
Result<Ref<ByteWriter>> NewFileByteWriterAppendOrCreate(const std::string& path);
Result<Ref<ByteWriter>> NewFileByteWriterTruncateOrCreate(const std::string& path);

// A reader over a text, labelled "string stream"; invalid UTF-8 raises.
Ref<TextReader> NewTextReaderFromString(std::string text);

// The process's standard streams. Each call makes a provider with its own
// 4096-byte buffer (and, for the writers, its own lock). Closing does
// nothing; the standard streams are never closed. Output reaches the
// process stream when the buffer fills or on Flush.
Ref<TextReader> NewStdinTextReader();
Ref<TextWriter> NewStdoutTextWriter();
Ref<TextWriter> NewStderrTextWriter();

// Over platform readers and writers, which stay the caller's (shared).
// A reader that already buffers with at least 4096 bytes is used as is.
Result<Ref<TextReader>> NewTextReaderFromReader(std::shared_ptr<IoReader> r);
Result<Ref<ByteReader>> NewByteReaderFromReader(std::shared_ptr<IoReader> r);
// Unbuffered: each operation is one write.
Result<Ref<TextWriter>> NewTextWriterFromWriter(std::shared_ptr<IoWriter> w);
Result<Ref<ByteWriter>> NewByteWriterFromWriter(std::shared_ptr<IoWriter> w);

// Over the caller's ByteList itself (not a copy).
Result<Ref<ByteReader>> NewByteReaderFromBytes(Ref<ByteList> list);
Result<Ref<ByteWriter>> NewByteWriterFromBytes(Ref<ByteList> list);

// Adapters back to platform readers. `src` must implement TextRead (or be a
// ByteReader). A failure the source raises during a read becomes the error
// of that read, so it never escapes on a thread without a run.
Result<std::shared_ptr<IoReader>> NewReaderFromTextRead(Ref<Object> src);
Result<std::shared_ptr<IoReader>> NewReaderFromByteRead(Ref<Object> src);

// The two shared null streams: end of input at once; all text discarded.
// Immortal; sessions recognise the writer by identity.
TextReader* nullTextReader();
TextWriter* nullTextWriter();

// Hands over what every file writer not yet closed still buffers, for a
// program exit: a normal one, after the threads that write have finished,
// or one on a signal, while they may still write. A writer still busy once
// `patience` has passed is left as it is. Gives the loss of each writer
// whose buffered bytes could not be written, "<path>: exit flush: <why>"
// (a full disk, a device that refuses them), for the program to report:
// each writer's once for the life of the process, so a second flush at the
// same exit does not repeat it. Then those of the writers dropped without
// Close since the last call, whose own flush failed ("<path>: drop flush:
// <why>").
std::vector<std::string> FlushOpenFileWriters(std::chrono::milliseconds patience = std::chrono::seconds(2)) noexcept;
// FlushOpenFileWriters for the end of the process, just before it ends:
// every writer it flushed stays taken, and no writer can be opened or
// dropped, until the process is gone. A task still writing waits in its
// next write, so each file ends where the flush left it, after a whole
// write (a whole line for a line written at once). Gives the losses as
// FlushOpenFileWriters does.
std::vector<std::string> FlushAndHoldOpenFileWriters(
    std::chrono::milliseconds patience = std::chrono::seconds(2)) noexcept;

// Read helpers.
// At or past the end: end. Else the rune at off, advancing off; an invalid
// sequence raises "%s: invalid UTF-8 at offset %d" and leaves off alone.
std::pair<Rune, bool> readNextRuneFromString(std::string_view s, int64_t& off, std::string_view label);
// Invalid bytes give U+FFFD; other failures raise "%s: read rune: %w".
std::pair<Rune, bool> readNextRuneFromBuffered(BufferedReader& r, std::string_view label);
// Failures raise "%s: read byte: %w".
std::pair<uint8_t, bool> readNextByteFromBuffered(BufferedReader& r, std::string_view label);
// One read of at most n bytes; empty when nothing was delivered (end or
// failure alike); bytes with a failure raise "%s: read bytes: %w".
std::vector<uint8_t> readBytesFromBuffered(BufferedReader& r, std::string_view label, int64_t n);
Ref<ByteList> bytesToByteList(std::span<const uint8_t> bytes);

}  // namespace wexel
