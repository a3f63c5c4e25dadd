/*
 * Holds and validates the mask, op and cell size of a blit, works out which source cells reach the
 * raster, and exposes the parameters and the two BlitType values to scripts. Parameters come in
 * two forms: partial sets, in which -1 marks an unset field, and full sets made by laying one over
 * another. The setters, whether called from C++ or through the script properties, go through the
 * same range checks, while construction does not. Each register function builds its type, adds the
 * members, registers it and then stores it in the class's languageType.
 */
#include "internal/core/draw/blit.h"

#include <algorithm>

#include "internal/core/draw/named_const.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

int64_t requireBlitMask(int64_t v) {
  if (v != 0 && v != 1) raisef("BlitParams.mask: want 0 (off) or 1 (on), got %d", v);
  return v;
}

int64_t requireBlitParamsOp(int64_t v) {
  if (v != 0 && v != 1) raisef("BlitParams.op: want 0 (blend) or 1 (stomp), got %d", v);
  return v;
}

int64_t requireBlitParamsCellPx(int64_t v) {
  if (v < 1) raisef("BlitParams.cellPx: want >= 1, got %d", v);
  return v;
}

void BlitParams::SetMask(int64_t v) { mask_ = requireBlitMask(v); }
void BlitParams::SetOp(int64_t v) { op_ = requireBlitParamsOp(v); }
void BlitParams::SetCellPx(int64_t v) { cellPx_ = requireBlitParamsCellPx(v); }

Ref<BlitParams> NewBlitParams() { return makeRef<BlitParams>(-1, -1, -1); }
Ref<BlitParams> NewBlitParamsDefaults() { return makeRef<BlitParams>(0, 1, 1); }

// Builds a new object and leaves both inputs untouched. Because the fallbacks are 0, 1 and 1, an
// unset field cannot survive: an override of (-1, 0, -1) over a base of (0, -1, 8) gives (0, 0,
// 8).
Ref<BlitParams> resolveBlitParams(const BlitParams* base, const BlitParams* over) {
  if (!base || !over) raise("resolveBlitParams: base and over are both required");
  return makeRef<BlitParams>(blitResolveParam(over->Mask(), base->Mask(), 0),
                             blitResolveParam(over->Op(), base->Op(), 1),
                             blitResolveParam(over->CellPx(), base->CellPx(), 1));
}

BlitWindow blitWindow(double x, double y, int64_t rows, int64_t cols, int64_t cell, const ImageRect& bounds) {
  BlitWindow w;
  w.cell = cell;
  w.ox = roundHalfAway(x);
  w.oy = roundHalfAway(y);
  // An empty source or a cell below one pixel returns with empty still true, which also keeps a
  // zero cell away from the divisions below.
  if (rows <= 0 || cols <= 0 || cell <= 0) return w;
  // Work in 128 bits so that huge cells or far origins cannot wrap.
  using I = __int128;
  I x0 = w.ox, y0 = w.oy, x1 = x0 + I(cols) * cell, y1 = y0 + I(rows) * cell;
  I cx0 = std::max<I>(x0, bounds.MinX), cy0 = std::max<I>(y0, bounds.MinY);
  I cx1 = std::min<I>(x1, bounds.MaxX), cy1 = std::min<I>(y1, bounds.MaxY);
  if (cx0 >= cx1 || cy0 >= cy1) return w;
  // The box overlaps the bounds here, so its corners fit back into 64 bits.
  w.clip = ImageRect{int64_t(cx0), int64_t(cy0), int64_t(cx1), int64_t(cy1)};
  // Rounds down, so a cell that straddles the left edge is kept: with x0 = -5, cell 4 and a clip
  // starting at 0, 5 / 4 = 1, and column 1 covers pixels -1 to 2.
  w.colStart = int64_t(std::max<I>(0, (cx0 - x0) / cell));
  w.rowStart = int64_t(std::max<I>(0, (cy0 - y0) / cell));
  // Rounds up to an exclusive end: in the same case with 3 columns x1 is 7, so (7 + 5 + 3) / 4 = 3
  // and the last, partly or wholly visible column is kept.
  w.colEnd = int64_t(std::min<I>(cols, (cx1 - x0 + cell - 1) / cell));
  w.rowEnd = int64_t(std::min<I>(rows, (cy1 - y0 + cell - 1) / cell));
  w.empty = w.colStart >= w.colEnd || w.rowStart >= w.rowEnd;
  return w;
}

// ---------------------------------------------------------------- bindings

namespace {

BlitParams* paramsOf(const Value& v) { return receiverAs<BlitParams>(TypeObjPair{v, nullptr}); }

Value intConst(int64_t v) { return Value::integer(v); }

void nativeNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewBlitParams())); }

}  // namespace

// BlitType values are Ints carrying their own language type; a host integer
// type with two named constants.
class BlitTypeValue final : public Object {
 public:
  static constexpr const char* kHostName = "BlitType";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit BlitTypeValue(int64_t v = 0) noexcept : Object(classIdOf<BlitTypeValue>(), kCapTyped | kCapValueBox), V(v) {}
  Type* WexelType() const override { return languageType; }
  // Casts without a check, so o must be a BlitTypeValue as well.
  bool boxEquals(const Object& o) const noexcept override { return V == static_cast<const BlitTypeValue&>(o).V; }
  size_t boxHash() const noexcept override { return std::hash<int64_t>{}(V); }
  const int64_t V;
};

namespace {

// The 0 here and the 1 below are the numbers requireBlitParamsOp accepts for blend and stomp.
Value blitTypeBlend(const Value&) { return Value::object(makeRef<BlitTypeValue>(0)); }
Value blitTypeStomp(const Value&) { return Value::object(makeRef<BlitTypeValue>(1)); }

}  // namespace

void registerBlitTypeType() {
  Type* t = NewRegisteringType(BlitTypeValue::kHostName, MakeHostTypeZero<BlitTypeValue>(),
                               MakeHostTypeCheckCoerce<BlitTypeValue>(BlitTypeValue::kHostName));
  t->registerClassProperty("blend", "BlitType", blitTypeBlend);
  t->registerClassProperty("stomp", "BlitType", blitTypeStomp);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Until this assignment, WexelType of a BlitTypeValue returns null.
  BlitTypeValue::languageType = t;
}

namespace {

Value blitParamsMask(const Value& v) { return intConst(paramsOf(v)->Mask()); }
void setBlitParamsMask(const Value& o, const Value& v) { paramsOf(o)->SetMask(checkInt(v)); }
Value blitParamsOp(const Value& v) { return intConst(paramsOf(v)->Op()); }
void setBlitParamsOp(const Value& o, const Value& v) { paramsOf(o)->SetOp(checkInt(v)); }
Value blitParamsCellPx(const Value& v) { return intConst(paramsOf(v)->CellPx()); }
void setBlitParamsCellPx(const Value& o, const Value& v) { paramsOf(o)->SetCellPx(checkInt(v)); }

}  // namespace

void registerBlitParamsType() {
  Type* t = NewRegisteringType(BlitParams::kHostName, nullZero, MakePointerTypeCheckCoerce<BlitParams>(BlitParams::kHostName));
  t->registerProperty("mask", "Int", blitParamsMask, setBlitParamsMask);
  t->registerProperty("op", "Int", blitParamsOp, setBlitParamsOp);
  t->registerProperty("cellPx", "Int", blitParamsCellPx, setBlitParamsCellPx);
  // Scripts can read -1 here, yet the property setters refuse it; unset fields come from the class
  // method new.
  registerNamedConst(t, "Int", "ParamUseDefault", namedIntConst<-1>);
  registerNamedConst(t, "Int", "MaskOn", namedIntConst<1>);
  registerNamedConst(t, "Int", "MaskOff", namedIntConst<0>);
  registerNamedConst(t, "Int", "OpStomp", namedIntConst<1>);
  registerNamedConst(t, "Int", "OpBlend", namedIntConst<0>);
  t->registerNativeClassMethod("new", nativeNew);
  GetTypeRegistrar()->RegisterCurrentType(t);
  BlitParams::languageType = t;
}

}  // namespace wexel
