/*
 * Pairs a cell matrix with the palette its kind needs and paints it onto a Pixmap's raster. The
 * factories and setters check the classes against the kind, and the drawing code relies on that
 * when it fetches the matrix. A blit reads the matrix's shape, maps the world point to the view,
 * clips through blitWindow and walks the remaining cells: a callback for the kind supplies each
 * premultiplied colour or skips the cell, and writeCell stomps or blends it. The script methods
 * pop their arguments, build or fetch a source and end in the same blitOnto.
 */
#include "internal/core/draw/blit_src.h"

#include "internal/core/draw/geometry.h"
#include "internal/core/draw/mat2c.h"
#include "internal/core/draw/palette.h"
#include "internal/core/draw/pixmap.h"
#include "internal/core/numeric/mat2_packed.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

constexpr const char* kMatNames[4] = {"Mat2i1", "Mat2i4", "Mat2u8", "Mat2c"};
constexpr const char* kPalNames[3] = {"Palette1", "Palette4", "Palette8"};

bool matFits(int64_t kind, const Value& v) {
  switch (kind) {
    case 0:
      return v.objectAs<Mat2i1>() != nullptr;
    case 1:
      return v.objectAs<Mat2i4>() != nullptr;
    case 2:
      return v.objectAs<Mat2<uint8_t>>() != nullptr;
    case 3:
      return v.objectAs<Mat2C>() != nullptr;
  }
  return false;
}

bool palFits(int64_t kind, const Value& v) {
  switch (kind) {
    case 0:
      return v.objectAs<Palette1>() != nullptr;
    case 1:
      return v.objectAs<Palette4>() != nullptr;
    case 2:
      return v.objectAs<Palette8>() != nullptr;
  }
  return false;
}

// kind must be 0 to 2, as it indexes kPalNames directly. The palette is checked before the matrix,
// so when both have the wrong class the error names the palette.
Ref<BlitSrc> newIndexed(int64_t kind, const char* who, const Value& pal, const Value& mat) {
  if (pal.isNull() || mat.isNull()) raisef("BlitSrc.%s: pal and mat required", who);
  if (!palFits(kind, pal)) raiseTypeMismatch(std::string("*") + kPalNames[kind], pal);
  if (!matFits(kind, mat)) raiseTypeMismatch(std::string("*") + kMatNames[kind], mat);
  return makeRef<BlitSrc>(kind, mat, pal);
}

}  // namespace

Ref<BlitSrc> NewBlitSrc1(const Value& pal, const Value& mat) { return newIndexed(0, "new1", pal, mat); }
Ref<BlitSrc> NewBlitSrc4(const Value& pal, const Value& mat) { return newIndexed(1, "new4", pal, mat); }
Ref<BlitSrc> NewBlitSrc8(const Value& pal, const Value& mat) { return newIndexed(2, "new8", pal, mat); }
Ref<BlitSrc> NewBlitSrcC(const Value& mat) {
  if (mat.isNull()) raise("BlitSrc.newC: mat required");
  if (!matFits(3, mat)) raiseTypeMismatch("*Mat2c", mat);
  return makeRef<BlitSrc>(3, mat, Value());
}

void BlitSrc::SetMat(const Value& v) {
  // Must come first, since kind_ indexes kMatNames in the mismatch message below.
  if (kind_ < 0 || kind_ > 3) raisef("BlitSrc.setMat: unknown kind %d", kind_);
  if (v.isNull()) raise("BlitSrc.setMat: mat required");
  // Only the class is checked: the new matrix may have another size, because Shape reads it afresh
  // at each blit.
  if (!matFits(kind_, v)) raiseLabelledMismatch("BlitSrc.setMat: need %s, got %T", kMatNames[kind_], v);
  mat_ = v;
}

void BlitSrc::SetPal(const Value& v) {
  if (kind_ < 0 || kind_ > 3) raisef("BlitSrc.setPal: unknown kind %d", kind_);
  // Kind 3 stops here even for a null palette, and so never reaches kPalNames, which has three
  // entries.
  if (kind_ == 3) raise("BlitSrc.setPal: Mat2c source has no palette");
  if (v.isNull()) raise("BlitSrc.setPal: pal required");
  if (!palFits(kind_, v)) raiseLabelledMismatch("BlitSrc.setPal: need %s, got %T", kPalNames[kind_], v);
  pal_ = v;
}

void BlitSrc::Shape(int64_t& rows, int64_t& cols) const {
  switch (kind_) {
    case 0: {
      auto* m = mat_.objectAs<Mat2i1>();
      rows = m->rows, cols = m->cols;
      return;
    }
    case 1: {
      auto* m = mat_.objectAs<Mat2i4>();
      rows = m->rows, cols = m->cols;
      return;
    }
    case 2: {
      auto* m = mat_.objectAs<Mat2<uint8_t>>();
      rows = m->rows, cols = m->cols;
      return;
    }
    case 3: {
      auto* m = mat_.objectAs<Mat2C>();
      rows = m->rows, cols = m->cols;
      return;
    }
  }
  // Reached only when no case matched; rows and cols are then left as the caller set them.
  raisef("BlitSrc: unknown kind %d", kind_);
}

namespace {

// Writes one cell's colour over the part of its square inside the clip.
template <bool kStomp>
inline void writeCell(RgbaRaster& r, const BlitWindow& w, int64_t px, int64_t py, PremulRGBA c) {
  // Stomping copies all four bytes, so a transparent cell erases what was there; blending the same
  // cell leaves the pixel unchanged.
  auto put = [&](uint8_t* p) {
    if constexpr (kStomp) {
      p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
    } else {
      PremulRGBA o = rgbaOver(c, PremulRGBA{p[0], p[1], p[2], p[3]});
      p[0] = o.R, p[1] = o.G, p[2] = o.B, p[3] = o.A;
    }
  };
  // A one-pixel cell needs no clipping, as the window's row and column ranges then match the clip
  // box exactly.
  if (w.cell == 1) {
    put(r.at(px, py));
    return;
  }
  // px and py are the cell's unclipped corner. With cell 4, px = -1 and a clip from 0 to 7, x runs
  // from 0 up to but not including 3.
  int64_t x0 = std::max(px, w.clip.MinX), x1 = std::min(px + w.cell, w.clip.MaxX);
  int64_t y0 = std::max(py, w.clip.MinY), y1 = std::min(py + w.cell, w.clip.MaxY);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* p = r.at(x0, y);
    for (int64_t x = x0; x < x1; ++x, p += 4) put(p);
  }
}

// The row loops of one source kind. `index(r, c)` reads a palette index
// (kinds 0-2) and `colour` maps it; the colour kind passes its cells.
template <bool kStomp, class Cell>
void blitCells(RgbaRaster& r, const BlitWindow& w, bool skip, Cell cell) {
  for (int64_t row = w.rowStart; row < w.rowEnd; ++row) {
    int64_t py = w.oy + row * w.cell;
    for (int64_t col = w.colStart; col < w.colEnd; ++col) {
      PremulRGBA c;
      // A false return means the cell is masked out: c holds no colour and the raster keeps its
      // pixels.
      if (!cell(row, col, skip, c)) continue;
      writeCell<kStomp>(r, w, w.ox + col * w.cell, py, c);
    }
  }
}

// Turns the run-time flag into a template argument once per blit, so the choice between copying
// and blending is not tested again for each pixel.
template <class Cell>
void blitKind(RgbaRaster& r, const BlitWindow& w, bool stomp, bool skip, Cell cell) {
  if (stomp) {
    blitCells<true>(r, w, skip, cell);
  } else {
    blitCells<false>(r, w, skip, cell);
  }
}

// The value must hold one of the three palette classes, which newIndexed and SetPal ensure for
// kinds 0 to 2. The result keeps the palette's order, so a matrix index is also an index into it.
std::vector<PremulRGBA> premulPalette(const Value& pal) {
  PaletteBase* p = pal.objectAs<Palette1>();
  if (!p) p = pal.objectAs<Palette4>();
  if (!p) p = pal.objectAs<Palette8>();
  std::vector<PremulRGBA> out;
  out.reserve(size_t(p->Len()));
  for (const Color& c : p->Colors()) out.push_back(colorToPremulRGBA(c));
  return out;
}

// The index kinds: the palette is premultiplied once per blit, and each
// cell reads its index straight from the matrix's storage.
int64_t cellIndex(const Mat2i1& m, int64_t row, int64_t col) { return m.At(row, col); }
int64_t cellIndex(const Mat2i4& m, int64_t row, int64_t col) { return m.At(row, col); }
// Row-major storage: with 5 columns, row 2 and column 3 is element 2 * 5 + 3 = 13.
int64_t cellIndex(const Mat2<uint8_t>& m, int64_t row, int64_t col) { return m.data[size_t(row * m.cols + col)]; }

template <class M>
void blitIndexed(RgbaRaster& r, const BlitWindow& w, bool stomp, bool skip, const M& m, const Value& palette) {
  std::vector<PremulRGBA> pal = premulPalette(palette);
  blitKind(r, w, stomp, skip, [&](int64_t row, int64_t col, bool sk, PremulRGBA& c) {
    int64_t k = cellIndex(m, row, col);
    // Masking goes by index, not by colour: index 0 is skipped even if its palette entry is
    // opaque, and a transparent entry at another index is still drawn.
    if (sk && k == 0) return false;
    c = pal[size_t(k)];
    return true;
  });
}

}  // namespace

void blitOnto(Pixmap& px, const BlitSrc* src, const BlitParams* params, double x, double y) {
  if (!src) raise("Pixmap.blit: src is nil");
  if (!params) raise("Pixmap.blit: params is nil");
  // Parameters straight from NewBlitParams hold -1 here. Without this check blitWindow would
  // return an empty window and the blit would silently draw nothing.
  if (params->CellPx() < 1) raisef("Pixmap.blit.cellPx: must be >= 1, got %d", params->CellPx());
  int64_t rows = 0, cols = 0;
  src->Shape(rows, cols);
  Point v = px.MapWorldToView(x, y);
  RgbaRaster& r = *px.Raster();
  BlitWindow w = blitWindow(v.X, v.Y, rows, cols, params->CellPx(), r.Bounds());
  // Leaves before the palette is premultiplied, so a blit outside the raster costs little.
  if (w.empty) return;
  // Only an exact 1 selects stomp or masking. A field still at -1 therefore means blend or no
  // mask, unlike in resolveBlitParams, whose fallback for op is stomp.
  const bool stomp = params->Op() == 1, skip = params->Mask() == 1;
  switch (src->Kind()) {
    case 0:
      blitIndexed(r, w, stomp, skip, *src->Mat().objectAs<Mat2i1>(), src->Pal());
      return;
    case 1:
      blitIndexed(r, w, stomp, skip, *src->Mat().objectAs<Mat2i4>(), src->Pal());
      return;
    case 2:
      blitIndexed(r, w, stomp, skip, *src->Mat().objectAs<Mat2<uint8_t>>(), src->Pal());
      return;
    case 3: {
      const Mat2C& m = *src->Mat().objectAs<Mat2C>();
      blitKind(r, w, stomp, skip, [&](int64_t row, int64_t col, bool sk, PremulRGBA& c) {
        const Color& cc = m.data[size_t(row * m.cols + col)];
        // A colour cell has no index, so the mask tests its alpha instead. This matters when
        // stomping, where a transparent cell would otherwise overwrite the pixel.
        if (sk && cc.A == 0) return false;
        c = colorToPremulRGBA(cc);
        return true;
      });
      return;
    }
  }
  raisef("Pixmap.blit: unknown BlitSrc kind %d", src->Kind());
}

// ---------------------------------------------------------------- bindings

namespace {

BlitSrc* srcOf(const Value& v) { return receiverAs<BlitSrc>(TypeObjPair{v, nullptr}); }

template <class T>
Value popObject(Stack<Value>& ds, const char* name) {
  return Value::object(popObjectNamed<T>(ds, name));
}

template <class P, class M>
void nativeNewIndexed(RunFrame* f, Ref<BlitSrc> (*make)(const Value&, const Value&), const char* pal,
                      const char* mat) {
  // Pops run in the reverse of pushing: a script pushes the palette, then the matrix.
  Value m = popObject<M>(f->ds(), mat);
  Value p = popObject<P>(f->ds(), pal);
  f->ds().Push(Value::object(make(p, m)));
}

void nativeNew1(RunFrame* f, const TypeObjPair&) {
  nativeNewIndexed<Palette1, Mat2i1>(f, NewBlitSrc1, "Palette1", "Mat2i1");
}
void nativeNew4(RunFrame* f, const TypeObjPair&) {
  nativeNewIndexed<Palette4, Mat2i4>(f, NewBlitSrc4, "Palette4", "Mat2i4");
}
void nativeNew8(RunFrame* f, const TypeObjPair&) {
  nativeNewIndexed<Palette8, Mat2<uint8_t>>(f, NewBlitSrc8, "Palette8", "Mat2u8");
}
void nativeNewC(RunFrame* f, const TypeObjPair&) {
  Value m = popObject<Mat2C>(f->ds(), "Mat2c");
  f->ds().Push(Value::object(NewBlitSrcC(m)));
}

constexpr NativeMember kBlitSrcClassMethods[] = {
    {"new1", nativeNew1},
    {"new4", nativeNew4},
    {"new8", nativeNew8},
    {"newC", nativeNewC},
};

// Pixmap members: the point first, then the rest from the top down.
void nativeBlit(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point at = popPoint(f->ds());
  Value src = popObject<BlitSrc>(f->ds(), "BlitSrc");
  // The pixmap's own parameters are used as they are, without filling in fields left at -1.
  blitOnto(*px, src.objectAs<BlitSrc>(), px->Params(), at.X, at.Y);
}

void nativeBlitWithOverrides(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point at = popPoint(f->ds());
  Value over = popObject<BlitParams>(f->ds(), "BlitParams");
  Value src = popObject<BlitSrc>(f->ds(), "BlitSrc");
  // Makes a fresh object, so the overrides last for this one blit and the pixmap keeps its own
  // parameters.
  Ref<BlitParams> params = resolveBlitParams(px->Params(), over.objectAs<BlitParams>());
  blitOnto(*px, src.objectAs<BlitSrc>(), params.get(), at.X, at.Y);
}

template <class P, class M>
void nativeBlitIndexed(RunFrame* f, const TypeObjPair& p, Ref<BlitSrc> (*make)(const Value&, const Value&),
                       const char* pal, const char* mat) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point at = popPoint(f->ds());
  Value m = popObject<M>(f->ds(), mat);
  Value pl = popObject<P>(f->ds(), pal);
  // The source is built for this one blit, which puts the matrix and palette through the same
  // checks as new1, new4 and new8.
  Ref<BlitSrc> src = make(pl, m);
  blitOnto(*px, src.get(), px->Params(), at.X, at.Y);
}

void nativeBlit1(RunFrame* f, const TypeObjPair& p) {
  nativeBlitIndexed<Palette1, Mat2i1>(f, p, NewBlitSrc1, "Palette1", "Mat2i1");
}
void nativeBlit4(RunFrame* f, const TypeObjPair& p) {
  nativeBlitIndexed<Palette4, Mat2i4>(f, p, NewBlitSrc4, "Palette4", "Mat2i4");
}
void nativeBlit8(RunFrame* f, const TypeObjPair& p) {
  nativeBlitIndexed<Palette8, Mat2<uint8_t>>(f, p, NewBlitSrc8, "Palette8", "Mat2u8");
}
void nativeBlitC(RunFrame* f, const TypeObjPair& p) {
  Pixmap* px = receiverAs<Pixmap>(p);
  Point at = popPoint(f->ds());
  Value m = popObject<Mat2C>(f->ds(), "Mat2c");
  Ref<BlitSrc> src = NewBlitSrcC(m);
  blitOnto(*px, src.get(), px->Params(), at.X, at.Y);
}

constexpr NativeMember kPixmapBlitMethods[] = {
    {"blit", nativeBlit},   {"blitWithOverrides", nativeBlitWithOverrides},
    {"blit1", nativeBlit1}, {"blit4", nativeBlit4},
    {"blit8", nativeBlit8}, {"blitC", nativeBlitC},
};

}  // namespace

// Only adds members to t; registering the type itself is left to the caller.
void registerPixmapBlitMembers(Type* t) { t->registerNativeMethods(kPixmapBlitMethods); }

namespace {

Value blitSrcMat(const Value& v) { return srcOf(v)->Mat(); }
void setBlitSrcMat(const Value& o, const Value& v) { srcOf(o)->SetMat(v); }
Value blitSrcPal(const Value& v) { return srcOf(v)->Pal(); }
void setBlitSrcPal(const Value& o, const Value& v) { srcOf(o)->SetPal(v); }

}  // namespace

void registerBlitSrcType() {
  Type* t = NewRegisteringType(BlitSrc::kHostName, nullZero, MakePointerTypeCheckCoerce<BlitSrc>(BlitSrc::kHostName));
  // Declared Any because the accepted class depends on the source's kind; SetMat and SetPal make
  // the actual check.
  t->registerProperty("mat", "Any", blitSrcMat, setBlitSrcMat);
  t->registerProperty("pal", "Any", blitSrcPal, setBlitSrcPal);
  t->registerNativeClassMethods(kBlitSrcClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  BlitSrc::languageType = t;
}

}  // namespace wexel
