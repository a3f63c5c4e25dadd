// The stream language types (StreamReadWrite, the four interface types, the
// four wrappers, LineBufferTextWriter, then StringBuilder below them) and the
// result conventions shared by the stream, file, directory and database
// members.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

// ( value true ) on success, ( errorText false ) on failure.
void pushStreamOpenResult(RunFrame* f, const Value& v, const Error* err);
// The same for a result: its value (a String for text, an object otherwise)
// and true, or its error's text and false.
template <class T>
void pushStreamOpenResult(RunFrame* f, const Result<T>& r) {
  if (!r) return pushStreamOpenResult(f, Value(), &r.error());
  if constexpr (std::is_same_v<T, std::string>) pushStreamOpenResult(f, Value::string(r.value()), nullptr);
  else if constexpr (std::is_same_v<T, Value>) pushStreamOpenResult(f, r.value(), nullptr);
  else pushStreamOpenResult(f, Value::object(r.value()), nullptr);
}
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
