// LineBufferTextWriter: a text sink over a bounded line buffer, behind the
// front-ends' output panes. Every write is one call on the buffer; closing
// and flushing do nothing, and writing after close still appends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/io/stream/streams.h"
#include "internal/core/text/string_line_buffer.h"

namespace wexel {

class LineBufferTextWriter final : public Object, public TextWrite, public Closeable, public Flushable {
 public:
  static constexpr const char* kHostName = "LineBufferTextWriter";
  static inline Type* languageType = nullptr;  // set when "LineBufferTextWriter" registers

  explicit LineBufferTextWriter(std::shared_ptr<StringLineBufferer> slb);

  Type* WexelType() const override { return languageType; }
  TextWrite* asTextWrite() noexcept override { return this; }
  Closeable* asCloseable() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  void WriteLine(std::string_view s) override { tw_->WriteLine(s); }
  void WriteRune(Rune r) override { tw_->WriteRune(r); }
  void WriteString(std::string_view s) override { tw_->WriteString(s); }
  void Close() override { tw_->Close(); }
  void Flush() override { tw_->Flush(); }

  std::string ToString() const { return slb_->ToString(); }
  // The buffer itself, for pollers of its tick.
  const std::shared_ptr<StringLineBufferer>& GetStringLineBuffer() const noexcept { return slb_; }

 private:
  Ref<TextWriter> tw_;  // over a provider that appends to slb_
  std::shared_ptr<StringLineBufferer> slb_;
};

// Both raise "maxLines must be at least 1" for maxLines below 1.
Ref<LineBufferTextWriter> NewLineBufferTextWriter(int64_t maxLines);
Ref<LineBufferTextWriter> NewLineBufferTextWriterSync(int64_t maxLines);

}  // namespace wexel
