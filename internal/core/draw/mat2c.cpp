/*
 * Gives scripts a matrix of colours that also works as a picture. Pixels come in through
 * newImageFromFile and Mat2CFromImage, which copies them into cells; they go out through an
 * adapter that reads the cells row by row, so the shared save members can encode a matrix. The
 * native functions pop their arguments from the frame's data stack and push the result.
 * registerMat2CType ties this together and sets the type that NewMat2C stamps on each matrix, so
 * it has to run before matrices are made, and after Image::languageType and gProtoMatType are set.
 */
#include "internal/core/draw/mat2c.h"

#include "internal/core/draw/image.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/throw.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

Type* gMat2cType = nullptr;

// Presents a matrix as a picture without copying it: cells are read at the time of each row call,
// so a change made to the matrix before then shows in the output. Columns become x, rows become y,
// and the bounds start at 0,0.
class Mat2CPicture final : public RasterImage {
 public:
  explicit Mat2CPicture(Ref<Mat2C> m) : m_(std::move(m)) {}
  ImageRect Bounds() const override { return ImageRect{0, 0, m_->cols, m_->rows}; }
  std::string ModelName() const override { return "RGBA"; }
  void ReadRowRGBA(int64_t y, uint8_t* out) const override {
    // Cells are stored row by row. y is not checked here, so the caller must keep it within the
    // bounds.
    const Color* row = m_->data.data() + size_t(y * m_->cols);
    for (int64_t x = 0; x < m_->cols; ++x, out += 4) {
      out[0] = row[x].rp, out[1] = row[x].gp, out[2] = row[x].bp, out[3] = row[x].ap;
    }
  }
  // Straight channels are exact in a colour matrix: no round trip.
  void ReadRowNRGBA(int64_t y, uint8_t* out) const override {
    const Color* row = m_->data.data() + size_t(y * m_->cols);
    for (int64_t x = 0; x < m_->cols; ++x, out += 4) {
      const Color& c = row[x];
      // A fully transparent cell is written as four zeros, so any colour it still holds does not
      // reach the output.
      if (c.A == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
      } else {
        out[0] = c.R, out[1] = c.G, out[2] = c.B, out[3] = c.A;
      }
    }
  }

 private:
  Ref<Mat2C> m_;
};

}  // namespace

// Matrices of this type should be made here rather than with NewMat2<Color> directly, which would
// leave out the type set below.
Ref<Mat2C> NewMat2C(int64_t rows, int64_t cols) {
  Ref<Mat2C> m = NewMat2<Color>(rows, cols);
  m->typ = gMat2cType;
  return m;
}

// The picture's bounds need not start at 0, as with a GIF frame that has an offset. A frame 4 wide
// and 3 high at left 10, top 5 gives 3 rows and 4 columns, and picture row 5 fills matrix row 0.
Ref<Mat2C> Mat2CFromImage(const RasterImage& img) {
  ImageRect b = img.Bounds();
  Ref<Mat2C> m = NewMat2C(b.MaxY - b.MinY, b.MaxX - b.MinX);
  std::vector<uint8_t> row(size_t(m->cols) * 4);
  for (int64_t y = b.MinY; y < b.MaxY; ++y) {
    img.ReadRowNRGBA(y, row.data());
    Color* out = m->data.data() + size_t((y - b.MinY) * m->cols);
    for (int64_t x = 0; x < m->cols; ++x) {
      const uint8_t* p = row.data() + x * 4;
      out[x] = colorFromStraight(p[0], p[1], p[2], p[3]);
    }
  }
  return m;
}

// The error is passed on unchanged because it already starts with `who`. The decoded image is
// needed only until its pixels are copied.
Result<Ref<Mat2C>> NewMat2CFromFile(const std::string& path, std::string_view who) {
  Result<Ref<Image>> img = newImageFromFile(path, who);
  if (!img) return img.error();
  return Mat2CFromImage(img.value()->picture());
}

Ref<Mat2C> Crop(const Mat2C& m, int64_t row0, int64_t col0, int64_t rows, int64_t cols) {
  // Empty rectangles are refused too, so a crop has at least one cell. A row0 equal to m.rows
  // passes here but fails the next check, where no rows remain.
  if (row0 < 0 || col0 < 0 || rows <= 0 || cols <= 0) {
    raisef("Mat2c.crop: bad rect row0=%d col0=%d rows=%d cols=%d", row0, col0, rows, cols);
  }
  // Compared as differences so huge operands cannot wrap.
  if (rows > m.rows - row0 || cols > m.cols - col0) {
    raisef("Mat2c.crop: rect [%d,%d)+%dx%d outside %dx%d", row0, col0, rows, cols, m.rows, m.cols);
  }
  Ref<Mat2C> out = NewMat2C(rows, cols);
  for (int64_t i = 0; i < rows; ++i) {
    // In a matrix with 5 columns, row0 = 1, col0 = 2 and i = 1 start at cell (1 + 1) * 5 + 2 = 12.
    // The cells are copied, so later writes to the crop leave the source alone.
    const Color* src = m.data.data() + size_t((row0 + i) * m.cols + col0);
    std::copy(src, src + cols, out->data.data() + size_t(i * cols));
  }
  return out;
}

std::shared_ptr<const RasterImage> mat2cPicture(Ref<Mat2C> m) { return std::make_shared<Mat2CPicture>(std::move(m)); }

// ---------------------------------------------------------------- bindings

namespace {

// Property and item accessors receive a bare value, so it is wrapped without a type to go through
// the same receiver lookup as the methods.
Mat2C* matOf(const Value& v) { return receiverAs<Mat2C>(TypeObjPair{v, nullptr}); }

void nativeNew(RunFrame* f, const TypeObjPair&) {
  // The last argument pushed is popped first, so scripts give rows, then cols.
  int64_t cols = popInt(f->ds());
  int64_t rows = popInt(f->ds());
  f->ds().Push(Value::object(NewMat2C(rows, cols)));
}

void nativeNewFromFile(RunFrame* f, const TypeObjPair&) {
  std::string path = popText(f->ds());
  Result<Ref<Mat2C>> m = NewMat2CFromFile(path, "Mat2c.newFromFile");
  if (!m) {
    Throw(m.error().message(), f);
    // Nothing is pushed after a failure, and the return keeps value() from being called on an
    // error.
    return;
  }
  f->ds().Push(Value::object(m.value()));
}

// ( row0 col0 rows cols -- m )
void nativeCrop(RunFrame* f, const TypeObjPair& p) {
  if (p.Obj.isNull()) raise("Mat2c.crop: mat is nil");
  Mat2C* m = receiverAs<Mat2C>(p);
  // These initialisers run from left to right, in the reverse of the push order. Moving the pops
  // into the Crop call would lose that guarantee, since C++ does not fix the order in which
  // arguments are evaluated.
  int64_t cols = popInt(f->ds()), rows = popInt(f->ds()), col0 = popInt(f->ds()), row0 = popInt(f->ds());
  f->ds().Push(Value::object(Crop(*m, row0, col0, rows, cols)));
}

void nativeGetRowIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<Mat2C>(p)->GetRowIter()));
}

void nativeGetColIter(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<Mat2C>(p)->GetColIter()));
}

// Passes on only the shape of the matrix; its cells play no part.
void nativeWrap(RunFrame* f, const TypeObjPair& p) {
  Mat2C* m = receiverAs<Mat2C>(p);
  wrapMat2dOnFrame(f, m->rows, m->cols);
}

constexpr NativeMember kMethods[] = {
    {"crop", nativeCrop},
    {"getRowIter", nativeGetRowIter},
    {"getColIter", nativeGetColIter},
    {"wrap", nativeWrap},
};

// The count is checked before idx[0] and idx[1] are touched. `word` is the script word named in
// the error.
int64_t twoIndexes(const Mat2C& m, const std::vector<Value>& idx, const char* word) {
  if (idx.size() != 2) raisef("Mat2c %s: need 2 indexes, got %d", word, int64_t(idx.size()));
  return m.index(checkInt(idx[0]), checkInt(idx[1]));
}

// The cast is unchecked and relies on this function being registered under the class id of Mat2C
// alone.
std::shared_ptr<const RasterImage> pictureOfMat2c(Object* o) { return mat2cPicture(Ref<Mat2C>(static_cast<Mat2C*>(o))); }

Value mat2cRows(const Value& v) { return Value::integer(matOf(v)->rows); }
Value mat2cCols(const Value& v) { return Value::integer(matOf(v)->cols); }
Value mat2cLen(const Value& v) { return Value::integer(matOf(v)->Len()); }
Value mat2cGetByOrdinal(const Value& o, const Value& k) { return matOf(o)->cellValue(checkInt(k)); }
// The index is checked before the colour, so when both are wrong the error is about the index.
void mat2cSetByOrdinal(const Value& o, const Value& k, const Value& v) {
  Mat2C* m = matOf(o);
  int64_t i = checkInt(k);
  m->PutFlat(i, checkColor(v));
}
Value mat2cGetByMultiIndex(const Value& o, const std::vector<Value>& idx) {
  Mat2C* m = matOf(o);
  return m->cellValue(twoIndexes(*m, idx, "@[]"));
}
// The new value comes before the indexes here, while the ordinal setter takes the key first.
void mat2cSetByMultiIndex(const Value& o, const Value& v, const std::vector<Value>& idx) {
  Mat2C* m = matOf(o);
  int64_t k = twoIndexes(*m, idx, "![]");
  m->data[size_t(k)] = checkColor(v);
}

}  // namespace

void registerMat2CType() {
  Type* t = NewRegisteringType("Mat2c", nullZero, MakePointerTypeCheckCoerce<Mat2C>("Mat2c"));
  gMat2cType = t;
  t->registerProperty("rows", "Int", mat2cRows);
  t->registerProperty("cols", "Int", mat2cCols);
  t->registerProperty("len", "Int", mat2cLen);
  t->registerItemsData(
      "Color", mat2cGetByOrdinal, mat2cSetByOrdinal, nullptr, nullptr, nullptr, mat2cGetByMultiIndex,
      mat2cSetByMultiIndex, 2);
  t->registerNativeClassMethod("new", nativeNew);
  t->registerNativeClassMethod("newFromFile", nativeNewFromFile, SR::FileRead);
  t->registerNativeMethods(kMethods);
  // Lets pictureOfValue, and so the save members mixed in below, find the pixels of a matrix.
  registerPictureClass(classIdOf<Mat2C>(), pictureOfMat2c);
  ApplyMixin(t, Image::languageType, registerImageCodecMembers);
  GetTypeRegistrar()->RegisterCurrentType(t);
  t->SetParent(gProtoMatType);
}

}  // namespace wexel
