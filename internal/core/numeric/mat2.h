// The generic dense matrix: a fixed shape over one contiguous, row-major
// store of cells of one cell type.
//
// `Mat2Base` holds what every instance shares (the shape, the language type
// stamped at creation, cell addressing) and reaches the cells through two
// virtual converters, so iteration and the language members are written once.
// `Mat2<T>` adds only the typed store and its accessors; the cell types the
// core knows are instantiated in mat2.cpp, and drawing adds its colour cells
// by specialising `Mat2Cell`.
//
// Matrices carry no lock: callers that share one across threads order their
// accesses themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/core/collections/range.h"
#include "internal/core/value/args.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

// The shape embedded in every matrix, dense or packed.
struct RowCol {
  int64_t rows = 0;
  int64_t cols = 0;

  int64_t Rows() const noexcept { return rows; }
  int64_t Cols() const noexcept { return cols; }
  // New ranges 0 .. rows-1 and 0 .. cols-1 (never empty: both counts are >= 1).
  Ref<Range> GetRowIter() const { return makeRef<Range>(0, rows - 1); }
  Ref<Range> GetColIter() const { return makeRef<Range>(0, cols - 1); }
};

// Raises "<prefix>: rows and cols must be > 0, got %d×%d" unless both counts
// are positive, and "<prefix>: cannot allocate %d×%d cells" when the store of
// rows·cols cells of cellBits each overflows or exceeds the machine's
// physical memory (an allocation that could only end in an out-of-memory
// kill).
void checkMat2Shape(const char* prefix, int64_t rows, int64_t cols, size_t cellBits);
// The byte size above which no store is attempted.
uint64_t physicalMemoryBytes() noexcept;

class Mat2Base : public Object, public Iterable, public RowCol {
 public:
  // The language type reported through WexelType; set by every creator.
  Type* typ = nullptr;

  Type* WexelType() const override { return typ; }
  Iterable* asIterable() noexcept override { return this; }
  Ref<Iterator> GetIter() override;

  int64_t Len() const noexcept { return rows * cols; }

  // The flat position of (r, c). Row and column are tested apart, so (0,
  // cols) is refused rather than folded into the next row. Raises
  // "Mat2: index (%d,%d) out of range [0,%d)×[0,%d)".
  int64_t index(int64_t r, int64_t c) const {
    if (r < 0 || r >= rows || c < 0 || c >= cols) [[unlikely]]
      raiseIndex(r, c);
    return r * cols + c;
  }

  // The cell at flat position k as a language value; the list-access index
  // fault outside the store.
  virtual Value cellValue(int64_t k) const = 0;
  // Converts v with the cell type's set-converter, then stores it at flat
  // position k (the list-access index fault outside the store).
  virtual void setCellValue(int64_t k, const Value& v) = 0;

 protected:
  Mat2Base(uint32_t classId, int64_t r, int64_t c) noexcept : Object(classId, kCapTyped | kCapIterable) {
    rows = r;
    cols = c;
  }

 private:
  [[noreturn, gnu::cold]] void raiseIndex(int64_t r, int64_t c) const;
};

// Cell conversions of one cell type: the host name (what %T prints), the
// get-converter (cell to language value) and the set-converter (language
// value to cell). Specialised per cell type.
template <class T>
struct Mat2Cell;

template <class T>
class Mat2 final : public Mat2Base {
 public:
  static constexpr const char* kHostName = Mat2Cell<T>::kHostName;

  // Unchecked: use NewMat2, which tests the shape first.
  Mat2(int64_t r, int64_t c) : Mat2Base(classIdOf<Mat2<T>>(), r, c), data(size_t(r * c)) {}

  std::vector<T> data;  // rows·cols cells, row-major

  const T& At_(int64_t r, int64_t c) const { return data[size_t(index(r, c))]; }
  void Put(int64_t r, int64_t c, const T& v) { data[size_t(index(r, c))] = v; }
  const T& AtFlat(int64_t k) const { return data[size_t(checkIndex(k, Len()))]; }
  void PutFlat(int64_t k, const T& v) { data[size_t(checkIndex(k, Len()))] = v; }

  Value cellValue(int64_t k) const override { return Mat2Cell<T>::toValue(AtFlat(k)); }
  void setCellValue(int64_t k, const Value& v) override {
    T cell = Mat2Cell<T>::fromValue(v);
    PutFlat(k, cell);
  }
};

// rows × cols zero cells; `typ` is left for the caller to stamp. Raises as
// checkMat2Shape with the prefix "Mat2".
template <class T>
Ref<Mat2<T>> NewMat2(int64_t rows, int64_t cols) {
  checkMat2Shape("Mat2", rows, cols, sizeof(T) * 8);
  return makeRef<Mat2<T>>(rows, cols);
}

using Mat2f = Mat2<double>;

// The `Mat2f` language type, set when it registers.
extern Type* gMat2fType;
// NewMat2 of 64-bit float cells with `typ` set to `Mat2f`.
Ref<Mat2f> NewMat2f(int64_t rows, int64_t cols);

// The set-converter of `Mat2u`: an Int or a Uint with all 64 bits kept;
// raises "Mat2u: expected Int or Uint, got %T" for anything else.
uint64_t mat2uFromCell(const Value& v);

// Pops the column, then the row (each an Int, else the type-mismatch fault)
// and pushes row mod rows and column mod cols, both made non-negative. A zero
// count raises the interpreter's "divide by zero".
void wrapMat2dOnFrame(RunFrame* f, int64_t rows, int64_t cols);

// Iterates a dense matrix's cells in row-major order; reads the live cells.
class Mat2Iter final : public Iterator {
 public:
  static constexpr const char* kHostName = "Mat2Iter";
  explicit Mat2Iter(Ref<Mat2Base> m) : Iterator(classIdOf<Mat2Iter>(), kCapIterator), mat(std::move(m)) {}
  bool GetNext() override {
    if (i + 1 >= mat->Len()) return false;
    ++i;
    return true;
  }
  // The list-access index fault before the first GetNext.
  Value Current() override { return mat->cellValue(i); }

  Ref<Mat2Base> mat;
  int64_t i = -1;
};

// ---------------------------------------------------------------- cell types

template <>
struct Mat2Cell<uint8_t> {
  static constexpr const char* kHostName = "Mat2u8";
  static Value toValue(uint8_t c) { return Value::integer(c); }
  static uint8_t fromValue(const Value& v) { return uint8_t(checkInt(v)); }
};
template <>
struct Mat2Cell<uint16_t> {
  static constexpr const char* kHostName = "Mat2u16";
  static Value toValue(uint16_t c) { return Value::integer(c); }
  static uint16_t fromValue(const Value& v) { return uint16_t(checkInt(v)); }
};
template <>
struct Mat2Cell<uint32_t> {
  static constexpr const char* kHostName = "Mat2u32";
  static Value toValue(uint32_t c) { return Value::integer(c); }
  static uint32_t fromValue(const Value& v) { return uint32_t(checkInt(v)); }
};
template <>
struct Mat2Cell<uint64_t> {
  static constexpr const char* kHostName = "Mat2u";
  static Value toValue(uint64_t c) { return Value::uinteger(c); }
  static uint64_t fromValue(const Value& v) { return mat2uFromCell(v); }
};
template <>
struct Mat2Cell<int8_t> {
  static constexpr const char* kHostName = "Mat2i8";
  static Value toValue(int8_t c) { return Value::integer(c); }
  static int8_t fromValue(const Value& v) { return int8_t(uint8_t(checkInt(v))); }
};
template <>
struct Mat2Cell<int16_t> {
  static constexpr const char* kHostName = "Mat2i16";
  static Value toValue(int16_t c) { return Value::integer(c); }
  static int16_t fromValue(const Value& v) { return int16_t(uint16_t(checkInt(v))); }
};
template <>
struct Mat2Cell<int32_t> {
  static constexpr const char* kHostName = "Mat2i32";
  static Value toValue(int32_t c) { return Value::integer(c); }
  static int32_t fromValue(const Value& v) { return int32_t(uint32_t(checkInt(v))); }
};
template <>
struct Mat2Cell<int64_t> {
  static constexpr const char* kHostName = "Mat2i";
  static Value toValue(int64_t c) { return Value::integer(c); }
  static int64_t fromValue(const Value& v) { return checkInt(v); }
};
template <>
struct Mat2Cell<float> {
  static constexpr const char* kHostName = "Mat2f32";
  static Value toValue(float c) { return Value::floating(double(c)); }
  // Rounded to the nearest 32-bit float (values beyond its range become
  // infinities, as the conversion rules say).
  static float fromValue(const Value& v);
};
template <>
struct Mat2Cell<double> {
  static constexpr const char* kHostName = "Mat2f";
  static Value toValue(double c) { return Value::floating(c); }
  static double fromValue(const Value& v) {
    if (!v.isFloat()) [[unlikely]] raiseTypeMismatch("Float", v);
    return v.asFloat();
  }
};
template <>
struct Mat2Cell<Value> {
  static constexpr const char* kHostName = "Mat";
  static Value toValue(const Value& c) { return c; }
  static Value fromValue(const Value& v) { return v; }
};

extern template class Mat2<uint8_t>;
extern template class Mat2<uint16_t>;
extern template class Mat2<uint32_t>;
extern template class Mat2<uint64_t>;
extern template class Mat2<int8_t>;
extern template class Mat2<int16_t>;
extern template class Mat2<int32_t>;
extern template class Mat2<int64_t>;
extern template class Mat2<float>;
extern template class Mat2<double>;
extern template class Mat2<Value>;

}  // namespace wexel
