// A text that is read or built piece by piece and then becomes a String
// without being copied: its bytes are kept in the String's own kind of
// block from the start, and take() hands the block to the value. A large
// block grows in place where the allocator can (remapped, not copied), so a
// text of gigabytes is never held twice on its way to the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "internal/core/value/value.h"

namespace wexel {

class StringBlock {
 public:
  StringBlock() noexcept = default;
  ~StringBlock() { release(); }
  StringBlock(StringBlock&& o) noexcept : rep_(o.rep_), size_(o.size_), cap_(o.cap_) { o.forget(); }
  StringBlock& operator=(StringBlock&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = o.rep_, size_ = o.size_, cap_ = o.cap_;
      o.forget();
    }
    return *this;
  }
  void swap(StringBlock& o) noexcept {
    std::swap(rep_, o.rep_), std::swap(size_, o.size_), std::swap(cap_, o.cap_);
  }
  StringBlock(const StringBlock&) = delete;
  StringBlock& operator=(const StringBlock&) = delete;

  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  char* data() noexcept;
  const char* data() const noexcept { return const_cast<StringBlock*>(this)->data(); }
  std::string_view view() const noexcept { return {data(), size_}; }
  char back() const noexcept { return data()[size_ - 1]; }
  void pop_back() noexcept { --size_; }
  // Empties the text and keeps the room.
  void clear() noexcept { size_ = 0; }

  // Room for n bytes in all (the bytes held stay). The caller checks the
  // allocation limit first; std::bad_alloc when the memory is not there.
  void reserve(size_t n);
  // n bytes: the room grows to exactly n when it is less; bytes past the
  // old size are not set.
  void resize(size_t n);
  void append(const char* p, size_t n);
  void append(std::string_view s) { append(s.data(), s.size()); }
  // The UTF-8 form of r (U+FFFD for an invalid code point).
  void appendRune(int32_t r);

  // The text as a String; the block is empty afterwards, its room handed to
  // the String (a short text is copied into the value, and the room kept).
  Value take();
  // Gives the room back.
  void release() noexcept;

 private:
  void forget() noexcept { rep_ = nullptr, size_ = 0, cap_ = 0; }

  StrRep* rep_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace wexel
