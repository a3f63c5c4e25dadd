// Files a front-end opens for a script (a file dialog's choice) and hands
// over as the language's writers.
#pragma once

#include <memory>
#include <string>

#include "internal/core/value/error.h"
#include "internal/core/value/value.h"

namespace wexel {

class IoWriter;

// Opens a file for writing, created (permission bits 0666) or emptied; the
// error is the platform's. Needs no run: any thread may open it, since a
// named pipe, a terminal or a device is refused ("not a regular file")
// rather than waited on.
Result<std::shared_ptr<IoWriter>> OpenFileForWriting(const std::string& path);
// A TextWriter or a ByteWriter over a platform writer, unbuffered; its close
// closes the writer when that can be closed. Errors: "NewTextWriterFromWriter:
// nil writer", "NewByteWriterFromWriter: nil writer".
Result<Value> NewTextWriterValue(std::shared_ptr<IoWriter> w);
Result<Value> NewByteWriterValue(std::shared_ptr<IoWriter> w);

}  // namespace wexel
