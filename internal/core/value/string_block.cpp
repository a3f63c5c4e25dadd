#include "internal/core/value/string_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

// The block of a String of n bytes: the counter and length, the bytes and
// the terminating NUL (the layout StrRep::allocate makes, so that the
// String's release frees it alike).
constexpr size_t blockBytes(size_t n) noexcept { return offsetof(StrRep, data) + n + 1; }

}  // namespace

char* StringBlock::data() noexcept {
  static char none[1] = {0};
  return rep_ ? rep_->data : none;
}

void StringBlock::reserve(size_t n) {
  if (n <= cap_ && rep_) return;
  if (n > SIZE_MAX - blockBytes(0)) throw std::bad_alloc();
  void* mem = std::realloc(rep_, blockBytes(n));
  if (!mem) throw std::bad_alloc();
  rep_ = static_cast<StrRep*>(mem);
  cap_ = n;
}

void StringBlock::resize(size_t n) {
  if (n > cap_ || !rep_) reserve(n);
  size_ = n;
}

void StringBlock::append(const char* p, size_t n) {
  if (n == 0) return;
  if (size_ + n > cap_ || !rep_) {
    const size_t doubled = cap_ > SIZE_MAX / 2 ? SIZE_MAX : cap_ * 2;
    reserve(size_ + n > doubled ? size_ + n : doubled);
  }
  std::memcpy(rep_->data + size_, p, n);
  size_ += n;
}

void StringBlock::appendRune(int32_t r) {
  char buf[4];
  append(buf, size_t(encodeRune(buf, r)));
}

Value StringBlock::take() {
  if (size_ <= Value::kInlineMax) {
    Value v = Value::string(view());
    size_ = 0;
    return v;
  }
  // Room well past the text (a block grown by doubling, a file that shrank
  // while it was read) is given back: in place, or a large block remapped.
  if (cap_ - size_ > size_ / 4 + 64) {
    if (void* mem = std::realloc(rep_, blockBytes(size_))) {
      rep_ = static_cast<StrRep*>(mem);
      cap_ = size_;
    }
  }
  StrRep* r = rep_;
  new (&r->rc) std::atomic<int64_t>(0);
  r->len = size_;
  r->data[size_] = '\0';
  forget();
  return Value::adoptString(r);
}

void StringBlock::release() noexcept {
  std::free(rep_);
  forget();
}

}  // namespace wexel
