// The language types of the dense matrices: `ProtoMat` and the eleven
// generic matrix types over one member table; the two packed matrices
// register after drawing's colour matrix (the built-in registration list
// keeps that catalog order).
//
// The member functions are templates only as far as the receiver check
// needs (a member of `Mat2u8` refuses a `Mat2i`); everything else runs on
// `Mat2Base`.
#include "internal/core/numeric/mat_types.h"

#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/mat2_packed.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

Type* gProtoMatType = nullptr;

namespace {

// Where each instance's language type is kept once made: `new` stamps it.
template <class T>
Type* gMat2Type = nullptr;

template <class T>
Mat2<T>* matOf(const Value& v) {
  return receiverAs<Mat2<T>>(TypeObjPair{v, nullptr});
}

template <class T>
Value getRows(const Value& o) {
  return Value::integer(matOf<T>(o)->rows);
}
template <class T>
Value getCols(const Value& o) {
  return Value::integer(matOf<T>(o)->cols);
}
template <class T>
Value getLen(const Value& o) {
  return Value::integer(matOf<T>(o)->Len());
}

template <class T>
Value getByOrdinal(const Value& o, const Value& k) {
  Mat2<T>* m = matOf<T>(o);
  return m->cellValue(checkInt(k));
}
template <class T>
void setByOrdinal(const Value& o, const Value& k, const Value& v) {
  Mat2<T>* m = matOf<T>(o);
  m->setCellValue(checkInt(k), v);
}

// The flat position of the two indexes (row deepest).
int64_t twoIndexes(const Mat2Base& m, const std::vector<Value>& idx, const char* name, const char* word) {
  if (idx.size() != 2) raisef("%s %s: need 2 indexes, got %d", name, word, int64_t(idx.size()));
  int64_t r = checkInt(idx[0]);
  int64_t c = checkInt(idx[1]);
  return m.index(r, c);
}

template <class T>
Value getByTwo(const Value& o, const std::vector<Value>& idx) {
  Mat2<T>* m = matOf<T>(o);
  return m->cellValue(twoIndexes(*m, idx, Mat2<T>::kHostName, "@[]"));
}
template <class T>
void setByTwo(const Value& o, const Value& v, const std::vector<Value>& idx) {
  Mat2<T>* m = matOf<T>(o);
  if (idx.size() != 2) raisef("%s ![]: need 2 indexes, got %d", Mat2<T>::kHostName, int64_t(idx.size()));
  int64_t r = checkInt(idx[0]);
  int64_t c = checkInt(idx[1]);
  T cell = Mat2Cell<T>::fromValue(v);
  m->Put(r, c, cell);
}

// ( rows cols -- matrix )
template <class T>
void nativeNew(RunFrame* f, const TypeObjPair&) {
  int64_t cols = popInt(f->ds());
  int64_t rows = popInt(f->ds());
  Ref<Mat2<T>> m = NewMat2<T>(rows, cols);
  m->typ = gMat2Type<T>;
  f->ds().Push(Value::object(m));
}

template <class T>
void nativeGetRowIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<Mat2<T>>(p)->GetRowIter()));
}
template <class T>
void nativeGetColIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<Mat2<T>>(p)->GetColIter()));
}
// ( r c -- r' c' )
template <class T>
void nativeWrap(RunFrame* f, const TypeObjPair& p) {
  Mat2<T>* m = receiverAs<Mat2<T>>(p);
  wrapMat2dOnFrame(f, m->rows, m->cols);
}

template <class T>
constexpr NativeMember kMat2Methods[] = {
    {"getRowIter", nativeGetRowIter<T>},
    {"getColIter", nativeGetColIter<T>},
    {"wrap", nativeWrap<T>},
};

template <class T>
void registerMat2Members(Type* t, const char* itemTypeName) {
  t->registerProperty("rows", "Int", getRows<T>);
  t->registerProperty("cols", "Int", getCols<T>);
  t->registerProperty("len", "Int", getLen<T>);
  t->registerItemsData(itemTypeName, getByOrdinal<T>, setByOrdinal<T>, nullptr, nullptr, nullptr, getByTwo<T>,
                       setByTwo<T>, 2);
  t->registerNativeClassMethod("new", nativeNew<T>);
  t->registerNativeMethods(kMat2Methods<T>);
}

// Builds one instance's type, stores it before its members register (so
// `new` and NewMat2f find it), catalogs it and hangs it under ProtoMat.
template <class T>
void registerMat2Type(const char* name, const char* itemTypeName) {
  Type* t = NewRegisteringType(name, nullZero, MakePointerTypeCheckCoerce<Mat2<T>>(name));
  gMat2Type<T> = t;
  if constexpr (std::is_same_v<T, double>) gMat2fType = t;
  registerMat2Members<T>(t, itemTypeName);
  GetTypeRegistrar()->RegisterCurrentType(t);
  t->SetParent(gProtoMatType);
}

struct Mat2TypeRow {
  const char* name;
  const char* itemType;
  void (*reg)(const char*, const char*);
};

// Catalog order is visible to scripts.
constexpr Mat2TypeRow kMat2Types[] = {
    {"Mat2u8", "Int", registerMat2Type<uint8_t>},    {"Mat2u16", "Int", registerMat2Type<uint16_t>},
    {"Mat2u32", "Int", registerMat2Type<uint32_t>},  {"Mat2u", "Uint", registerMat2Type<uint64_t>},
    {"Mat2i8", "Int", registerMat2Type<int8_t>},     {"Mat2i16", "Int", registerMat2Type<int16_t>},
    {"Mat2i32", "Int", registerMat2Type<int32_t>},   {"Mat2i", "Int", registerMat2Type<int64_t>},
    {"Mat2f32", "Float", registerMat2Type<float>},   {"Mat2f", "Float", registerMat2Type<double>},
    {"Mat", "Any", registerMat2Type<Value>},
};

bool isMatrixType(const Type* t) {
  for (int depth = 0; t && depth < 64; ++depth) {
    if (t == gProtoMatType) return true;
    const Type* up = t->GetParent();
    if (up == t) break;
    t = up;
  }
  return false;
}

}  // namespace

void createRegisterMatProto() {
  // The zero value is the Int 0. With no check of its own a field declared
  // ProtoMat would take any value; we let it take null and matrices only.
  Type* t = NewRegisteringType("ProtoMat", [] { return Value::integer(0); }, [](const Value& v) {
    if (v.isNull() || (v.isObject() && isMatrixType(typeOfValue(v)))) return v;
    raiseTypeMismatch("ProtoMat", v);
  });
  gProtoMatType = t;
  GetTypeRegistrar()->RegisterCurrentType(t);
}

void CreateRegisterMat2Types() {
  for (const Mat2TypeRow& r : kMat2Types) r.reg(r.name, r.itemType);
}

void registerMatrixTypes() {
  createRegisterMatProto();
  CreateRegisterMat2Types();
}

void registerPackedMatrixTypes() {
  registerMat2i1Type();
  registerMat2i4Type();
}

}  // namespace wexel
