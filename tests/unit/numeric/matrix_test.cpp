// Dense and packed matrices, their language types, float vectors, the
// vec::/mat:: handlers, the linear solves and least-squares models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/numeric/least_squares.h"
#include "internal/core/numeric/linalg.h"
#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/mat2_packed.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/numeric/mat_words.h"
#include "internal/core/numeric/vec.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;
using test::faultOf;

// Adds matrix helpers to the native call fixture. Matrices are created through the class method
// new, as a script would do it, and their items and properties are reached through the metadata of
// the value's own type, so one test body can serve the different cell types.
class MatrixTest : public test::NativeCallTest {
 protected:
  Value newMat(const char* type, int64_t rows, int64_t cols) {
    // Rows are pushed first and columns last, the order in which new expects its operands.
    ds().Push(I(rows));
    ds().Push(I(cols));
    return callClass(type, "new");
  }
  static ItemsMetadata* items(const Value& m) { return typeOfValue(m)->GetItemsMetadata(); }
  static std::string text(const Value& v) { return formatNaturalString(v); }
  Value prop(const Value& m, const char* name) { return typeOfValue(m)->PropertyByName(name)->GetValue(m); }
};

// The cells are given row by row and replace the storage that NewMat2f made, so their count should
// be rows times cols. An empty list leaves the matrix without storage and is used just where a
// shape, index or operand check fails before a cell is read.
Ref<Mat2f> mat(int64_t rows, int64_t cols, std::vector<double> cells) {
  Ref<Mat2f> m = NewMat2f(rows, cols);
  m->data = std::move(cells);
  return m;
}

// The list must not be empty, since NewVecNf refuses length 0.
Ref<VecNf> vec(std::vector<double> xs) {
  Ref<VecNf> v = NewVecNf(int64_t(xs.size()));
  v->data = std::move(xs);
  return v;
}

// ---------------------------------------------------------------- the eleven types

TEST_F(MatrixTest, ElevenTypesShapeZeroCellAndConversions) {
  // Integers too wide for a cell keep their low bits: 300 - 256 = 44 for u8, 200 - 256 = -56 for
  // i8 and 70000 - 65536 = 4464 for i16. With f32 cells, 0.1 comes back as the nearest float
  // widened to double, and 1e39 lies beyond the float range and becomes infinity.
  struct Case {
    const char* type;
    const char* zero;
    Value stored;
    const char* readBack;
  } cases[] = {
      {"Mat2u8", "0", I(300), "44"},
      {"Mat2u8", "0", I(-1), "255"},
      {"Mat2u16", "0", I(-1), "65535"},
      {"Mat2u32", "0", I(int64_t(1) << 32 | 5), "5"},
      {"Mat2u", "0u", I(-1), "18446744073709551615u"},
      {"Mat2i8", "0", I(200), "-56"},
      {"Mat2i16", "0", I(70000), "4464"},
      {"Mat2i32", "0", U(0xFFFFFFFFu), "-1"},
      {"Mat2i", "0", U(~uint64_t(0)), "-1"},
      {"Mat2f32", "0.0", F(0.1), "0.10000000149011612"},
      {"Mat2f32", "0.0", F(1e39), "+Inf"},
      {"Mat2f", "0.0", I(3), "3.0"},
      {"Mat", "null", S("x"), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Value m = newMat(c.type, 2, 3);
    EXPECT_EQ(typeOfValue(m)->name, c.type);
    EXPECT_EQ(typeOfValue(m)->GetParent(), gProtoMatType);
    // The three numbers are joined as text: 2 rows, 3 columns and 6 cells give "236".
    EXPECT_EQ(text(prop(m, "rows")) + text(prop(m, "cols")) + text(prop(m, "len")), "236");
    // Ordinal 5 and the index pair (1,2) are the same cell, as 1 * 3 + 2 = 5. It is read before
    // the store for the zero value and afterwards through both paths.
    EXPECT_EQ(text(items(m)->GetByOrdinal(m, I(5))), c.zero);
    items(m)->SetByMultiIndex(m, c.stored, {I(1), I(2)});
    EXPECT_EQ(text(items(m)->GetByOrdinal(m, I(5))), c.readBack);
    EXPECT_EQ(text(items(m)->GetByMultiIndex(m, {I(1), I(2)})), c.readBack);
  }
}

TEST_F(MatrixTest, ItemFailures) {
  Value m = newMat("Mat2i", 2, 3);
  ItemsMetadata* im = items(m);
  // Each lambda runs only inside the loop below, so the matrices made within a case are created
  // under faultOf. A size of 2^32 by 2^32 has 2^64 cells, more than an int64_t can count; 2^50 by
  // 1 can be counted but still not allocated. Both give the same kind of message.
  struct Case {
    std::function<void()> call;
    const char* want;
  } cases[] = {
      {[&] { im->GetByOrdinal(m, I(6)); }, "index 6 out of range for length 6"},
      {[&] { im->GetByOrdinal(m, F(1.0)); }, "type mismatch: expected Int, got Float"},
      {[&] { im->GetByMultiIndex(m, {I(2), I(0)}); }, "Mat2: index (2,0) out of range [0,2)×[0,3)"},
      {[&] { im->GetByMultiIndex(m, {I(0), I(3)}); }, "Mat2: index (0,3) out of range [0,2)×[0,3)"},
      {[&] { im->GetByMultiIndex(m, {I(-1), I(0)}); }, "Mat2: index (-1,0) out of range [0,2)×[0,3)"},
      {[&] { im->getByMultiIndex(m, {I(0)}); }, "Mat2i @[]: need 2 indexes, got 1"},
      {[&] { im->setByMultiIndex(m, I(1), {I(0), I(0), I(0)}); }, "Mat2i ![]: need 2 indexes, got 3"},
      {[&] { im->SetByOrdinal(m, I(0), F(1.5)); }, "Int.checkCoerceType: value Float is not integral"},
      {[&] { newMat("Mat2u8", 0, 4); }, "Mat2: rows and cols must be > 0, got 0×4"},
      {[&] { newMat("Mat2u8", -2, 4); }, "Mat2: rows and cols must be > 0, got -2×4"},
      {[&] { newMat("Mat2f", int64_t(1) << 32, int64_t(1) << 32); },
       "Mat2: cannot allocate 4294967296×4294967296 cells"},
      {[&] { newMat("Mat2u8", int64_t(1) << 50, 1); }, "Mat2: cannot allocate 1125899906842624×1 cells"},
      {[&] { type("Mat2f32")->CheckCoerceType(newMat("Mat2f", 1, 1)); },
       "Mat2f32.checkCoerceType: expected Mat2f32 or nil, got *Mat2f"},
      {[&] { mat2uFromCell(F(1.0)); }, "Mat2u: expected Int or Uint, got Float"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultOf(c.call), c.want);
  // A failed store leaves the cell alone.
  EXPECT_EQ(im->GetByOrdinal(m, I(0)).asInt(), 0);
}

TEST_F(MatrixTest, ProtoMatAndCatalogOrder) {
  // The parent type's zero value is the Int 0, not null and not a matrix.
  EXPECT_EQ(type("ProtoMat")->Zero().asInt(), 0);
  EXPECT_TRUE(type("ProtoMat")->Zero().isInt());
  EXPECT_EQ(faultOf([&] { type("ProtoMat")->CheckCoerceType(S("x")); }),
            "type mismatch: expected ProtoMat, got String");
  Value m = newMat("Mat2i4", 1, 1);
  // A matrix of a derived type passes the parent's check as the same object, with no conversion.
  EXPECT_EQ(type("ProtoMat")->CheckCoerceType(m).asObject(), m.asObject());
  const char* order[] = {"ProtoMat", "Mat2u8", "Mat2u16", "Mat2u32", "Mat2u", "Mat2i8", "Mat2i16",
                         "Mat2i32",  "Mat2i",  "Mat2f32", "Mat2f",   "Mat"};
  // The indexes must be consecutive and not merely rising: entry i has to sit exactly i places
  // after ProtoMat.
  for (size_t i = 1; i < std::size(order); ++i)
    EXPECT_EQ(type(order[i])->typeIdx, type(order[0])->typeIdx + int64_t(i)) << order[i];
  // Together with the checks below, this fixes the run Mat, Mat2c, Mat2i1, Mat2i4 without gaps.
  EXPECT_LT(type("Mat")->typeIdx, type("Mat2i1")->typeIdx);
  EXPECT_EQ(type("Mat2i1")->typeIdx + 1, type("Mat2i4")->typeIdx);
  // Drawing's colour matrix sits between the generic and the packed ones.
  EXPECT_EQ(type("Mat")->typeIdx + 1, type("Mat2c")->typeIdx);
  EXPECT_EQ(type("Mat2c")->typeIdx + 1, type("Mat2i1")->typeIdx);
  EXPECT_EQ(type("Mat2c")->GetParent(), type("ProtoMat"));
}

TEST_F(MatrixTest, IterationRowMajorAndEnd) {
  Value v = newMat("Mat2i", 2, 3);
  Mat2<int64_t>* m = v.objectAs<Mat2<int64_t>>();
  // Each cell holds ten times its flat position, so the text collected below shows the order of
  // the visits.
  for (int64_t k = 0; k < 6; ++k) m->data[size_t(k)] = k * 10;
  Ref<Iterator> it = m->GetIter();
  // A new iterator stands before the first cell, at index -1, so Current faults until GetNext has
  // been called.
  EXPECT_EQ(faultOf([&] { it->Current(); }), "index -1 out of range for length 6");
  std::string seen;
  while (it->GetNext()) seen += text(it->Current()) + " ";
  EXPECT_EQ(seen, "0 10 20 30 40 50 ");
  EXPECT_FALSE(it->GetNext());
  // Running off the end does not move past the last cell: Current still gives 50 after GetNext has
  // returned false.
  EXPECT_EQ(it->Current().asInt(), 50);
  EXPECT_EQ(m->index(1, 2), 5);
  EXPECT_EQ(faultOf([&] { m->AtFlat(6); }), "index 6 out of range for length 6");
}

TEST_F(MatrixTest, WrapAndRanges) {
  // Wrapping rounds towards minus infinity, so a result is not negative. On 3 rows and 4 columns,
  // row -4 becomes -4 + 6 = 2 and column -9 becomes -9 + 12 = 3, where the C++ remainder would
  // give -1 for both.
  struct Case {
    int64_t r, c, wantR, wantC;
  } cases[] = {{-1, 5, 2, 1}, {3, 4, 0, 0}, {-4, -9, 2, 3}, {7, -8, 1, 0}};
  Value m = newMat("Mat2u8", 3, 4);
  for (const Case& c : cases) {
    ds().Push(I(c.r));
    ds().Push(I(c.c));
    call(m, "wrap");
    // The column was pushed last and its wrapped value is on top again, so it is popped before the
    // row.
    EXPECT_EQ(ds().Pop().asInt(), c.wantC);
    EXPECT_EQ(ds().Pop().asInt(), c.wantR);
  }
  ds().Push(I(1));
  ds().Push(F(1.0));
  EXPECT_EQ(faultOf([&] { call(m, "wrap"); }), "type mismatch: expected Int, got Float");
  // Removes what the refused call may have left, so the next pop gets the range.
  ds().Clear();
  call(m, "getColIter");
  Value rv = ds().Pop();
  Range* r = rv.objectAs<Range>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->beg, 0);
  // The end is the last column index, 3 of 4 columns, and not one past it.
  EXPECT_EQ(r->end, 3);
  ds().Push(I(1));
  ds().Push(I(1));
  // No matrix can have 0 rows, so the shared helper is called directly to reach the division by
  // zero. Two operands are still needed on the stack.
  EXPECT_EQ(faultOf([&] { wrapMat2dOnFrame(&frame, 0, 1); }), "divide by zero");
}

// ---------------------------------------------------------------- packed matrices

TEST_F(MatrixTest, PackedBitLayout) {
  // One bit per cell in 64-bit words: cells 0 to 63 fill the first word, and cell 64 becomes bit 0
  // of the second.
  Ref<Mat2i1> b = NewMat2i1(5, 13);  // 65 cells: two words
  EXPECT_EQ(b->data.size(), 2u);
  b->PutFlat(64, 1);
  EXPECT_EQ(b->data[0], 0u);
  EXPECT_EQ(b->data[1], 1u);
  // A cell can hold only one bit, so -1 reads back as 1.
  b->Put(0, 0, -1);
  b->Put(0, 1, 7);
  // Writing 0 over the earlier 7 must clear the bit again and leave its neighbour at (0,0) set;
  // data[0] is then exactly 1.
  b->Put(0, 1, 0);
  EXPECT_EQ(b->At(0, 0), 1);
  EXPECT_EQ(b->At(0, 1), 0);
  EXPECT_EQ(b->data[0], 1u);

  // Sixteen cells of 4 bits fill one 64-bit word. Cell (3,3) has flat index 15 and so takes bits
  // 60 to 63.
  Ref<Mat2i4> q = NewMat2i4(4, 4);  // one word
  EXPECT_EQ(q->data.size(), 1u);
  q->Put(3, 3, 15);
  // Writing the neighbouring cell 14 must not disturb the four bits just stored above it.
  q->Put(3, 2, 0);
  EXPECT_EQ(q->data[0], uint64_t(15) << 60);
  EXPECT_EQ(q->At(3, 3), 15);
}

TEST_F(MatrixTest, PackedFailures) {
  Value b = newMat("Mat2i1", 2, 3);
  Value q = newMat("Mat2i4", 2, 3);
  // Unlike the byte matrices, where 300 is cut down to 44, a 4-bit cell refuses values outside 0
  // to 15. The size 2^62 by 4 comes to 2^64 cells and is refused before any storage is made.
  struct Case {
    std::function<void()> call;
    const char* want;
  } cases[] = {
      {[&] { items(b)->GetByOrdinal(b, I(6)); }, "Mat2i1: index (6) out of range [0,6))"},
      {[&] { items(b)->GetByMultiIndex(b, {I(2), I(0)}); }, "Mat2i1: index (2,0) out of range [0,2)×[0,3)"},
      {[&] { items(q)->GetByMultiIndex(q, {I(0), I(3)}); }, "Mat2i4: index (0,3) out of range [0,2)×[0,3)"},
      {[&] { items(q)->SetByOrdinal(q, I(0), I(16)); }, "Mat2i4: value 16 out of range 0..15"},
      // The value is reported before a bad index.
      {[&] { items(q)->SetByOrdinal(q, I(99), I(-1)); }, "Mat2i4: value -1 out of range 0..15"},
      {[&] { items(q)->SetByMultiIndex(q, I(-1), {I(9), I(9)}); }, "Mat2i4: value -1 out of range 0..15"},
      {[&] { items(q)->SetByOrdinal(q, I(0), F(1.0)); }, "Int.checkCoerceType: value Float is not integral"},
      {[&] { items(b)->getByMultiIndex(b, {I(0)}); }, "Mat2i1 @[]: need 2 indexes, got 1"},
      {[&] { items(q)->setByMultiIndex(q, I(0), {I(0)}); }, "Mat2i4 ![]: need 2 indexes, got 1"},
      {[&] { newMat("Mat2i1", 0, 5); }, "Mat2i1.new: rows and cols must be > 0, got 0×5"},
      {[&] { newMat("Mat2i4", 3, -1); }, "Mat2i4.new: rows and cols must be > 0, got 3×-1"},
      {[&] { newMat("Mat2i4", int64_t(1) << 62, 4); }, "Mat2i4.new: cannot allocate 4611686018427387904×4 cells"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultOf(c.call), c.want);

  // A Uint operand is accepted as well, and the cell reads back as an Int.
  items(q)->SetByOrdinal(q, I(1), U(3));
  EXPECT_EQ(items(q)->GetByOrdinal(q, I(1)).asInt(), 3);
  EXPECT_EQ(typeOfValue(b)->GetParent(), gProtoMatType);
  EXPECT_EQ(b.asObject()->asIterable(), nullptr);  // Mat2i1 is not iterable
}

TEST_F(MatrixTest, PackedNibbleIteration) {
  Ref<Mat2i4> q = NewMat2i4(2, 2);
  // Filling by flat index and reading through the iterator shows that both follow the same order
  // across the row boundary.
  for (int64_t k = 0; k < 4; ++k) q->PutFlat(k, k + 1);
  Ref<Iterator> it = q->GetIter();
  std::string seen;
  while (it->GetNext()) seen += text(it->Current()) + " ";
  EXPECT_EQ(seen, "1 2 3 4 ");
  EXPECT_FALSE(it->GetNext());
}

// ---------------------------------------------------------------- vectors

TEST_F(MatrixTest, VectorWords) {
  // The norm of (3,4) is the root of 25. Squaring 1e200 exceeds the double range, so that norm is
  // infinite and not a fault. The dot product is 1 * 3 + 2 * 4 = 11.
  struct Case {
    std::vector<Value> operands;
    void (*run)(Stack<Value>&, Task*);
    const char* want;  // natural text of the result, or the fault
  } cases[] = {
      {{Value::object(vec({3, 4}))}, runVecNorm, "5.0"},
      {{Value::object(vec({1e200, 1e200}))}, runVecNorm, "+Inf"},
      {{Value::object(vec({1, 2})), Value::object(vec({3, 4}))}, runVecDot, "11.0"},
      {{Value::object(vec({1, 2})), Value::object(vec({1, 2, 3}))}, runVecAdd, "vec::+: length mismatch 2 vs 3"},
      {{Value::object(vec({1, 2})), Value::object(mat(1, 1, {1}))}, runVecSub,
       "vec::-: want *VecNf, got *Mat2f"},
      {{Value::null()}, runVecCopy, "vec::copy: want *VecNf, got <nil>"},
  };
  for (const Case& c : cases) {
    // A case that faulted may have left its operands behind, so each case starts on an empty
    // stack.
    ds().Clear();
    for (const Value& v : c.operands) ds().Push(v);
    std::string f = faultOf([&] { c.run(ds(), nullptr); });
    // Only a run without a fault has a result to pop; otherwise the fault text itself is compared.
    EXPECT_EQ(f == "<no fault>" ? text(ds().Pop()) : f, c.want);
  }

  Ref<VecNf> a = vec({5, 7}), b = vec({1, 2});
  ds().Clear();
  ds().Push(Value::object(a));
  ds().Push(Value::object(b));
  runVecSub(ds(), nullptr);
  Value dv = ds().Pop();
  // The top operand is subtracted from the one below it: 5 - 1 and 7 - 2.
  EXPECT_EQ(dv.objectAs<VecNf>()->data, (std::vector<double>{4, 5}));
  EXPECT_EQ(a->data, (std::vector<double>{5, 7}));  // operands unchanged

  ds().Push(Value::object(a));
  ds().Push(I(2));
  // The factor must be a Float; an Int is refused and not converted.
  EXPECT_EQ(faultOf([&] { runVecScale(ds()); }), "vec::scale: want Float, got Int");
  // The refused call leaves both operands in place, so dropping the Int alone lets the Float take
  // its place above the same vector.
  ds().Pop();
  ds().Push(F(2.0));
  runVecScale(ds());
  Value sv = ds().Pop();
  EXPECT_EQ(sv.objectAs<VecNf>()->data, (std::vector<double>{10, 14}));

  EXPECT_EQ(faultOf([] { NewVecNf(0); }), "VecNf.new: length must be > 0, got 0");
  EXPECT_EQ(faultOf([] { NewVecNf(-3); }), "VecNf.new: length must be > 0, got -3");
  EXPECT_EQ(faultOf([] { NewVecNf(int64_t(1) << 60); }), "VecNf.new: cannot allocate 1152921504606846976 elements");
  EXPECT_EQ(faultOf([] { vec({1})->At(1); }), "VecNf: index 1 out of range [0,1)");
}

// ---------------------------------------------------------------- matrix words

TEST_F(MatrixTest, MatrixWordFailures) {
  // Shape and index checks come before any cell is read, which is why most matrices here need no
  // cells. The singular case does need them: 1 * 4 - 2 * 2 = 0.
  struct Case {
    std::vector<Value> operands;
    void (*run)(Stack<Value>&, Task*);
    const char* want;
  } cases[] = {
      {{Value::object(mat(2, 3, {})), Value::object(mat(2, 3, {}))}, runMatMul, "mat::*: inner dims 3 vs 2"},
      {{Value::object(mat(2, 3, {})), Value::object(mat(3, 2, {}))}, runMatAdd, "mat::+: shape mismatch 2×3 vs 3×2"},
      {{Value::object(mat(2, 3, {})), Value::object(vec({1, 2}))}, runMatMatvec,
       "mat::matvec: vec len 2 != mat cols 3"},
      {{Value::object(mat(2, 2, {})), Value::object(vec({1, 2, 3}))}, runMatSolve,
       "mat::solve: rhs len 3 != mat rows 2"},
      {{Value::object(mat(2, 2, {1, 2, 2, 4})), Value::object(vec({1, 1}))}, runMatSolve,
       "mat::solve: matrix singular or near-singular with condition number +Inf"},
      {{Value::object(mat(2, 2, {})), I(2)}, runMatRow, "mat::row: row 2 out of range [0,2)"},
      {{Value::object(mat(2, 2, {})), I(-1)}, runMatCol, "mat::col: col -1 out of range [0,2)"},
      {{Value::object(mat(2, 2, {})), U(0)}, runMatRow, "mat::row: want Int, got Uint"},
  };
  for (const Case& c : cases) {
    ds().Clear();
    for (const Value& v : c.operands) ds().Push(v);
    EXPECT_EQ(faultOf([&] { c.run(ds(), nullptr); }), c.want);
  }
  ds().Clear();
  // These words work on Mat2f alone, and a matrix of 32-bit floats is refused instead of being
  // widened.
  ds().Push(newMat("Mat2f32", 1, 1));
  EXPECT_EQ(faultOf([&] { runMatTranspose(ds(), nullptr); }), "mat::transpose: want *Mat2f, got *Mat2f32");
  ds().Clear();
  ds().Push(I(0));
  EXPECT_EQ(faultOf([&] { runMatIdentity(ds()); }), "mat::identity: n must be > 0, got 0");
  ds().Clear();
  ds().Push(Value::object(mat(1, 1, {1})));
  ds().Push(I(2));
  EXPECT_EQ(faultOf([&] { runMatScale(ds()); }), "mat::scale: want Float, got Int");
}

TEST_F(MatrixTest, MatrixWordResults) {
  Ref<Mat2f> a = mat(2, 3, {1, 2, 3, 4, 5, 6});
  // Runs one word on an empty stack and returns its result. A null y means a word with one
  // operand. The result is returned as a Value, which has to be kept for as long as a pointer
  // taken from it is used.
  auto run1 = [&](void (*fn)(Stack<Value>&, Task*), Value x, Value y = Value()) {
    ds().Clear();
    ds().Push(x);
    if (!y.isNull()) ds().Push(y);
    fn(ds(), nullptr);
    return ds().Pop();
  };
  Value tv = run1(runMatTranspose, Value::object(a));
  Mat2f* t = tv.objectAs<Mat2f>();
  EXPECT_EQ(t->rows, 3);
  // The columns of a, (1,4), (2,5) and (3,6), become the rows.
  EXPECT_EQ(t->data, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  Value pv = run1(runMatMul, Value::object(a), Value::object(mat(3, 4, std::vector<double>(12, 1.0))));
  Mat2f* p = pv.objectAs<Mat2f>();
  // Rows and columns are checked in one number: 2 * 10 + 4 = 24.
  EXPECT_EQ(p->rows * 10 + p->cols, 24);
  // The right operand is all ones, so each product cell is a row sum of a: 1 + 2 + 3 = 6 in the
  // first row and 4 + 5 + 6 = 15 in the second. Position 7 is cell (1,3), the last one.
  EXPECT_EQ(p->data[0], 6.0);
  EXPECT_EQ(p->data[7], 15.0);
  Value wv = run1(runMatMatvec, Value::object(a), Value::object(vec({1, 0, -1})));
  VecNf* w = wv.objectAs<VecNf>();
  // The vector (1,0,-1) takes the third column from the first: 1 - 3 and 4 - 6 are both -2.
  EXPECT_EQ(w->data, (std::vector<double>{-2, -2}));
  // Rows and columns count from 0. The returned Value is a temporary, but it lives until the
  // comparison has finished, so reading its data here is sound.
  EXPECT_EQ(run1(runMatCol, Value::object(a), I(1)).objectAs<VecNf>()->data, (std::vector<double>{2, 5}));
  EXPECT_EQ(run1(runMatRow, Value::object(a), I(1)).objectAs<VecNf>()->data, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(run1(runMatSub, Value::object(a), Value::object(a)).objectAs<Mat2f>()->data, std::vector<double>(6, 0.0));
  ds().Clear();
  ds().Push(I(3));
  runMatIdentity(ds());
  Value iv = ds().Pop();
  EXPECT_EQ(iv.objectAs<Mat2f>()->data, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(a->data, (std::vector<double>{1, 2, 3, 4, 5, 6}));  // operands unchanged
  EXPECT_EQ(typeOfValue(Value::object(NewMat2f(1, 1)))->name, "Mat2f");
}

TEST(DenseSolve, SquareTallWideAndSingular) {
  // Cells are listed by row. In the tall case the normal equations are 2x + y = 1 and x + 2y = 1,
  // which give 1/3 twice. In the first wide case x + y = 2 has many solutions, and (1,1) is the
  // shortest; in the last one the free third unknown becomes 0.
  struct Case {
    int64_t m, n;
    std::vector<double> a, b, want;
  } cases[] = {
      {2, 2, {2, 0, 0, 4}, {2, 8}, {1, 2}},
      {3, 2, {1, 0, 0, 1, 1, 1}, {1, 1, 0}, {1.0 / 3, 1.0 / 3}},  // least squares
      {1, 2, {1, 1}, {2}, {1, 1}},                                 // least norm
      {2, 3, {1, 0, 0, 0, 1, 0}, {4, 5}, {4, 5, 0}},
  };
  for (const Case& c : cases) {
    // The right side has one entry per row and the solution one per column, so x is sized by n and
    // not by m.
    std::vector<double> a = c.a, b = c.b, x(size_t(c.n));
    ASSERT_TRUE(denseSolve(a.data(), c.m, c.n, b.data(), x.data()).ok());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.want[i], 1e-12) << c.m << "x" << c.n << " " << i;
    EXPECT_EQ(a, c.a);  // the facility solves on copies
  }
  // Only the start of each message is compared, as later digits of a condition number depend on
  // rounding. In the fourth case the last cell is the double just above 4, so the determinant is
  // about 8.9e-16 instead of 0: the condition number is finite but still too large to accept.
  struct Bad {
    int64_t m, n;
    std::vector<double> a;
    const char* want;
  } bad[] = {
      {2, 2, {1, 2, 2, 4}, "matrix singular or near-singular with condition number +Inf"},
      // Collinear columns: Householder leaves a rounding residue, not a zero.
      {3, 2, {1, 1, 1, 1, 1, 1}, "matrix singular or near-singular with condition number 2."},
      {1, 2, {0, 0}, "matrix singular or near-singular with condition number +Inf"},
      {2, 2, {1, 2, 2, 4.000000000000001}, "matrix singular or near-singular with condition number 4.0532e+16"},
      {2, 2, {std::nan(""), 0, 0, 1}, "matrix singular or near-singular with condition number NaN"},
  };
  for (const Bad& c : bad) {
    // The right side is all ones, since these refusals depend on the matrix alone.
    std::vector<double> b(size_t(c.m), 1.0), x(size_t(c.n));
    Status st = denseSolve(c.a.data(), c.m, c.n, b.data(), x.data());
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.want));
  }
}

// ---------------------------------------------------------------- least squares

TEST(LeastSquares, FitsAndDerivedValues) {
  // The columns of X are a constant 1 and x = 0, 1, 2, so the points lie exactly on y = 1 + 2x.
  // The mean of y is 3, which makes sst 4 + 0 + 4 = 8, and 3 rows less 2 coefficients leave 1
  // degree of freedom.
  Ref<OLSModel> line = FitOLS(vec({1, 3, 5}).get(), mat(3, 2, {1, 0, 1, 1, 1, 2}).get()).value();
  EXPECT_NEAR(line->beta->data[0], 1, 1e-12);
  EXPECT_NEAR(line->beta->data[1], 2, 1e-12);
  EXPECT_NEAR(line->yHat->data[2], 5, 1e-12);
  EXPECT_NEAR(line->sse, 0, 1e-20);
  EXPECT_DOUBLE_EQ(line->sst, 8);
  EXPECT_NEAR(line->R2(), 1, 1e-12);
  EXPECT_EQ(line->DF(), 1);

  // With a constant column alone the fit is the mean, 2. The errors -1, 0 and 1 give an sse of 2,
  // and over 2 degrees of freedom the RMSE is 1.
  Ref<OLSModel> mean = FitOLS(vec({1, 2, 3}).get(), mat(3, 1, {1, 1, 1}).get()).value();
  EXPECT_NEAR(mean->beta->data[0], 2, 1e-12);
  EXPECT_NEAR(mean->sse, 2, 1e-12);
  EXPECT_NEAR(mean->RMSE(), 1, 1e-12);
  EXPECT_EQ(mean->R2(), 0.0);  // a residue just below zero is reported as 0

  // Two rows and two coefficients leave no degrees of freedom, so the RMSE is NaN and not 0.
  Ref<OLSModel> exact = FitOLS(vec({1, 2}).get(), mat(2, 2, {1, 0, 1, 1}).get()).value();
  EXPECT_EQ(exact->DF(), 0);
  EXPECT_TRUE(std::isnan(exact->RMSE()));
  // A constant y has no variation to explain: sst is 0, and R2 answers 0 instead of dividing by
  // it.
  Ref<OLSModel> flat = FitOLS(vec({4, 4, 4}).get(), mat(3, 1, {1, 1, 1}).get()).value();
  EXPECT_EQ(flat->sst, 0.0);
  EXPECT_EQ(flat->R2(), 0.0);

  // The R² rule on crafted error sums.
  auto r2 = [](double sse, double sst) { return OLSModel(vec({0}), vec({0}), sse, sst, 3, 1).R2(); };
  // Here 1 - sse / sst is about -1e-13, small enough to count as rounding. The next line shows
  // that -1e-11 is kept as a real negative value, and NaN passes through as well.
  EXPECT_EQ(r2(1 + 1e-13, 1), 0.0);
  EXPECT_NEAR(r2(1 + 1e-11, 1), -1e-11, 1e-15);
  EXPECT_TRUE(std::isnan(r2(std::nan(""), 1)));

  // Predictions use the model's own beta, which scripts may change.
  line->beta->data[1] = 3;
  // The changed slope takes effect at once, with no new fit: 1 * 1 + 1 * 3 = 4.
  EXPECT_EQ(line->Predict(*mat(1, 2, {1, 1})).value()->data[0], 1 + 3);
  EXPECT_EQ(line->Predict(*mat(1, 3, {1, 1, 1})).error().message(), "OLS.predict: X cols 3 != p 2");
}

TEST(LeastSquares, FitFailures) {
  // The second case has more coefficients than rows. In the third the two columns of X are equal,
  // so no unique fit exists; its condition number is compared only up to the first digits.
  struct Case {
    Ref<VecNf> y;
    Ref<Mat2f> x;
    const char* want;
  } cases[] = {
      {vec({1, 2, 3, 4}), mat(3, 1, {1, 1, 1}), "OLS.fit: y len 4 != X rows 3"},
      {vec({1, 2}), mat(2, 3, {1, 1, 1, 1, 1, 1}), "OLS.fit: need n >= p, got 2×3"},
      {vec({1, 2, 3}), mat(3, 2, {1, 1, 2, 2, 3, 3}),
       "OLS.fit: matrix singular or near-singular with condition number 1."},
      {nullptr, mat(1, 1, {1}), "OLS.fit: nil y or X"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(FitOLS(c.y.get(), c.x.get()).error().message(), ::testing::StartsWith(c.want));
}

TEST(LeastSquares, Compare) {
  // The compact model is the mean, 2.25, with an sse of 4.75. Adding a slope of 0.9 lowers it to
  // 0.7. So pre is 4.05 / 4.75 = 0.8526, and f is (4.05 / 1) / (0.7 / 2) = 11.57.
  Ref<VecNf> y = vec({1, 2, 2, 4});
  Ref<OLSModel> c = FitOLS(y.get(), mat(4, 1, {1, 1, 1, 1}).get()).value();
  Ref<OLSModel> a = FitOLS(y.get(), mat(4, 2, {1, 0, 1, 1, 1, 2, 1, 3}).get()).value();
  Ref<ModelCompareResult> r = CompareOLS(c.get(), a.get()).value();
  EXPECT_NEAR(r->sseC, 4.75, 1e-12);
  EXPECT_NEAR(r->sseA, 0.7, 1e-12);
  EXPECT_NEAR(r->pre, 0.852632, 1e-6);
  EXPECT_NEAR(r->f, 11.571429, 1e-6);
  // Both degrees of freedom in one number: df1 = 2 - 1 = 1 and df2 = 4 - 2 = 2.
  EXPECT_EQ(r->df1 * 10 + r->df2, 12);

  // A perfect augmented fit: pre 1, f +Inf; a compact sse of 0: pre 0, f 0.
  auto model = [](double sse, int64_t p) { return makeRef<OLSModel>(vec({0}), vec({0}), sse, 1.0, 4, p); };
  Ref<ModelCompareResult> perfect = CompareOLS(model(5, 1).get(), model(0, 2).get()).value();
  EXPECT_EQ(perfect->pre, 1.0);
  EXPECT_EQ(perfect->f, std::numeric_limits<double>::infinity());
  Ref<ModelCompareResult> none = CompareOLS(model(0, 1).get(), model(0, 2).get()).value();
  EXPECT_EQ(none->pre, 0.0);
  EXPECT_EQ(none->f, 0.0);
  // Hand-made models can have an augmented sse above the compact one. The drop is then -1, and f
  // keeps its sign instead of being cut off at 0.
  Ref<ModelCompareResult> worse = CompareOLS(model(1, 1).get(), model(2, 2).get()).value();
  EXPECT_LT(worse->f, 0.0);

  // Four coefficients on four rows leave df2 = 4 - 4 = 0, which compare must refuse since f
  // divides by it.
  Ref<OLSModel> exact = FitOLS(vec({1, 2, 3, 5}).get(), mat(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).get()).value();
  Ref<OLSModel> three = FitOLS(vec({1, 2, 3}).get(), mat(3, 1, {1, 1, 1}).get()).value();
  // The augmented model needs strictly more coefficients, so comparing a model with itself is
  // refused.
  EXPECT_EQ(CompareOLS(c.get(), c.get()).error().message(), "OLS.compare: need pA > pC, got 1 vs 1");
  EXPECT_EQ(CompareOLS(c.get(), exact.get()).error().message(), "OLS.compare: df2=0");
  EXPECT_EQ(CompareOLS(three.get(), a.get()).error().message(), "OLS.compare: n mismatch 3 vs 4");
  EXPECT_EQ(CompareOLS(nullptr, a.get()).error().message(), "OLS.compare: nil model");
}

}  // namespace
}  // namespace wexel
