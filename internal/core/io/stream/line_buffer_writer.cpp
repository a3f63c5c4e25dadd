/*
 * Passes text writes through a TextWriter to a provider that appends them to a line buffer, which
 * the outer object also holds so the text can be read back.
 */
#include "internal/core/io/stream/line_buffer_writer.h"

#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

// Offers neither Close nor Flush.
class LineBufferWriterProvider final : public TextWriteProvider {
 public:
  explicit LineBufferWriterProvider(std::shared_ptr<StringLineBufferer> slb) : slb_(std::move(slb)) {}

  void WriteLine(std::string_view s) override { slb_->AppendLine(s); }
  void WriteRune(Rune r) override {
    // Encoded in full first, so a multi-byte rune reaches the buffer in a single Append.
    std::string s;
    appendRune(s, r);
    slb_->Append(s);
  }
  void WriteString(std::string_view s) override { slb_->Append(s); }

 private:
  std::shared_ptr<StringLineBufferer> slb_;
};

}  // namespace

// tw_ is declared before slb_, so the provider copies the pointer before it is moved from;
// swapping the members would hand the provider a null buffer.
LineBufferTextWriter::LineBufferTextWriter(std::shared_ptr<StringLineBufferer> slb)
    : Object(classIdOf<LineBufferTextWriter>(), kCapTyped | kCapTextWrite | kCapCloseable | kCapFlushable),
      tw_(makeRef<TextWriter>(std::make_unique<LineBufferWriterProvider>(slb))),
      slb_(std::move(slb)) {}

Ref<LineBufferTextWriter> NewLineBufferTextWriter(int64_t maxLines) {
  return makeRef<LineBufferTextWriter>(NewStringLineBuffer(maxLines));
}

Ref<LineBufferTextWriter> NewLineBufferTextWriterSync(int64_t maxLines) {
  return makeRef<LineBufferTextWriter>(NewStringLineBufferSync(maxLines));
}

}  // namespace wexel
