/*
 * Creates colour tables of 2, 16 and 256 entries and gives the language indexed access to them.
 * The factories start from a full-length palette and overwrite entries through Put, so entries
 * they do not reach keep the default colour. The shared accessors find the concrete palette behind
 * a value and then use the base class. Each type is registered in two steps, with its own class
 * methods added between newPaletteType and closePaletteType.
 */
#include "internal/core/draw/palette.h"

#include "internal/core/collections/list.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

const Color& PaletteBase::At(int64_t i) const { return colors[size_t(checkIndex(i, Len()))]; }

void PaletteBase::Put(int64_t i, const Color& c) { colors[size_t(checkIndex(i, Len()))] = c; }

Ref<Palette4> NewPalette4FromList(const Value& list) {
  auto* l = list.objectAs<AnyList>();
  if (!l) raiseTypeMismatch("*List", list);
  Ref<Palette4> p = makeRef<Palette4>();
  // A short list fills only the first entries. A bad item raises partway, but the palette is still
  // local then, so no caller sees it half filled.
  for (int64_t i = 0; i < l->Len(); ++i) {
    Value item = l->AtAsAny(i);
    p->Put(i, checkColor(item));
  }
  return p;
}

Ref<Palette4> NewPalette4FromSlice(std::span<const Color> colors, int64_t alpha) {
  Ref<Palette4> p = makeRef<Palette4>();
  size_t n = std::min<size_t>(16, colors.size());
  for (size_t i = 0; i < n; ++i) p->Put(int64_t(i), NewColor(colors[i].R, colors[i].G, colors[i].B, alpha));
  return p;
}

Ref<Palette8> New332Palette8(int64_t alpha) {
  // Three bits give eight levels spaced 255 / 7 apart and rounded: level 3 is 109.3, stored as
  // 109. Blue has two bits and so four levels, 85 apart.
  static constexpr uint8_t kL[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  static constexpr uint8_t kB[4] = {0, 85, 170, 255};
  Ref<Palette8> p = makeRef<Palette8>();
  // The index holds red in its top three bits, green in the next three and blue in the lowest two.
  // Entry 182 is binary 101 101 10, which selects levels 5, 5 and 2 and gives (182, 182, 170).
  for (int i = 0; i < 256; ++i) p->Put(i, NewColor(kL[i >> 5], kL[(i >> 2) & 7], kB[i & 3], alpha));
  return p;
}

namespace {

PaletteBase* paletteOf(const Value& v) {
  // Every palette kind shares these accessors; the receiver's own type
  // already chose the kind.
  auto* o = v.isObject() ? v.asObject() : nullptr;
  if (o) {
    // The base class has no class id of its own, so each concrete class is tried; a new palette
    // class must be added here too.
    if (auto* p = v.objectAs<Palette1>()) return p;
    if (auto* p = v.objectAs<Palette4>()) return p;
    if (auto* p = v.objectAs<Palette8>()) return p;
  }
  raiseTypeMismatch("*Palette", v);
}

template <class P>
void nativeNew(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(makeRef<P>()));
}

void nativeNewWithColors(RunFrame* f, const TypeObjPair&) {
  // The second colour is on top of the stack, so it is popped first and goes to entry 1.
  Color c1 = popColor(f->ds());
  Color c0 = popColor(f->ds());
  Ref<Palette1> p = makeRef<Palette1>();
  p->Put(0, c0);
  p->Put(1, c1);
  f->ds().Push(Value::object(p));
}

void nativeNewFromList(RunFrame* f, const TypeObjPair&) {
  Value list = f->ds().Peek();
  // Checked before the drop, so a wrong argument is still on the stack when this raises.
  if (!list.objectAs<AnyList>()) raiseTypeMismatch("*List", list);
  f->ds().Drop();
  f->ds().Push(Value::object(NewPalette4FromList(list)));
}

void nativeNewWebPalette(RunFrame* f, const TypeObjPair&) {
  int64_t alpha = popInt(f->ds());
  Color table[16];
  // Only the colours are taken from the web table; their alpha is then replaced by the script's
  // value.
  for (size_t i = 0; i < 16; ++i) table[i] = webColors[i].color;
  f->ds().Push(Value::object(NewPalette4FromSlice(table, alpha)));
}

void nativeNew332Palette(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(New332Palette8(popInt(f->ds()))));
}

Value paletteLen(const Value& v) { return Value::integer(paletteOf(v)->Len()); }
Value paletteGetByOrdinal(const Value& obj, const Value& i) { return colorValue(paletteOf(obj)->At(checkInt(i))); }
void paletteSetByOrdinal(const Value& obj, const Value& i, const Value& c) {
  paletteOf(obj)->Put(checkInt(i), checkColor(c));
}

// Returns a type that is not yet registered, so the caller can still add class methods before
// closing it.
template <class P>
Type* newPaletteType() {
  Type* t = NewRegisteringType(P::kHostName, nullZero, MakePointerTypeCheckCoerce<P>(P::kHostName));
  t->registerProperty("len", "Int", paletteLen);
  t->registerItemsData("Color", paletteGetByOrdinal, paletteSetByOrdinal, nullptr, nullptr, nullptr);
  t->registerNativeClassMethod("new", nativeNew<P>);
  return t;
}

template <class P>
void closePaletteType(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  P::languageType = t;
}

}  // namespace

void registerPalette1Type() {
  Type* t = newPaletteType<Palette1>();
  t->registerNativeClassMethod("newWithColors", nativeNewWithColors);
  closePaletteType<Palette1>(t);
}

void registerPalette4Type() {
  Type* t = newPaletteType<Palette4>();
  t->registerNativeClassMethod("newFromList", nativeNewFromList);
  t->registerNativeClassMethod("newWebPalette", nativeNewWebPalette);
  closePaletteType<Palette4>(t);
}

void registerPalette8Type() {
  Type* t = newPaletteType<Palette8>();
  t->registerNativeClassMethod("new332Palette", nativeNew332Palette);
  closePaletteType<Palette8>(t);
}

}  // namespace wexel
