// The stream language types (StreamReadWrite, the four interface types, the
// four wrappers, LineBufferTextWriter, then StringBuilder below them) and the
// result conventions shared by the stream, file, directory and database
// members.
#pragma once

#include <utility>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

// ( value true ) on success, ( errorText false ) on failure.
void pushStreamOpenResult(RunFrame* f, const Value& v, const Error* err);
// ( true ) on success, ( errorText false ) on failure.
void pushStreamWriteResult(RunFrame* f, const Status& st);

// The value when there is no error; otherwise raises the error itself.
template <class T>
T mustStreamOpen(Result<T> r) {
  if (!r) raise(r.error());
  return std::move(r).value();
}

// Registers the whole stream family in order, StringBuilder last.
void registerStreamTypes();

}  // namespace wexel
