/*
 * Draws matrices as sprites onto an entity's pixmap, in three ways: one still picture, a list of
 * frames picked by a cycler's phase, or a grid of pieces that drift apart from their cells as the
 * phase grows. A script call pops the entity and the cycler, turns the entity into a SpritePlace
 * through an installed function, and HandleRender works out picture and position for blitSprite.
 * The New... functions and setters refuse null parts, bad rates and unequal shapes, and the render
 * code relies on that. Grid cells are checked as they are drawn.
 */
#include "internal/core/sim/blit_drawers.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "internal/core/draw/blit_src.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/throw.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// The release store and acquire load below pair up, so a thread that sees the function also sees
// what was written before it was installed.
std::atomic<SpritePlaceFn> gSpritePlaceFn{nullptr};

}  // namespace

void setSpritePlaceFn(SpritePlaceFn fn) noexcept { gSpritePlaceFn.store(fn, std::memory_order_release); }
SpritePlaceFn spritePlaceFn() noexcept { return gSpritePlaceFn.load(std::memory_order_acquire); }

// A null entity gives a default SpritePlace without asking the installed function. Any other value
// needs that function, so it must be installed before the first entity is drawn; until then the
// value is refused as a type mismatch.
SpritePlace spritePlaceOf(const Value& entity) {
  if (entity.isNull()) return {};
  SpritePlaceFn fn = spritePlaceFn();
  if (!fn) raiseTypeMismatch("*SimEntity", entity);
  return fn(entity);
}

void blitSprite(Pixmap& px, Mat2C* m, double x, double y) {
  // The resolved parameters and the source live on the stack: a frame
  // draws thousands of sprites.
  const BlitParams* base = px.Params();
  // Both settings are requested as kParamUseDefault, which brings in the pixmap's own Op and
  // CellPx rather than values chosen by the drawer.
  BlitParams params(1, blitResolveParam(kParamUseDefault, base->Op(), 1),
                    blitResolveParam(kParamUseDefault, base->CellPx(), 1));
  BlitSrc src(3, Value::object(m), Value());
  blitOnto(px, &src, &params, x, y);
}

namespace {

// The drawers call this before they look at any picture, so an entity without a pixmap raises with
// nothing drawn. `drawer` only names the type in the message.
Pixmap& pixmapOf(const SpritePlace& at, const char* drawer) {
  if (!at.pixmap) raisef("%s.handleRender: entity.sg.pixmap required", drawer);
  return *at.pixmap;
}

// Without a cycler the phase is 0: the first frame of an animation, or a grid with its pieces at
// their starting places.
int64_t phaseOf(const SimDrawerCycler* c) noexcept { return c ? c->currentPhase : 0; }

}  // namespace

// ---------------------------------------------------------------- BlitDrawer

void BlitDrawer::HandleRender(const SpritePlace& at, const SimDrawerCycler*) const {
  // The picture needs no null check here because NewBlitDrawer refuses one. The cycler is ignored,
  // as a still picture has no phase.
  blitSprite(pixmapOf(at, kHostName), mat_.get(), at.at.X, at.at.Y);
}

Ref<BlitDrawer> NewBlitDrawer(Ref<Mat2C> m) {
  if (!m) raise("BlitDrawer: mat is nil");
  return makeRef<BlitDrawer>(std::move(m));
}

// ---------------------------------------------------------------- AnimBlitDrawer

void AnimBlitDrawer::SetPhaseRate(int16_t rate) {
  // A new rate reaches only cyclers made afterwards, since NewCycler copies the rate into the
  // settings of each cycler.
  if (rate <= 0) raisef("AnimBlitDrawer.phaseRate: must be > 0, got %d", rate);
  phaseRate_ = rate;
}

Ref<SimDrawerCycler> AnimBlitDrawer::NewCycler() const {
  PhaseSettings s;
  s.phaseCount = lowInt16(int64_t(frames_.size()));
  s.phaseRate = phaseRate_;
  return NewSimDrawerCycler(s);
}

void AnimBlitDrawer::HandleRender(const SpritePlace& at, const SimDrawerCycler* cycler) const {
  Pixmap& px = pixmapOf(at, kHostName);
  int64_t phase = phaseOf(cycler);
  // The cycler comes from the caller and need not match this drawer's frame count, so a phase
  // outside the list falls back to frame 0. With 4 frames, phase 3 draws the last one, while 4 or
  // -1 draws the first.
  if (phase < 0 || phase >= int64_t(frames_.size())) phase = 0;
  blitSprite(px, frames_[size_t(phase)].get(), at.at.X, at.at.Y);
}

Ref<AnimBlitDrawer> NewAnimBlitDrawer(std::vector<Ref<Mat2C>> frames, int16_t rate) {
  // At least one frame must exist, because HandleRender falls back to frame 0 without looking at
  // the size again.
  if (frames.empty()) raise("AnimBlitDrawer: need at least one frame");
  if (rate <= 0) raisef("AnimBlitDrawer: phaseRate must be > 0, got %d", rate);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Indexes in the message count from 0: a null second frame is reported as frame 1.
    if (!frames[i]) raisef("AnimBlitDrawer: frame %d is nil", int64_t(i));
  }
  return makeRef<AnimBlitDrawer>(std::move(frames), rate);
}

// Copies the list into a vector of references, so later changes to the list do not alter the
// drawer's frames, though the matrices themselves stay shared. The first element that is not a
// Mat2C raises with its index.
std::vector<Ref<Mat2C>> animBlitFramesFromAnyList(const AnyList* list) {
  if (!list || list->Len() == 0) raise("AnimBlitDrawer: frames list empty");
  std::vector<Ref<Mat2C>> frames;
  frames.reserve(size_t(list->Len()));
  for (int64_t i = 0; i < list->Len(); ++i) {
    const Value& v = list->At(i);
    Mat2C* m = v.objectAs<Mat2C>();
    if (!m) raiseLabelledMismatch("AnimBlitDrawer: frame %d want Mat2c, got %T", i, v);
    frames.emplace_back(m);
  }
  return frames;
}

// ---------------------------------------------------------------- RadialAnimBlitDrawer

namespace {

// Cells lie row by row: in a matrix of 4 columns, row 2, column 1 is element 2 * 4 + 1 = 9. The
// indexes are not checked, so callers must stay within rows and cols.
const Value& radialCell(const AnyMat& m, int64_t r, int64_t c) { return m.data[size_t(r * m.cols + c)]; }

// Null counts as a mismatch here, so a caller that allows empty cells must skip them first, as
// HandleRender does.
Mat2C* radialMatAt(const AnyMat& mats, int64_t r, int64_t c) {
  const Value& v = radialCell(mats, r, c);
  Mat2C* m = v.objectAs<Mat2C>();
  if (!m) raiseLabelledMismatch("RadialAnimBlitDrawer: mats[%d][%d] want Mat2c, got %T", r, c, v);
  return m;
}

Point radialVelAt(const AnyMat& vels, int64_t r, int64_t c) {
  const Value& v = radialCell(vels, r, c);
  // A null velocity means zero: the piece stays at its cell whatever the phase.
  if (v.isNull()) return Point{};
  PointValue* p = v.objectAs<PointValue>();
  if (!p) raiseLabelledMismatch("RadialAnimBlitDrawer: vels[%d][%d] want Point, got %T", r, c, v);
  return p->P;
}

// The grid: each column as wide as its widest piece, each row as high as
// its tallest. Only pieces count; the cells that are not pieces fail when
// the drawing reaches them.
int64_t radialColWidth(const AnyMat& mats, int64_t c) {
  // A column without pieces keeps width 0, so the next column starts at the same x.
  int64_t w = 0;
  for (int64_t r = 0; r < mats.rows; ++r) {
    if (Mat2C* m = radialCell(mats, r, c).objectAs<Mat2C>()) w = std::max(w, m->cols);
  }
  return w;
}

int64_t radialRowHeight(const AnyMat& mats, int64_t r) {
  int64_t h = 0;
  for (int64_t c = 0; c < mats.cols; ++c) {
    if (Mat2C* m = radialCell(mats, r, c).objectAs<Mat2C>()) h = std::max(h, m->rows);
  }
  return h;
}

// The top-left corner of each grid cell, relative to the anchor: the
// widths of the columns before it and the heights of the rows before it.
struct RadialOrigins {
  std::vector<int64_t> x, y;
};

RadialOrigins radialCellOrigin(const AnyMat& mats) {
  RadialOrigins o;
  o.x.resize(size_t(mats.cols));
  o.y.resize(size_t(mats.rows));
  int64_t sum = 0;
  // Each origin is stored before its own width is added: widths 3, 5 and 2 give x origins 0, 3 and
  // 8. The final sum, 10, is not used.
  for (int64_t c = 0; c < mats.cols; ++c) o.x[size_t(c)] = sum, sum += radialColWidth(mats, c);
  sum = 0;
  for (int64_t r = 0; r < mats.rows; ++r) o.y[size_t(r)] = sum, sum += radialRowHeight(mats, r);
  return o;
}

}  // namespace

void RadialAnimBlitDrawer::SetVels(Ref<AnyMat> vels) {
  if (!vels) raise("RadialAnimBlitDrawer.setVels: nil");
  // HandleRender reads vels with the row and column numbers of mats, so unequal shapes would pair
  // pieces with the wrong velocities or read past the end. The cells' types are not checked until
  // drawing.
  if (vels->rows != mats_->rows || vels->cols != mats_->cols) {
    raisef("RadialAnimBlitDrawer.setVels: shape %dx%d want %dx%d", vels->rows, vels->cols, mats_->rows, mats_->cols);
  }
  vels_ = std::move(vels);
}

void RadialAnimBlitDrawer::SetPhaseRate(int16_t rate) {
  if (rate <= 0) raisef("RadialAnimBlitDrawer.phaseRate: must be > 0, got %d", rate);
  phaseRate_ = rate;
}

// phaseCount keeps its default, unlike in AnimBlitDrawer, because the phase here is a multiplier
// for the velocities and not an index into frames.
Ref<SimDrawerCycler> RadialAnimBlitDrawer::NewCycler() const {
  PhaseSettings s;
  s.phaseRate = phaseRate_;
  return NewSimDrawerCycler(s);
}

void RadialAnimBlitDrawer::HandleRender(const SpritePlace& at, const SimDrawerCycler* cycler) const {
  Pixmap& px = pixmapOf(at, kHostName);
  const AnyMat& mats = *mats_;
  const AnyMat& vels = *vels_;
  const double p = double(phaseOf(cycler));
  // Origins are worked out afresh on each draw, so a piece replaced in the shared matrix moves its
  // neighbours from the next draw on.
  const RadialOrigins o = radialCellOrigin(mats);
  for (int64_t r = 0; r < mats.rows; ++r) {
    for (int64_t c = 0; c < mats.cols; ++c) {
      // An empty cell draws nothing, yet its row and column keep the size given by their other
      // pieces.
      if (radialCell(mats, r, c).isNull()) continue;
      // A wrong cell type raises in the middle of the grid, after the pieces before it in row
      // order have been drawn.
      Mat2C* piece = radialMatAt(mats, r, c);
      Point v = radialVelAt(vels, r, c);
      // Position is anchor plus cell origin plus velocity times phase. With anchor x 100, origin
      // 3, velocity 2 and phase 4 the piece goes to 100 + 3 + 8 = 111.
      blitSprite(px, piece, at.at.X + double(o.x[size_t(c)]) + v.X * p, at.at.Y + double(o.y[size_t(r)]) + v.Y * p);
    }
  }
}

// Checks presence, shape and rate, but not the cells: a wrong piece or velocity type shows up in
// HandleRender.
Ref<RadialAnimBlitDrawer> NewRadialAnimBlitDrawer(Ref<AnyMat> mats, Ref<AnyMat> vels, int16_t rate) {
  if (!mats || !vels) raise("RadialAnimBlitDrawer: mats and vels required");
  if (mats->rows != vels->rows || mats->cols != vels->cols) {
    raisef("RadialAnimBlitDrawer: mats %dx%d vs vels %dx%d", mats->rows, mats->cols, vels->rows, vels->cols);
  }
  if (rate <= 0) raisef("RadialAnimBlitDrawer: phaseRate must be > 0, got %d", rate);
  return makeRef<RadialAnimBlitDrawer>(std::move(mats), std::move(vels), rate);
}

// ---------------------------------------------------------------- bindings

namespace {

template <class D>
D* drawerOf(const Value& v) {
  return receiverAs<D>(TypeObjPair{v, nullptr});
}

template <class D>
void nativeNewCycler(RunFrame* f, const TypeObjPair& p) {  // ( -- cycler )
  f->ds().Push(Value::object(receiverAs<D>(p)->NewCycler()));
}

template <class D>
void nativeHandleRender(RunFrame* f, const TypeObjPair& p) {  // ( entity cycler -- )
  const D* d = receiverAs<D>(p);
  // Operands come off in reverse order, the cycler first. The Ref keeps the cycler alive through
  // the draw, after it has left the stack.
  Ref<SimDrawerCycler> cycler = popObject<SimDrawerCycler>(f->ds());
  Value entity = f->ds().Pop();
  d->HandleRender(spritePlaceOf(entity), cycler.get());
}

template <class D>
Value drawerPhaseRate(const Value& o) {
  return Value::integer(drawerOf<D>(o)->PhaseRate());
}
template <class D>
void setDrawerPhaseRate(const Value& o, const Value& v) {
  D* d = drawerOf<D>(o);
  // The number is narrowed to 16 bits first, so the check for a positive rate sees the narrowed
  // value and not the script's own.
  d->SetPhaseRate(lowInt16(checkInt(v)));
}

// One table per drawer type with the same two methods, so a script can make a cycler and render
// without knowing which kind of drawer it holds.
template <class D>
constexpr NativeMember kDrawMethods[] = {
    {"newCycler", nativeNewCycler<D>},
    {"handleRender", nativeHandleRender<D>},
};

// Only starts the type. The caller adds its members and then hands it to RegisterCurrentType.
template <class D>
Type* newDrawerType() {
  return NewRegisteringType(D::kHostName, nullZero, MakePointerTypeCheckCoerce<D>(D::kHostName));
}

// ---- BlitDrawer

Value blitDrawerMat(const Value& o) { return Value::object(drawerOf<BlitDrawer>(o)->Mat()); }
Value blitDrawerRows(const Value& o) { return Value::integer(drawerOf<BlitDrawer>(o)->Mat()->rows); }
Value blitDrawerCols(const Value& o) { return Value::integer(drawerOf<BlitDrawer>(o)->Mat()->cols); }

void nativeBlitNew(RunFrame* f, const TypeObjPair&) {  // ( mat -- drawer )
  Ref<Mat2C> m = popObject<Mat2C>(f->ds());
  f->ds().Push(Value::object(NewBlitDrawer(std::move(m))));
}

// A picture that will not load is thrown, so scripts can catch it; `who`
// names the member in a refusal. A break ends the read.
bool loadFrame(RunFrame* f, const std::string& path, Ref<Mat2C>& out, std::string_view who) {
  Result<Ref<Mat2C>> m = NewMat2CFromFile(path, who);
  if (!m) {
    // Throw returns to this function, so false tells the caller to leave at once without pushing a
    // result.
    Throw(m.error().message(), f);
    return false;
  }
  out = m.value();
  return true;
}

void nativeBlitNewFromPngFile(RunFrame* f, const TypeObjPair&) {  // ( path -- drawer )
  std::string path = popText(f->ds());
  Ref<Mat2C> m;
  if (!loadFrame(f, path, m, "BlitDrawer.newFromPngFile")) return;
  f->ds().Push(Value::object(NewBlitDrawer(std::move(m))));
}

// Making a drawer from a matrix in memory carries no restriction; the variant that reads a file is
// marked SR::FileRead.
constexpr NativeMember kBlitClassMethods[] = {
    {"new", nativeBlitNew},
    {"newFromPngFile", nativeBlitNewFromPngFile, SR::FileRead},
};

// ---- AnimBlitDrawer

Value animPhaseCount(const Value& o) { return Value::integer(int64_t(drawerOf<AnimBlitDrawer>(o)->Frames().size())); }

void nativeAnimFrames(RunFrame* f, const TypeObjPair& p) {  // ( -- list )
  const std::vector<Ref<Mat2C>>& frames = receiverAs<AnimBlitDrawer>(p)->Frames();
  // Builds a new list on each call: adding or removing elements leaves the drawer as it was, but
  // the matrices in it are the drawer's own.
  Ref<AnyList> l = NewAnyListWithCapacity(int64_t(frames.size()));
  for (const Ref<Mat2C>& m : frames) l->Append(Value::object(m));
  f->ds().Push(Value::object(l));
}

void nativeAnimNew(RunFrame* f, const TypeObjPair&) {  // ( frames phaseRate -- drawer )
  int16_t rate = lowInt16(popInt(f->ds()));
  // A null list is let through here and refused by animBlitFramesFromAnyList, with the same
  // message as an empty one.
  Ref<AnyList> list = popObjectOrNone<AnyList>(f->ds());
  std::vector<Ref<Mat2C>> frames = animBlitFramesFromAnyList(list.get());
  f->ds().Push(Value::object(NewAnimBlitDrawer(std::move(frames), rate)));
}

void nativeAnimNewFromPngFiles(RunFrame* f, const TypeObjPair&) {  // ( paths phaseRate -- drawer )
  int16_t rate = lowInt16(popInt(f->ds()));
  Ref<AnyList> paths = popObjectOrNone<AnyList>(f->ds());
  if (!paths || paths->Len() == 0) raise("AnimBlitDrawer.newFromPngFiles: paths empty");
  std::vector<Ref<Mat2C>> frames;
  frames.reserve(size_t(paths->Len()));
  for (int64_t i = 0; i < paths->Len(); ++i) {
    const Value& v = paths->At(i);
    if (!v.isString()) raiseLabelledMismatch("AnimBlitDrawer.newFromPngFiles: path %d want String, got %T", i, v);
    // emplace_back adds an empty reference that loadFrame fills in place. If one file fails, the
    // frames loaded so far are released and no drawer is pushed. The rate is checked only after
    // all files have loaded.
    if (!loadFrame(f, std::string(v.asString()), frames.emplace_back(), "AnimBlitDrawer.newFromPngFiles")) return;
  }
  f->ds().Push(Value::object(NewAnimBlitDrawer(std::move(frames), rate)));
}

constexpr NativeMember kAnimClassMethods[] = {
    {"new", nativeAnimNew},
    {"newFromPngFiles", nativeAnimNewFromPngFiles, SR::FileRead},
};

// ---- RadialAnimBlitDrawer

Value radialMats(const Value& o) { return Value::object(drawerOf<RadialAnimBlitDrawer>(o)->Mats()); }
Value radialVels(const Value& o) { return Value::object(drawerOf<RadialAnimBlitDrawer>(o)->Vels()); }
// The property's check has let through null or a Mat.
void setRadialVels(const Value& o, const Value& v) {
  RadialAnimBlitDrawer* d = drawerOf<RadialAnimBlitDrawer>(o);
  // Null becomes an empty Ref, which SetVels refuses, so the old velocities stay in place.
  d->SetVels(Ref<AnyMat>(v.objectAs<AnyMat>()));
}

void nativeRadialNew(RunFrame* f, const TypeObjPair&) {  // ( mats vels phaseRate -- drawer )
  int16_t rate = lowInt16(popInt(f->ds()));
  // Null matrices pass the pops and are refused together in NewRadialAnimBlitDrawer.
  Ref<AnyMat> vels = popObjectOrNone<AnyMat>(f->ds());
  Ref<AnyMat> mats = popObjectOrNone<AnyMat>(f->ds());
  f->ds().Push(Value::object(NewRadialAnimBlitDrawer(std::move(mats), std::move(vels), rate)));
}

}  // namespace

void registerBlitDrawerType() {
  Type* t = newDrawerType<BlitDrawer>();
  t->registerProperty("mat", "Mat2c", blitDrawerMat);
  t->registerProperty("rows", "Int", blitDrawerRows);
  t->registerProperty("cols", "Int", blitDrawerCols);
  t->registerNativeMethods(kDrawMethods<BlitDrawer>);
  t->registerNativeClassMethods(kBlitClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  BlitDrawer::languageType = t;
}

void registerAnimBlitDrawerType() {
  Type* t = newDrawerType<AnimBlitDrawer>();
  t->registerProperty("phaseRate", "Int", drawerPhaseRate<AnimBlitDrawer>, setDrawerPhaseRate<AnimBlitDrawer>);
  // Has no setter, as the count follows from the frames given at creation.
  t->registerProperty("phaseCount", "Int", animPhaseCount);
  t->registerNativeMethod("frames", nativeAnimFrames);
  t->registerNativeMethods(kDrawMethods<AnimBlitDrawer>);
  t->registerNativeClassMethods(kAnimClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  AnimBlitDrawer::languageType = t;
}

void registerRadialAnimBlitDrawerType() {
  Type* t = newDrawerType<RadialAnimBlitDrawer>();
  t->registerProperty("phaseRate", "Int", drawerPhaseRate<RadialAnimBlitDrawer>,
                      setDrawerPhaseRate<RadialAnimBlitDrawer>);
  // Without a setter, mats stays the same object for the drawer's life, and each new vels is
  // measured against it. Both getters hand out the matrix itself, so a script's change to a cell
  // shows at the next draw.
  t->registerProperty("mats", "Mat", radialMats);
  t->registerProperty("vels", "Mat", radialVels, setRadialVels);
  t->registerNativeMethods(kDrawMethods<RadialAnimBlitDrawer>);
  t->registerNativeClassMethod("new", nativeRadialNew);
  GetTypeRegistrar()->RegisterCurrentType(t);
  RadialAnimBlitDrawer::languageType = t;
}

}  // namespace wexel
