/*
 * Holds the non-template side of the dense matrix: shape checks, the conversions too long for the
 * header, and index wrapping for scripts. Creation runs checkMat2Shape before any store is
 * allocated, and NewMat2f then stamps the language type.
 */
#include "internal/core/numeric/mat2.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cmath>
#include <limits>

#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/catchable_fault.h"

namespace wexel {

// These match the extern template lines in the header, which stop other units from instantiating
// the members; a cell type listed there needs its line here too.
template class Mat2<uint8_t>;
template class Mat2<uint16_t>;
template class Mat2<uint32_t>;
template class Mat2<uint64_t>;
template class Mat2<int8_t>;
template class Mat2<int16_t>;
template class Mat2<int32_t>;
template class Mat2<int64_t>;
template class Mat2<float>;
template class Mat2<double>;
template class Mat2<Value>;

Type* gMat2fType = nullptr;

uint64_t physicalMemoryBytes() noexcept {
  // Queried once, then cached. If the query fails, the maximum is returned, so only overflow can
  // refuse a shape.
  static const uint64_t bytes = [] {
#if defined(_WIN32)
    MEMORYSTATUSEX st{};
    st.dwLength = sizeof st;
    if (!GlobalMemoryStatusEx(&st)) return std::numeric_limits<uint64_t>::max();
    return uint64_t(st.ullTotalPhys);
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(pages) * uint64_t(size);
#endif
  }();
  return bytes;
}

void checkMat2Shape(const char* prefix, int64_t rows, int64_t cols, size_t cellBits) {
  if (rows <= 0 || cols <= 0) [[unlikely]]
    raisef("%s: rows and cols must be > 0, got %d×%d", prefix, rows, cols);
  int64_t cells = 0;
  uint64_t bits = 0;
  // Cells are counted in bits so that packed matrices share the check: 3×5 cells of 4 bits are 60
  // bits. The tests run left to right, so each product is used only once it is known to fit.
  if (__builtin_mul_overflow(rows, cols, &cells) || __builtin_mul_overflow(uint64_t(cells), cellBits, &bits) ||
      bits / 8 > physicalMemoryBytes()) [[unlikely]]
    raiseCatchable(format("%s: cannot allocate %d×%d cells", prefix, rows, cols));
}

void Mat2Base::raiseIndex(int64_t r, int64_t c) const {
  raisef("Mat2: index (%d,%d) out of range [0,%d)×[0,%d)", r, c, rows, cols);
}

Ref<Iterator> Mat2Base::GetIter() { return makeRef<Mat2Iter>(Ref<Mat2Base>(this)); }

Ref<Mat2f> NewMat2f(int64_t rows, int64_t cols) {
  Ref<Mat2f> m = NewMat2<double>(rows, cols);
  // NewMat2 leaves typ null, and WexelType would report that null.
  m->typ = gMat2fType;
  return m;
}

uint64_t mat2uFromCell(const Value& v) {
  if (v.isInt() || v.isUint()) return v.asUint();
  raiseNotIntegral("Mat2u", v);
}

float Mat2Cell<float>::fromValue(const Value& v) {
  if (!v.isFloat()) [[unlikely]] raiseTypeMismatch("Float", v);
  double x = v.asFloat();
  // Beyond the largest float plus half an ulp the nearest float is an
  // infinity; converting such a double directly is undefined in C++.
  constexpr double kOverflow = 3.4028235677973366e38;  // 2^128 - 2^103
  // The bound itself is included because a tie rounds to even, here to infinity. NaN and
  // infinities skip this branch and convert directly.
  if (std::isfinite(x) && std::fabs(x) >= kOverflow)
    return std::signbit(x) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return float(x);
}

namespace {
// Remainder of truncating division made non-negative.
int64_t wrapInto(int64_t x, int64_t n) {
  if (n == 0) raise("divide by zero");
  if (n == -1) return 0;  // INT64_MIN % -1 traps
  // C++ remainders take the sign of x: -7 % 5 is -2, which becomes 3.
  int64_t m = x % n;
  return m < 0 ? m + n : m;
}
}  // namespace

void wrapMat2dOnFrame(RunFrame* f, int64_t rows, int64_t cols) {
  Stack<Value>& ds = f->ds();
  // The column is on top; pushing row then column restores the order.
  int64_t c = popInt(ds);
  int64_t r = popInt(ds);
  ds.Push(Value::integer(wrapInto(r, rows)));
  ds.Push(Value::integer(wrapInto(c, cols)));
}

}  // namespace wexel
