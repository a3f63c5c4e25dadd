// A text sink shared by several threads (a parent task and its children):
// every write and flush of the wrapped sink runs under one mutex, so texts
// written by different threads never interleave mid-write or race on the
// sink's buffer.
#pragma once

#include <mutex>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/value.h"

namespace wexel {

class SyncTextWrite final : public Object, public TextWrite, public Flushable {
 public:
  static constexpr const char* kHostName = "SyncTextWrite";
  // `sink` must hold an object implementing TextWrite.
  explicit SyncTextWrite(Value sink);

  TextWrite* asTextWrite() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  void WriteLine(std::string_view s) override;
  void WriteRune(Rune r) override;
  void WriteString(std::string_view s) override;
  void Flush() override;
  void flushAfterPrint() override;

  const Value& inner() const noexcept { return sink_; }

 private:
  std::mutex mu_;
  const Value sink_;
  TextWrite* w_;
};

// The value itself when it already is a synchronised sink, else a new
// synchronised sink around it (which must implement TextWrite).
Value synchronisedSink(const Value& sink);

}  // namespace wexel
