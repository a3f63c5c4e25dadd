/*
 * Keeps the tail of a growing text, measured in newlines. An append first counts the newlines it
 * brings, then drops just enough old lines from the front before adding the text, so the line
 * count is kept up to date without rescanning the buffer. The locked variant forwards to the same
 * buffer and holds its mutex for each operation defined here.
 */
#include "internal/core/text/string_line_buffer.h"

#include <algorithm>
#include <cstring>

#include "internal/core/value/error.h"

namespace wexel {

namespace {

void requireMaxLines(int64_t maxLines) {
  if (maxLines < 1) raise("maxLines must be at least 1");
}

int64_t countNewlines(std::string_view s) noexcept {
  return int64_t(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

size_t indexAfterNthNLString(std::string_view text, int64_t n) {
  size_t pos = 0;
  for (int64_t i = 0; i < n; ++i) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) raise("StringLineBuffer: newline count mismatch");
    pos = nl + 1;
  }
  return pos;
}

void dropLeadingLines(std::string& buf, int64_t n) {
  size_t pos = indexAfterNthNLString(buf, n);
  buf.erase(0, pos);  // moves the rest to the front; the capacity stays
}

StringLineBuffer::StringLineBuffer(int64_t maxLines) : maxLines_(maxLines), ticks_(NewAtomicInt()) {
  requireMaxLines(maxLines);
}

void StringLineBuffer::Append(std::string_view text) {
  if (text.empty()) return;
  ticks_->Inc();  // before the text changes
  const int64_t j = countNewlines(text);
  if (j == 0) {
    buffer_.append(text);
    return;
  }
  if (j <= maxLines_) {
    // With maxLines_ 3, lines_ 2 and j 2, d is 1: one old line goes, lines_ falls to 1 and ends at
    // 3. As j is at most maxLines_, d never exceeds lines_, so the drop cannot run out of
    // newlines.
    const int64_t d = lines_ + j - maxLines_;
    if (d > 0) {
      dropLeadingLines(buffer_, d);
      lines_ -= d;
    }
    buffer_.append(text);
    lines_ += j;
    return;
  }
  // More new lines than fit: the old content goes, partial line included.
  const size_t from = indexAfterNthNLString(text, j - maxLines_);
  // For maxLines_ 2 and "a\nb\nc\nd", j is 3, so the cut falls after the first newline and
  // "b\nc\nd" stays.
  buffer_.assign(text.substr(from));
  lines_ = maxLines_;
}

void StringLineBuffer::AppendLine(std::string_view text) {
  // Empty text returns early from Append, so an empty line raises the tick once and a non-empty
  // one twice.
  Append(text);
  Append("\n");
}

void StringLineBufferSync::Append(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  slb_->Append(text);
}

void StringLineBufferSync::AppendLine(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  slb_->Append(text);
  slb_->Append("\n");
}

std::string StringLineBufferSync::ToString() const {
  std::lock_guard<std::mutex> lk(mu_);
  return slb_->ToString();
}

int64_t StringLineBufferSync::Lines() const {
  std::lock_guard<std::mutex> lk(mu_);
  return slb_->Lines();
}

std::shared_ptr<StringLineBuffer> NewStringLineBuffer(int64_t maxLines) {
  requireMaxLines(maxLines);
  return std::make_shared<StringLineBuffer>(maxLines);
}

std::shared_ptr<StringLineBufferSync> NewStringLineBufferSync(int64_t maxLines) {
  return std::make_shared<StringLineBufferSync>(NewStringLineBuffer(maxLines));
}

}  // namespace wexel
