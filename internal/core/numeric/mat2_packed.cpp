/*
 * Implements matrices that pack 1-bit and 4-bit cells into 64-bit words, together with their
 * script types. Each access turns a row and column, or a flat position, into a word number and a
 * bit offset, checking the range on the way. The script members are templates written once for
 * both types, and each registration function combines them with its own constructor word.
 */
#include "internal/core/numeric/mat2_packed.h"

#include "internal/core/numeric/mat_types.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

// The word count rounds up: 10×13 is 130 cells, and (130 + 63) / 64 gives 3 words. The product is
// not checked here, so callers go through NewMat2i1, which tests the shape first.
Mat2i1::Mat2i1(int64_t r, int64_t c)
    : Object(classIdOf<Mat2i1>(), kCapTyped), len(r * c), data(size_t((r * c + 63) / 64)) {
  rows = r;
  cols = c;
}

std::pair<int64_t, int> Mat2i1::cellBitIndex(int64_t r, int64_t c) const {
  if (r < 0 || r >= rows || c < 0 || c >= cols) [[unlikely]]
    raisef("Mat2i1: index (%d,%d) out of range [0,%d)×[0,%d)", r, c, rows, cols);
  // Row-major position split into word and bit: in a matrix 13 columns wide, (5, 5) is cell 70,
  // which is word 1, bit 6.
  int64_t k = r * cols + c;
  return {k / 64, int(k % 64)};
}

std::pair<int64_t, int> Mat2i1::indexFlat(int64_t k) const {
  if (k < 0 || k >= len) [[unlikely]]
    raisef("Mat2i1: index (%d) out of range [0,%d))", k, len);
  return {k / 64, int(k % 64)};
}

// Sixteen cells fit in a word, so 3×7 = 21 cells take (21 + 15) / 16 = 2 words. Unlike Mat2i1,
// this type also declares itself iterable.
Mat2i4::Mat2i4(int64_t r, int64_t c)
    : Object(classIdOf<Mat2i4>(), kCapTyped | kCapIterable), len(r * c), data(size_t((r * c + 15) / 16)) {
  rows = r;
  cols = c;
}

std::pair<int64_t, int> Mat2i4::cellNibbleIndex(int64_t r, int64_t c) const {
  // Row and column are tested apart because the flat test alone would accept (0, 7) in a 3×7
  // matrix and land on (1, 0).
  if (r < 0 || r >= rows || c < 0 || c >= cols) [[unlikely]]
    raisef("Mat2i4: index (%d,%d) out of range [0,%d)×[0,%d)", r, c, rows, cols);
  return indexFlat(r * cols + c);
}

std::pair<int64_t, int> Mat2i4::indexFlat(int64_t k) const {
  if (k < 0 || k >= len) [[unlikely]]
    raisef("Mat2i4: index (%d) out of range [0,%d))", k, len);
  // The second number is a bit shift, not a nibble number: cell 20 is word 1, nibble 4, shift 16.
  return {k / 16, int(k % 16) * 4};
}

void requireI4(int64_t v) {
  // The cast turns a negative into a huge unsigned number, so one comparison refuses both ends of
  // the range.
  if (uint64_t(v) > 15) [[unlikely]]
    raisef("Mat2i4: value %d out of range 0..15", v);
}

void Mat2i4::Put(int64_t r, int64_t c, int64_t v) {
  // The value is tested before the position, so when both are bad the value fault is the one
  // raised. Nothing is written in either case.
  requireI4(v);
  write(cellNibbleIndex(r, c), v);
}

void Mat2i4::PutFlat(int64_t k, int64_t v) {
  requireI4(v);
  write(indexFlat(k), v);
}

// The iterator is given a counted reference to the matrix.
Ref<Iterator> Mat2i4::GetIter() { return makeRef<Mat2i4Iter>(Ref<Mat2i4>(this)); }

Ref<Mat2i1> NewMat2i1(int64_t rows, int64_t cols) {
  // The last argument is the cell size in bits, so the memory limit applies to the packed size
  // rather than to one byte per cell.
  checkMat2Shape("Mat2i1.new", rows, cols, 1);
  return makeRef<Mat2i1>(rows, cols);
}

Ref<Mat2i4> NewMat2i4(int64_t rows, int64_t cols) {
  checkMat2Shape("Mat2i4.new", rows, cols, 4);
  return makeRef<Mat2i4>(rows, cols);
}

namespace {

// The members of both packed types: M is Mat2i1 or Mat2i4.
template <class M>
M* packedOf(const Value& v) {
  return receiverAs<M>(TypeObjPair{v, nullptr});
}

template <class M>
Value getRows(const Value& o) {
  return Value::integer(packedOf<M>(o)->rows);
}
template <class M>
Value getCols(const Value& o) {
  return Value::integer(packedOf<M>(o)->cols);
}
template <class M>
Value getLen(const Value& o) {
  return Value::integer(packedOf<M>(o)->Len());
}
template <class M>
Value getByOrdinal(const Value& o, const Value& k) {
  // The receiver is resolved before the index is converted, and AtFlat does the range check.
  M* m = packedOf<M>(o);
  return Value::integer(m->AtFlat(checkInt(k)));
}
// The item type's Int check has run: v is an Int. Mat2i4's PutFlat tests
// the value before the index.
template <class M>
void setByOrdinal(const Value& o, const Value& k, const Value& v) {
  M* m = packedOf<M>(o);
  int64_t idx = checkInt(k);
  m->PutFlat(idx, checkInt(v));
}
template <class M>
Value getByTwo(const Value& o, const std::vector<Value>& idx) {
  M* m = packedOf<M>(o);
  // The index list comes from the script with any length, so its size is tested before the
  // elements are read.
  if (idx.size() != 2) raisef("%s @[]: need 2 indexes, got %d", M::kHostName, int64_t(idx.size()));
  int64_t r = checkInt(idx[0]);
  int64_t c = checkInt(idx[1]);
  return Value::integer(m->At(r, c));
}
template <class M>
void setByTwo(const Value& o, const Value& v, const std::vector<Value>& idx) {
  M* m = packedOf<M>(o);
  if (idx.size() != 2) raisef("%s ![]: need 2 indexes, got %d", M::kHostName, int64_t(idx.size()));
  // Both indexes are converted before the value, so a non-integer index is reported ahead of a
  // non-integer value.
  int64_t r = checkInt(idx[0]);
  int64_t c = checkInt(idx[1]);
  m->Put(r, c, checkInt(v));
}

template <class M>
void nativeGetRowIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<M>(p)->GetRowIter()));
}
template <class M>
void nativeGetColIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<M>(p)->GetColIter()));
}
template <class M>
void nativeWrap(RunFrame* f, const TypeObjPair& p) {
  M* m = receiverAs<M>(p);
  // Passes the shape on; wrapMat2dOnFrame pops the two indexes and pushes the wrapped ones.
  wrapMat2dOnFrame(f, m->rows, m->cols);
}

// ( rows cols -- matrix )
void nativeNewI1(RunFrame* f, const TypeObjPair&) {
  // cols was pushed last, so it is popped first.
  int64_t cols = popInt(f->ds());
  int64_t rows = popInt(f->ds());
  f->ds().Push(Value::object(NewMat2i1(rows, cols)));
}
void nativeNewI4(RunFrame* f, const TypeObjPair&) {
  int64_t cols = popInt(f->ds());
  int64_t rows = popInt(f->ds());
  f->ds().Push(Value::object(NewMat2i4(rows, cols)));
}

// One table per matrix type, shared by both registrations so that the two offer the same three
// methods in the same order.
template <class M>
constexpr NativeMember kPackedMethods[] = {
    {"getRowIter", nativeGetRowIter<M>},
    {"getColIter", nativeGetColIter<M>},
    {"wrap", nativeWrap<M>},
};

// Builds the type with its properties and item access but does not catalogue it, so that each
// caller can add its methods in its own order first.
template <class M>
Type* newPackedType() {
  Type* t = NewRegisteringType(M::kHostName, nullZero, MakePointerTypeCheckCoerce<M>(M::kHostName));
  M::languageType = t;
  t->registerProperty("rows", "Int", getRows<M>);
  t->registerProperty("cols", "Int", getCols<M>);
  t->registerProperty("len", "Int", getLen<M>);
  t->registerItemsData("Int", getByOrdinal<M>, setByOrdinal<M>, nullptr, nullptr, nullptr, getByTwo<M>, setByTwo<M>,
                       2);
  return t;
}

// Final step of both registrations, called once all members are in place; it also puts the type
// under the common matrix parent.
void catalog(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  t->SetParent(gProtoMatType);
}

}  // namespace

// Member order differs between the two (visible to scripts): Mat2i1 lists
// `new` last, Mat2i4 before the iterators.
void registerMat2i1Type() {
  Type* t = newPackedType<Mat2i1>();
  t->registerNativeMethods(kPackedMethods<Mat2i1>);
  t->registerNativeClassMethod("new", nativeNewI1);
  catalog(t);
}

void registerMat2i4Type() {
  Type* t = newPackedType<Mat2i4>();
  t->registerNativeClassMethod("new", nativeNewI4);
  t->registerNativeMethods(kPackedMethods<Mat2i4>);
  catalog(t);
}

}  // namespace wexel
