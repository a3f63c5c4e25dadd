// Packed bit matrices: row-major cells packed into 64-bit words, one bit a
// cell (`Mat2i1`, values 0 and 1) or four bits a cell (`Mat2i4`, 0..15).
// Drawing reads them as sprite sources and writes them with Put.
//
// Cell k = r·cols + c. Mat2i1: bit k mod 64 of word k / 64. Mat2i4: the
// nibble at bit (k mod 16)·4 of word k / 16. Bits beyond len stay zero.
// No locking: writes are read-modify-write on a shared word.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "internal/core/numeric/mat2.h"

namespace wexel {

class Mat2i1 final : public Object, public RowCol {
 public:
  static constexpr const char* kHostName = "Mat2i1";
  static inline Type* languageType = nullptr;  // set when "Mat2i1" registers

  // Unchecked: use NewMat2i1.
  Mat2i1(int64_t r, int64_t c);
  Type* WexelType() const override { return languageType; }

  int64_t len = 0;
  std::vector<uint64_t> data;

  int64_t Len() const noexcept { return len; }
  // (word, bit). Raises "Mat2i1: index (%d,%d) out of range [0,%d)×[0,%d)".
  std::pair<int64_t, int> cellBitIndex(int64_t r, int64_t c) const;
  // (word, bit). Raises "Mat2i1: index (%d) out of range [0,%d))".
  std::pair<int64_t, int> indexFlat(int64_t k) const;

  int64_t At(int64_t r, int64_t c) const { return read(cellBitIndex(r, c)); }
  int64_t AtFlat(int64_t k) const { return read(indexFlat(k)); }
  // Sets the bit for any non-zero v, clears it for 0.
  void Put(int64_t r, int64_t c, int64_t v) { write(cellBitIndex(r, c), v); }
  void PutFlat(int64_t k, int64_t v) { write(indexFlat(k), v); }

 private:
  int64_t read(std::pair<int64_t, int> wb) const { return int64_t((data[size_t(wb.first)] >> wb.second) & 1u); }
  void write(std::pair<int64_t, int> wb, int64_t v) {
    uint64_t mask = uint64_t(1) << wb.second;
    uint64_t& w = data[size_t(wb.first)];
    w = v != 0 ? (w | mask) : (w & ~mask);
  }
};

class Mat2i4 final : public Object, public Iterable, public RowCol {
 public:
  static constexpr const char* kHostName = "Mat2i4";
  static inline Type* languageType = nullptr;  // set when "Mat2i4" registers

  // Unchecked: use NewMat2i4.
  Mat2i4(int64_t r, int64_t c);
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }
  Ref<Iterator> GetIter() override;

  int64_t len = 0;
  std::vector<uint64_t> data;

  int64_t Len() const noexcept { return len; }
  // (word, shift). Raises "Mat2i4: index (%d,%d) out of range [0,%d)×[0,%d)".
  std::pair<int64_t, int> cellNibbleIndex(int64_t r, int64_t c) const;
  // (word, shift). Raises "Mat2i4: index (%d) out of range [0,%d))".
  std::pair<int64_t, int> indexFlat(int64_t k) const;

  int64_t At(int64_t r, int64_t c) const { return read(cellNibbleIndex(r, c)); }
  int64_t AtFlat(int64_t k) const { return read(indexFlat(k)); }
  // The value is tested (requireI4) before the index, so a call wrong in
  // both reports the value.
  void Put(int64_t r, int64_t c, int64_t v);
  void PutFlat(int64_t k, int64_t v);

 private:
  int64_t read(std::pair<int64_t, int> ws) const { return int64_t((data[size_t(ws.first)] >> ws.second) & 15u); }
  void write(std::pair<int64_t, int> ws, int64_t v) {
    uint64_t& w = data[size_t(ws.first)];
    w = (w & ~(uint64_t(15) << ws.second)) | (uint64_t(v) << ws.second);
  }
};

// Raises "Mat2i4: value %d out of range 0..15" unless 0 <= v <= 15.
void requireI4(int64_t v);

// All cells 0. Raise "Mat2i1.new: rows and cols must be > 0, got %d×%d" (or
// the Mat2i4 text), and "...: cannot allocate %d×%d cells" for a shape that
// no memory could hold.
Ref<Mat2i1> NewMat2i1(int64_t rows, int64_t cols);
Ref<Mat2i4> NewMat2i4(int64_t rows, int64_t cols);

class Mat2i4Iter final : public Iterator {
 public:
  static constexpr const char* kHostName = "Mat2i4Iter";
  explicit Mat2i4Iter(Ref<Mat2i4> m) : Iterator(classIdOf<Mat2i4Iter>(), kCapIterator), mat(std::move(m)) {}
  bool GetNext() override {
    if (i + 1 >= mat->Len()) return false;
    ++i;
    return true;
  }
  Value Current() override { return Value::integer(mat->AtFlat(i)); }

  Ref<Mat2i4> mat;
  int64_t i = -1;
};

void registerMat2i1Type();
void registerMat2i4Type();

}  // namespace wexel
