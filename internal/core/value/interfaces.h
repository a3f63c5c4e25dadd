// The small interfaces of the value model. A host class implements one by
// inheriting it, setting the matching capability bit and overriding the
// matching `as...()` accessor of Object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/value/force_op.h"
#include "internal/core/value/object.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

// Iteration protocol: a fresh iterator stands before the first item, so
// Current is valid only after a GetNext that returned true.
class Iterator : public Object {
 public:
  using Object::Object;
  Iterator* asIterator() noexcept override { return this; }
  virtual Value Current() = 0;  // may raise
  // May raise. An iterator that may wait (a pipe's, a reader's) hears the
  // break of the run on its thread (RunWait): then false with nothing
  // taken, and the run stops before its next operation.
  virtual bool GetNext() = 0;
};

class Iterable {
 public:
  virtual ~Iterable() = default;
  virtual Ref<Iterator> GetIter() = 0;  // may raise
};

// A reference that can be fetched and stored.
class ValueRef {
 public:
  virtual ~ValueRef() = default;
  virtual Value Fetch() = 0;  // may raise, may run script code
  // `setter` is the frame of the task that stores (null: host code).
  virtual void Store(const Value& v, const RunFrame* setter) = 0;  // may raise, may run script code
};

class NaturalStringer {
 public:
  virtual ~NaturalStringer() = default;
  virtual std::string NaturalString() const = 0;
};

class Closeable {
 public:
  virtual ~Closeable() = default;
  virtual void Close() = 0;  // raises on failure
};

class Flushable {
 public:
  virtual ~Flushable() = default;
  virtual void Flush() = 0;  // raises on failure
  // What the printing words call after each print: the text made visible
  // now. A sink that writes what it is given at once, or that gathers it
  // on purpose and writes it out at its own times (the process's standard
  // output), does nothing here.
  virtual void flushAfterPrint() { Flush(); }
};

// A rune is one Unicode code point in a signed 32-bit integer.
using Rune = int32_t;

// Text source: the next rune, or end = true (rune 0) when nothing is left.
// End of input is never a failure; read errors are raised.
class TextRead {
 public:
  virtual ~TextRead() = default;
  virtual std::pair<Rune, bool> GetNextRune() = 0;
  // The bytes a source already holds in memory and has not handed out, so a
  // reader can scan plain ASCII in bulk; empty when it holds none or cannot
  // say. skipBuffered(n) hands out the first n of them (n at most their
  // count), exactly as reading them rune by rune would.
  virtual std::string_view peekBuffered() { return {}; }
  virtual void skipBuffered(size_t n) { (void)n; }
};

// Text sink. WriteLine adds one "\n"; WriteRune writes an invalid code point
// as U+FFFD. Failures are raised.
class TextWrite {
 public:
  virtual ~TextWrite() = default;
  virtual void WriteLine(std::string_view s) = 0;
  virtual void WriteRune(Rune r) = 0;
  virtual void WriteString(std::string_view s) = 0;
};

}  // namespace wexel
