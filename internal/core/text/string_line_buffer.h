// Bounded line buffers behind the output panes: they keep only the last
// maxLines complete lines (plus one partial line) and count their changes.
// A poller compares GetTick with the value it saw last and redraws from
// ToString when it differs.
//
// Invariant after every operation: `lines` equals the number of "\n" bytes
// in `buffer` and is at most maxLines. Only "\n" ends a line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/value/counters.h"

namespace wexel {

// What line-buffer writers and pane pollers hold.
class StringLineBufferer {
 public:
  virtual ~StringLineBufferer() = default;
  virtual void Append(std::string_view text) = 0;
  virtual void AppendLine(std::string_view text) = 0;
  virtual int64_t GetTick() const noexcept = 0;  // any thread, any time
  virtual std::string ToString() const = 0;
};

// Unlocked: one thread at a time, except GetTick.
class StringLineBuffer final : public StringLineBufferer {
 public:
  explicit StringLineBuffer(int64_t maxLines);  // use NewStringLineBuffer

  void Append(std::string_view text) override;
  void AppendLine(std::string_view text) override;
  int64_t GetTick() const noexcept override { return ticks_->Value(); }
  std::string ToString() const override { return buffer_; }

  int64_t Lines() const noexcept { return lines_; }
  int64_t MaxLines() const noexcept { return maxLines_; }

 private:
  int64_t lines_ = 0;
  int64_t maxLines_;
  Ref<AtomicInt> ticks_;
  std::string buffer_;
};

// The same buffer behind a mutex, for a writer and readers on different
// threads. The tick is raised inside the lock before the text changes, so a
// reader that has seen a new tick and then calls ToString gets the new text.
class StringLineBufferSync final : public StringLineBufferer {
 public:
  explicit StringLineBufferSync(std::shared_ptr<StringLineBuffer> slb) : slb_(std::move(slb)) {}

  void Append(std::string_view text) override;
  void AppendLine(std::string_view text) override;  // one hold of the lock
  int64_t GetTick() const noexcept override { return slb_->GetTick(); }
  std::string ToString() const override;

  int64_t Lines() const;
  int64_t MaxLines() const noexcept { return slb_->MaxLines(); }

 private:
  std::shared_ptr<StringLineBuffer> slb_;
  mutable std::mutex mu_;
};

// Both raise "maxLines must be at least 1" for maxLines below 1.
std::shared_ptr<StringLineBuffer> NewStringLineBuffer(int64_t maxLines);
std::shared_ptr<StringLineBufferSync> NewStringLineBufferSync(int64_t maxLines);

// The index just after the n-th "\n" of text (0 for n <= 0). Raises
// "StringLineBuffer: newline count mismatch" when text has fewer newlines.
size_t indexAfterNthNLString(std::string_view text, int64_t n);
// Removes the first n lines of buf in place (the capacity stays). Raises
// like indexAfterNthNLString.
void dropLeadingLines(std::string& buf, int64_t n);

}  // namespace wexel
