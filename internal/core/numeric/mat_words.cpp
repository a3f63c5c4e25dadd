/*
 * Implements the mat:: words as stack functions: each pops its operands, tests their shapes,
 * builds a fresh result and pushes it. Operands come off in reverse order, so the top of the stack
 * is the right-hand matrix, the vector, the factor or the index. Cells are addressed straight in
 * the row-major storage, cell (r, c) at r·cols + c, so the shape and range tests are what keep
 * those loops in bounds. fillMatOps places the functions in the tables by which the engine finds
 * them.
 */
#include "internal/core/numeric/mat_words.h"

#include "internal/core/engine/op_families.h"
#include "internal/core/numeric/linalg.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/numeric/vec.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

// The reference is taken before Drop, so the matrix stays alive once the stack lets go of it. `v`
// refers into the stack and must not be used after Drop.
Ref<Mat2f> popMat2f(Stack<Value>& ds, std::string_view word) {
  const Value& v = ds.Peek();
  Mat2f* m = v.objectAs<Mat2f>();
  if (!m) [[unlikely]]
    raiseWant(word, "*Mat2f", v);
  Ref<Mat2f> r(m);
  ds.Drop();
  return r;
}

// Rows and columns are compared separately because a test of the cell count would let 2×3 pass
// with 3×2, both 6 cells.
void requireSameMatShape(std::string_view word, const Mat2f& a, const Mat2f& b) {
  if (a.rows != b.rows || a.cols != b.cols)
    raisef("%s: shape mismatch %d×%d vs %d×%d", word, a.rows, a.cols, b.rows, b.cols);
}

namespace {

// Applies op(a, b) cell by cell, where b was on top; the order matters for mat::-. With equal
// shapes the same flat index means the same cell in all three matrices, so one loop is enough. If
// the second operand is refused, the first has already been popped.
template <class Op>
void matDyadic(Stack<Value>& ds, std::string_view word, Op op) {
  Ref<Mat2f> b = popMat2f(ds, word);
  Ref<Mat2f> a = popMat2f(ds, word);
  requireSameMatShape(word, *a, *b);
  Ref<Mat2f> c = NewMat2f(a->rows, a->cols);
  const double* pa = a->data.data();
  const double* pb = b->data.data();
  double* pc = c->data.data();
  for (size_t k = 0, n = c->data.size(); k < n; ++k) pc[k] = op(pa[k], pb[k]);
  ds.Push(Value::object(c));
}

}  // namespace

void runMatTranspose(Stack<Value>& ds, Task*) {
  Ref<Mat2f> a = popMat2f(ds, "mat::transpose");
  Ref<Mat2f> t = NewMat2f(a->cols, a->rows);
  const int64_t rows = a->rows, cols = a->cols;
  // Cell (r, c) moves to (c, r) of a matrix whose rows are `rows` long. In a 2×3 matrix, cell (0,
  // 2) at index 2 goes to 2·2 + 0 = 4.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) t->data[size_t(c * rows + r)] = a->data[size_t(r * cols + c)];
  ds.Push(Value::object(t));
}

void runMatCopy(Stack<Value>& ds, Task*) {
  Ref<Mat2f> a = popMat2f(ds, "mat::copy");
  Ref<Mat2f> b = NewMat2f(a->rows, a->cols);
  b->data = a->data;
  ds.Push(Value::object(b));
}

void runMatMul(Stack<Value>& ds, Task*) {
  Ref<Mat2f> b = popMat2f(ds, "mat::*");
  Ref<Mat2f> a = popMat2f(ds, "mat::*");
  // The columns of a must match the rows of b, and the result takes the outer sizes: 2×3 times 3×4
  // gives 2×4. denseMatMul gets b's column count but not its row count, so this test has to come
  // first.
  if (a->cols != b->rows) raisef("mat::*: inner dims %d vs %d", a->cols, b->rows);
  Ref<Mat2f> c = NewMat2f(a->rows, b->cols);
  denseMatMul(a->data.data(), a->rows, a->cols, b->data.data(), b->cols, c->data.data());
  ds.Push(Value::object(c));
}

void runMatAdd(Stack<Value>& ds, Task*) { matDyadic(ds, "mat::+", [](double x, double y) { return x + y; }); }
void runMatSub(Stack<Value>& ds, Task*) { matDyadic(ds, "mat::-", [](double x, double y) { return x - y; }); }

void runMatMatvec(Stack<Value>& ds, Task*) {
  Ref<VecNf> v = popVecNf(ds, "mat::matvec");
  Ref<Mat2f> m = popMat2f(ds, "mat::matvec");
  // The vector needs one element per column; the result has one per row.
  if (v->Len() != m->cols) raisef("mat::matvec: vec len %d != mat cols %d", v->Len(), m->cols);
  Ref<VecNf> w = NewVecNf(m->rows);
  denseMatVec(m->data.data(), m->rows, m->cols, v->data.data(), w->data.data());
  ds.Push(Value::object(w));
}

// The facility works on its own copies, so the operands keep their values.
void runMatSolve(Stack<Value>& ds, Task*) {
  Ref<VecNf> b = popVecNf(ds, "mat::solve");
  Ref<Mat2f> a = popMat2f(ds, "mat::solve");
  // The right-hand side has one element per row and the solution one per column. No test for a
  // square matrix is made here.
  if (b->Len() != a->rows) raisef("mat::solve: rhs len %d != mat rows %d", b->Len(), a->rows);
  Ref<VecNf> x = NewVecNf(a->cols);
  Status st = denseSolve(a->data.data(), a->rows, a->cols, b->data.data(), x->data.data());
  // A failed solve raises under the word's name before anything is pushed; both operands are
  // already off the stack by then.
  if (!st) raise(wrapErrorf(st.error(), "mat::solve: %w", st.error()));
  ds.Push(Value::object(x));
}

void runMatScale(Stack<Value>& ds) {
  double s = popFloat(ds, "mat::scale");
  Ref<Mat2f> a = popMat2f(ds, "mat::scale");
  Ref<Mat2f> b = NewMat2f(a->rows, a->cols);
  for (size_t k = 0, n = b->data.size(); k < n; ++k) b->data[k] = a->data[k] * s;
  ds.Push(Value::object(b));
}

void runMatRow(Stack<Value>& ds, Task*) {
  int64_t i = popIntLabelled(ds, "mat::row: want Int, got %T");
  Ref<Mat2f> a = popMat2f(ds, "mat::row");
  // Must precede the iterator arithmetic below, which has no bounds check of its own.
  if (i < 0 || i >= a->rows) raisef("mat::row: row %d out of range [0,%d)", i, a->rows);
  Ref<VecNf> v = NewVecNf(a->cols);
  // A row is contiguous: with 3 columns, row 2 is cells 6 to 8.
  auto from = a->data.begin() + i * a->cols;
  std::copy(from, from + a->cols, v->data.begin());
  ds.Push(Value::object(v));
}

void runMatCol(Stack<Value>& ds, Task*) {
  int64_t j = popIntLabelled(ds, "mat::col: want Int, got %T");
  Ref<Mat2f> a = popMat2f(ds, "mat::col");
  if (j < 0 || j >= a->cols) raisef("mat::col: col %d out of range [0,%d)", j, a->cols);
  Ref<VecNf> v = NewVecNf(a->rows);
  // A column is read with a stride of cols: column 1 of a 2×3 matrix is cells 1 and 4.
  for (int64_t r = 0; r < a->rows; ++r) v->data[size_t(r)] = a->data[size_t(r * a->cols + j)];
  ds.Push(Value::object(v));
}

void runMatIdentity(Stack<Value>& ds) {
  int64_t n = popIntLabelled(ds, "mat::identity: want Int, got %T");
  if (n < 1) raisef("mat::identity: n must be > 0, got %d", n);
  Ref<Mat2f> m = NewMat2f(n, n);
  // Writes just the diagonal and relies on NewMat2f giving zero cells. For n = 3 the ones land at
  // 0, 4 and 8.
  for (int64_t i = 0; i < n; ++i) m->data[size_t(i * n + i)] = 1.0;
  ds.Push(Value::object(m));
}

// Each row of sub_ops.def expands to one assignment through these macros. The scalar and factory
// slots are single pointers rather than arrays, so a second row of either kind would replace the
// first.
void fillMatOps(OpFamilyTables& t) {
#define MAT_VEC_OP(sub, word, fn) t.matVec[sub] = fn;
#define MAT_MAT_OP(sub, word, fn) t.matMat[sub] = fn;
#define MAT_UNARY_OP(sub, word, fn) t.matUnary[sub] = fn;
#define MAT_SCALAR_OP(sub, word, fn) t.matScalar = fn;
#define MAT_INDEX_OP(sub, word, fn) t.matIndex[sub] = fn;
#define MAT_FACTORY_OP(sub, word, fn) t.matFactory = fn;
#include "internal/core/engine/sub_ops.def"
#undef MAT_VEC_OP
#undef MAT_MAT_OP
#undef MAT_UNARY_OP
#undef MAT_SCALAR_OP
#undef MAT_INDEX_OP
#undef MAT_FACTORY_OP
}

}  // namespace wexel
