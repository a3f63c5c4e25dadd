// The text sinks behind a front-end's output panes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/value.h"

namespace wexel {

// A text sink that keeps only its last lines, behind a front-end's output
// panes; its sink() can be a session's standard output or error. Writes
// after close still append.
class OutputLog {
 public:
  OutputLog() = default;
  // Raise "maxLines must be at least 1". NewSync's log may be written by any
  // thread while another reads it.
  static OutputLog New(int64_t maxLines);
  static OutputLog NewSync(int64_t maxLines);

  explicit operator bool() const noexcept { return !sink_.isNull(); }
  void WriteString(std::string_view s) const;
  void WriteLine(std::string_view s) const;  // s and a line feed
  std::string ToString() const;
  // Grows with every non-empty append: a pane compares it with the count
  // it last showed.
  int64_t Tick() const;
  const Value& sink() const noexcept { return sink_; }

 private:
  explicit OutputLog(Value sink) : sink_(std::move(sink)) {}
  Value sink_;
};

}  // namespace wexel
