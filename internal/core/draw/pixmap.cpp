/*
 * Stores premultiplied RGBA pixels, wraps them in the Pixmap object and binds that object to the
 * script language. Script calls pop their arguments from the data stack, recover the receiver and
 * go through Pixmap methods, which turn rows, columns and straight colours into raster positions
 * and premultiplied bytes. Writes are range-checked with a fault at the Pixmap level, while the
 * raster below quietly ignores positions outside its bounds. The view origin never affects pixel
 * access; it only feeds the two mapping methods and its own property.
 */
#include "internal/core/draw/pixmap.h"

#include <cmath>
#include <cstring>

#include "internal/core/draw/blit_src.h"
#include "internal/core/draw/image.h"
#include "internal/core/draw/mat2c.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

// The vector zero-fills its bytes, so a new raster starts fully transparent; 3 by 2 pixels take 24
// bytes. The size is multiplied in signed 64-bit arithmetic with no check here, so callers must
// bound the dimensions first, as NewPixmap does.
RgbaRaster::RgbaRaster(ImageRect b) : bounds_(b), pix_(size_t((b.MaxX - b.MinX) * (b.MaxY - b.MinY) * 4)) {}

void RgbaRaster::ReadRowRGBA(int64_t y, uint8_t* out) const {
  // A plain copy is enough because the bytes are already premultiplied. Neither y nor the room in
  // out, stride() bytes, is checked.
  std::memcpy(out, at(bounds_.MinX, y), size_t(stride()));
}

void RgbaRaster::ReadRowNRGBA(int64_t y, uint8_t* out) const {
  unpremultiplyRow(at(bounds_.MinX, y), out, bounds_.MaxX - bounds_.MinX);
}

void RgbaRaster::putXY(int64_t x, int64_t y, PremulRGBA c) noexcept {
  // The maximum edges are exclusive. Dropping outside writes here keeps at() within its
  // precondition, since at() computes an address without checking.
  if (x < bounds_.MinX || x >= bounds_.MaxX || y < bounds_.MinY || y >= bounds_.MaxY) return;
  uint8_t* p = at(x, y);
  p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
}

PremulRGBA RgbaRaster::getXY(int64_t x, int64_t y) const noexcept {
  if (x < bounds_.MinX || x >= bounds_.MaxX || y < bounds_.MinY || y >= bounds_.MaxY) return {};
  const uint8_t* p = at(x, y);
  return PremulRGBA{p[0], p[1], p[2], p[3]};
}

void RgbaRaster::fillAll(PremulRGBA c) noexcept {
  // A game clears its whole raster every frame: one memset when the four
  // bytes agree (black, white, transparent), else the first row pixel by
  // pixel and the others copied from it.
  if (pix_.empty()) return;
  // Alpha has to agree as well, since memset repeats a single byte: opaque white (255 four times)
  // qualifies, opaque black (0, 0, 0, 255) takes the row path.
  if (c.R == c.G && c.G == c.B && c.B == c.A) {
    std::memset(pix_.data(), c.R, pix_.size());
    return;
  }
  const size_t row = size_t(stride());
  for (size_t i = 0; i < row; i += 4) {
    pix_[i] = c.R, pix_[i + 1] = c.G, pix_[i + 2] = c.B, pix_[i + 3] = c.A;
  }
  // The buffer is a whole number of rows and row is above zero once the empty case has returned,
  // so the copies end exactly at the end and never overlap the first row.
  for (size_t off = row; off < pix_.size(); off += row) std::memcpy(pix_.data() + off, pix_.data(), row);
}

Pixmap::Pixmap(std::shared_ptr<RgbaRaster> raster, Ref<BlitParams> params)
    : Object(classIdOf<Pixmap>(), kCapTyped), P(std::move(raster)), params_(std::move(params)) {}

void Pixmap::SetViewOrigin(double x, double y) noexcept {
  // Storing no origin for (0, 0) makes HasViewOrigin() false and lets both mappings return their
  // input unchanged.
  if (x == 0 && y == 0) {
    viewOrigin_.reset();
  } else {
    viewOrigin_ = Point{x, y};
  }
}

Point Pixmap::MapWorldToView(double x, double y) const noexcept {
  if (!viewOrigin_) return Point{x, y};
  // With origin (10, 20), world (15, 25) becomes view (5, 5); MapViewToWorld adds the origin back.
  return Point{x - viewOrigin_->X, y - viewOrigin_->Y};
}

Point Pixmap::MapViewToWorld(double x, double y) const noexcept {
  if (!viewOrigin_) return Point{x, y};
  return Point{x + viewOrigin_->X, y + viewOrigin_->Y};
}

void Pixmap::Put(int64_t row, int64_t col, const Color& c) {
  if (row < 0 || row >= Rows() || col < 0 || col >= Cols()) {
    raisef("Pixmap: index (%d,%d) out of range [0,%d)×[0,%d)", row, col, Rows(), Cols());
  }
  ImageRect b = P->Bounds();
  // Indexes count from the raster's minimum corner, which need not be (0, 0). The column moves x
  // and the row moves y, so the argument order swaps here.
  P->putXY(b.MinX + col, b.MinY + row, colorToPremulRGBA(c));
}

void Pixmap::PutFlat(int64_t k, const Color& c) {
  int64_t n = Rows() * Cols();
  // With no rows or no columns n is 0 and every k faults here, which also keeps the division by
  // Cols() below from dividing by zero. Otherwise k runs along rows: with 4 columns, k = 6 is row
  // 1, column 2.
  if (k < 0 || k >= n) raisef("Pixmap: flat index %d out of range [0,%d)", k, n);
  Put(k / Cols(), k % Cols(), c);
}

// Unlike Put, an index outside the raster does not fault; getXY supplies a transparent pixel.
Color Pixmap::At(int64_t row, int64_t col) const {
  PremulRGBA p = P->getXY(P->Bounds().MinX + col, P->Bounds().MinY + row);
  return colorFromPremulRGBA(p.R, p.G, p.B, p.A);
}

Ref<Pixmap> NewPixmap(int64_t rows, int64_t cols) {
  // Negative counts would make rasters no index reaches.
  if (rows < 0 || cols < 0) raisef("Pixmap.new: rows and cols must be >= 0, got %d×%d", rows, cols);
  // Four bytes a pixel, through the shared allocation check.
  unsigned __int128 bytes = (unsigned __int128)rows * (unsigned __int128)cols * 4;
  // The 128-bit product cannot overflow for non-negative 64-bit counts. Clamping it matters: 2^32
  // by 2^32 pixels need 2^66 bytes, which a bare cast to 64 bits would turn into 0.
  checkAllocation("Pixmap.new", bytes > UINT64_MAX ? UINT64_MAX : uint64_t(bytes));
  return newPixmapFromRGBA(std::make_shared<RgbaRaster>(ImageRect{0, 0, cols, rows}));
}

// Takes a raster with whatever bounds it has and pairs it with default blit parameters; the size
// check belongs to whoever made the raster.
Ref<Pixmap> newPixmapFromRGBA(std::shared_ptr<RgbaRaster> raster) {
  return makeRef<Pixmap>(std::move(raster), NewBlitParamsDefaults());
}

// ---------------------------------------------------------------- bindings

namespace {

Pixmap* pixmapOf(const Value& v) { return receiverAs<Pixmap>(TypeObjPair{v, nullptr}); }

void nativeNew(RunFrame* f, const TypeObjPair&) {
  // The column count is on top because scripts push rows first. It is validated while still on the
  // stack and dropped afterwards.
  int64_t cols = RequireIntegralDim("Pixmap.new cols", checkCoerceNumericToFloat(f->ds().Peek()));
  f->ds().Drop();
  int64_t rows = RequireIntegralDim("Pixmap.new rows", popNumeric(f->ds()));
  f->ds().Push(Value::object(NewPixmap(rows, cols)));
}

void nativeSetViewOrigin(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point o = popPoint(f->ds());
  px->SetViewOrigin(o.X, o.Y);
}

void nativeViewToWorld(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point q = popPoint(f->ds());
  f->ds().Push(pointValue(px->MapViewToWorld(q.X, q.Y)));
}

void nativeWorldToView(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point q = popPoint(f->ds());
  f->ds().Push(pointValue(px->MapWorldToView(q.X, q.Y)));
}

// ( row col -- row' col' ), each reduced into range, never negative.
void nativeWrap(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  int64_t col = popInt(f->ds());
  int64_t row = popInt(f->ds());
  int64_t rows = px->Rows(), cols = px->Cols();
  // Tested before the lambda runs, because integer % by zero is undefined in C++.
  if (rows == 0 || cols == 0) raise("divide by zero");
  auto wrap = [](int64_t v, int64_t m) {
    // C++ gives the remainder the sign of the dividend: -1 % 5 is -1, so 5 is added to reach 4,
    // while 7 % 5 is already 2.
    int64_t r = v % m;
    return r < 0 ? r + m : r;
  };
  f->ds().Push(Value::integer(wrap(row, rows)));
  f->ds().Push(Value::integer(wrap(col, cols)));
}

void nativeClear(RunFrame*, const TypeObjPair& p) { receiverAs<Pixmap>(p)->Clear(); }

void nativeFill(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  px->Fill(popColor(f->ds()));
}

// ( -- mat2c ): the straight colours of every pixel, rows outer.
void nativeToMat2C(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Ref<Mat2C> m = NewMat2C(px->Rows(), px->Cols());
  for (int64_t r = 0; r < m->rows; ++r) {
    // Colours are computed back from premultiplied bytes, so translucent pixels may differ
    // slightly from what was stored.
    for (int64_t c = 0; c < m->cols; ++c) m->data[size_t(r * m->cols + c)] = px->At(r, c);
  }
  f->ds().Push(Value::object(m));
}

constexpr NativeMember kViewMethods[] = {
    {"setViewOrigin", nativeSetViewOrigin},
    {"viewToWorld", nativeViewToWorld},
    {"worldToView", nativeWorldToView},
};

constexpr NativeMember kPixelMethods[] = {
    {"wrap", nativeWrap},
    {"clear", nativeClear},
    {"fill", nativeFill},
};

// The cast is unchecked and relies on being called only for the class id it is registered under
// below.
std::shared_ptr<const RasterImage> pictureOfPixmap(Object* o) { return static_cast<Pixmap*>(o)->Raster(); }

Value pixmapImage(const Value& v) {
  // Hands over the pixmap's own raster pointer; no pixels are copied here.
  return Value::object(makeRef<Image>(std::shared_ptr<const RasterImage>(pixmapOf(v)->Raster())));
}
Value pixmapRows(const Value& v) { return Value::integer(pixmapOf(v)->Rows()); }
Value pixmapCols(const Value& v) { return Value::integer(pixmapOf(v)->Cols()); }
Value pixmapParams(const Value& v) { return Value::object(Ref<BlitParams>(pixmapOf(v)->Params())); }
Value pixmapViewOrigin(const Value& v) { return pointValue(pixmapOf(v)->ViewOrigin()); }
void setPixmapViewOrigin(const Value& o, const Value& v) {
  auto* pt = v.objectAs<PointValue>();
  if (!pt) raiseTypeMismatch("Point", v);
  pixmapOf(o)->SetViewOrigin(pt->P.X, pt->P.Y);
}
void pixmapSetByOrdinal(const Value& obj, const Value& k, const Value& c) {
  pixmapOf(obj)->PutFlat(checkInt(k), checkColor(c));
}
void pixmapSetByMultiIndex(const Value& obj, const Value& c, const std::vector<Value>& idx) {
  // The count is checked before idx[0], the row, and idx[1], the column, are read.
  if (idx.size() != 2) raisef("Pixmap ![]: need 2 indexes, got %d", int64_t(idx.size()));
  pixmapOf(obj)->Put(checkInt(idx[0]), checkInt(idx[1]), checkColor(c));
}

}  // namespace

void registerPixmapType() {
  Type* t = NewRegisteringType(Pixmap::kHostName, nullZero, MakePointerTypeCheckCoerce<Pixmap>(Pixmap::kHostName));
  t->registerProperty("image", "Any", pixmapImage);
  t->registerProperty("rows", "Int", pixmapRows);
  t->registerProperty("cols", "Int", pixmapCols);
  t->registerProperty("params", "BlitParams", pixmapParams);
  t->registerProperty("viewOrigin", "Point", pixmapViewOrigin, setPixmapViewOrigin);
  t->registerNativeMethods(kViewMethods);
  t->registerItemsData("Color", nullptr, pixmapSetByOrdinal, nullptr, nullptr, nullptr, nullptr,
                       pixmapSetByMultiIndex, 2);
  t->registerNativeMethods(kPixelMethods);
  registerPixmapBlitMembers(t);
  t->registerNativeMethod("toMat2C", nativeToMat2C);
  t->registerNativeClassMethod("new", nativeNew);
  registerPictureClass(classIdOf<Pixmap>(), pictureOfPixmap);
  // Image::languageType is read at this moment, so it must be in place before this function runs.
  ApplyMixin(t, Image::languageType, registerImageCodecMembers);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Until this assignment WexelType() returns null for pixmaps.
  Pixmap::languageType = t;
}

}  // namespace wexel
