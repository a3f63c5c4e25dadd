/*
 * Implements float vectors for scripts: creation, element access, iteration, arithmetic words and
 * type registration. An arithmetic word takes its operands off the stack through the checking pop
 * helpers, compares lengths where there are two vectors, and pushes a Float or a newly allocated
 * vector, so the operands' own elements stay untouched. Script indexing and the iterator both
 * reach elements through the one bounds check in VecNf::checked. The type pointers that VecNf and
 * VecNfIter report stay null until registerVecTypes has run.
 */
#include "internal/core/numeric/vec.h"

#include <cmath>

#include "internal/core/engine/op_families.h"
#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/value/args.h"
#include "internal/core/value/catchable_fault.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

size_t VecNf::checked(int64_t i) const {
  // Tests the signed value before the cast, since -1 as a size_t would be a huge index. For length
  // 3, indexes 0 to 2 pass while -1 and 3 raise.
  if (i < 0 || i >= Len()) [[unlikely]]
    raisef("VecNf: index %d out of range [0,%d)", i, Len());
  return size_t(i);
}

// The iterator shares the vector instead of copying it: its reference keeps the vector alive, and
// a Put made during the loop shows in elements not yet read.
Ref<Iterator> VecNf::GetIter() { return makeRef<VecNfIter>(Ref<VecNf>(this)); }

// Needs a GetNext that returned true first: i starts at -1, which At refuses.
Value VecNfIter::Current() { return Value::floating(vec->At(i)); }

Ref<VecNf> NewVecNf(int64_t n) {
  if (n <= 0) raisef("VecNf.new: length must be > 0, got %d", n);
  // Divides the memory size instead of multiplying n, because n * 8 would wrap to 0 for n = 2^61
  // and pass. The cast relies on the sign test above.
  if (uint64_t(n) > physicalMemoryBytes() / sizeof(double))
    raiseCatchable(format("VecNf.new: cannot allocate %d elements", n));
  return makeRef<VecNf>(n);
}

Ref<VecNf> popVecNf(Stack<Value>& ds, std::string_view word) {
  const Value& v = ds.Peek();
  VecNf* vec = v.objectAs<VecNf>();
  if (!vec) [[unlikely]]
    raiseWant(word, "*VecNf", v);
  // Takes a reference before the drop, as the stack may hold the last one.
  Ref<VecNf> r(vec);
  ds.Drop();
  return r;
}

double popFloat(Stack<Value>& ds, std::string_view word) {
  const Value& v = ds.Peek();
  if (!v.isFloat()) [[unlikely]]
    raiseWant(word, "Float", v);
  double x = v.asFloat();
  ds.Drop();
  return x;
}

void requireSameVecLen(std::string_view word, const VecNf& a, const VecNf& b) {
  if (a.Len() != b.Len()) raisef("%s: length mismatch %d vs %d", word, a.Len(), b.Len());
}

namespace {

// ( a b -- c ) element by element.
template <class Op>
void vecDyadic(Stack<Value>& ds, std::string_view word, Op op) {
  // The right operand lies on top and comes off first, so [5, 7] [1, 2] under vec::- gives [4, 5].
  // Both operands are already gone from the stack when a length mismatch raises.
  Ref<VecNf> b = popVecNf(ds, word);
  Ref<VecNf> a = popVecNf(ds, word);
  requireSameVecLen(word, *a, *b);
  Ref<VecNf> c = NewVecNf(a->Len());
  for (size_t i = 0; i < c->data.size(); ++i) c->data[i] = op(a->data[i], b->data[i]);
  ds.Push(Value::object(c));
}

}  // namespace

// No scaling against overflow: a sum of squares beyond the double range is
// +Inf, as the word promises.
void runVecNorm(Stack<Value>& ds, Task*) {
  Ref<VecNf> v = popVecNf(ds, "vec::norm");
  double sum = 0.0;
  // For [3, 4] the sum is 9 + 16 = 25 and the result 5.
  for (double x : v->data) sum += x * x;
  ds.Push(Value::floating(std::sqrt(sum)));
}

void runVecCopy(Stack<Value>& ds, Task*) {
  Ref<VecNf> v = popVecNf(ds, "vec::copy");
  Ref<VecNf> c = NewVecNf(v->Len());
  // Copies the elements, so a later write to one vector does not show in the other.
  c->data = v->data;
  ds.Push(Value::object(c));
}

void runVecAdd(Stack<Value>& ds, Task*) { vecDyadic(ds, "vec::+", [](double a, double b) { return a + b; }); }
void runVecSub(Stack<Value>& ds, Task*) { vecDyadic(ds, "vec::-", [](double a, double b) { return a - b; }); }

void runVecDot(Stack<Value>& ds, Task*) {
  Ref<VecNf> b = popVecNf(ds, "vec::dot");
  Ref<VecNf> a = popVecNf(ds, "vec::dot");
  requireSameVecLen("vec::dot", *a, *b);
  double sum = 0.0;
  // For [1, 2, 3] and [4, 5, 6] this adds 4 + 10 + 18 = 32.
  for (size_t i = 0; i < a->data.size(); ++i) sum += a->data[i] * b->data[i];
  ds.Push(Value::floating(sum));
}

// ( v s -- w ): the scale is tested before the vector.
void runVecScale(Stack<Value>& ds) {
  double s = popFloat(ds, "vec::scale");
  Ref<VecNf> v = popVecNf(ds, "vec::scale");
  Ref<VecNf> w = NewVecNf(v->Len());
  for (size_t i = 0; i < w->data.size(); ++i) w->data[i] = v->data[i] * s;
  ds.Push(Value::object(w));
}

void fillVecOps(OpFamilyTables& t) {
#define VEC_UNARY_OP(sub, word, fn) t.vecUnary[sub] = fn;
#define VEC_VEC_OP(sub, word, fn) t.vecVec[sub] = fn;
// Ignores sub because there is a single scalar slot: with two such rows, the later one would win.
#define VEC_SCALAR_OP(sub, word, fn) t.vecScalar = fn;
#include "internal/core/engine/sub_ops.def"
#undef VEC_UNARY_OP
#undef VEC_VEC_OP
#undef VEC_SCALAR_OP
}

namespace {

VecNf* vecOf(const Value& v) { return receiverAs<VecNf>(TypeObjPair{v, nullptr}); }

// ( n -- VecNf )
void nativeVecNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewVecNf(popInt(f->ds())))); }

Value vecLen(const Value& o) { return Value::integer(vecOf(o)->Len()); }
Value vecGetByOrdinal(const Value& o, const Value& i) { return Value::floating(vecOf(o)->At(checkInt(i))); }
void vecSetByOrdinal(const Value& o, const Value& i, const Value& x) {
  VecNf* v = vecOf(o);
  // Both conversions finish before Put stores anything, so a refused index or value leaves the
  // vector as it was.
  v->Put(checkInt(i), Mat2Cell<double>::fromValue(x));
}

}  // namespace

void registerVecTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  // The zero value is the Int 0. A field declared ProtoVec takes null and
  // vectors only, rather than any value.
  Type* proto = NewRegisteringType("ProtoVec", [] { return Value::integer(0); }, [](const Value& v) {
    if (v.isNull() || v.objectAs<VecNf>()) return v;
    raiseTypeMismatch("ProtoVec", v);
  });
  reg->RegisterCurrentType(proto);

  Type* t = NewRegisteringType("VecNf", nullZero, MakePointerTypeCheckCoerce<VecNf>("VecNf"));
  VecNf::languageType = t;
  t->registerProperty("len", "Int", vecLen);
  t->registerItemsData("Float", vecGetByOrdinal, vecSetByOrdinal, nullptr, nullptr, nullptr);
  t->registerNativeClassMethod("new", nativeVecNew);
  reg->RegisterCurrentType(t);
  // ProtoVec is created first because VecNf needs it here as its parent.
  t->SetParent(proto);

  Type* it = NewRegisteringType("VecNfIter", nullZero, MakePointerTypeCheckCoerce<VecNfIter>("VecNfIter"));
  VecNfIter::languageType = it;
  reg->RegisterCurrentType(it);
}

}  // namespace wexel
