/*
 * Builds the string, integer and float lists and supplies the function pairs that convert their
 * elements. Each list is created with a language type, a get function and a set function, then
 * sized; from there its elements stay in native form and the functions run when a value crosses to
 * or from the language. The templates are defined here and instantiated explicitly near the end.
 */
#include "internal/core/collections/typed_lists.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "internal/core/collections/byte_list.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

// ---------------------------------------------------------------- conversions

namespace {

Value stringGet(const std::string& e) { return Value::string(e); }
std::string stringSet(const Value& v) {
  if (!v.isString()) raiseLabelledMismatch("StringList.setCoerceFromAnyFn: expected string, got %T", v);
  return std::string(v.asString());
}

// For example, a uint8_t 200 reads as 200, an int8_t -56 as -56, and the largest uint64_t,
// 18446744073709551615, as -1.
template <class T>
Value integralGet(const T& e) {
  // Signed elements widen with their sign, unsigned ones with zeros; a
  // 64-bit unsigned element keeps its bits and reads as signed.
  if constexpr (std::is_signed_v<T>) return Value::integer(int64_t(e));
  else return Value::integer(int64_t(uint64_t(e)));
}
template <class T>
T integralSet(const Value& v) {
  if (!v.isInt() && !v.isUint()) raiseLabelledMismatch("MakeNumericListCoerceSetFn: expected integral, got %T", v);
  // An Int 300 stored as uint8_t becomes 44 (300 - 256), and -1 stored as uint16_t becomes 65535.
  return T(v.asUint());  // the low bits, modulo 2^width (no range check)
}

template <class T>
Value realGet(const T& e) {
  // Widening shows the rounding done at entry: 0.1 stored as a float reads back as about
  // 0.10000000149.
  return Value::floating(double(e));
}
template <class T>
T realSet(const Value& v) {
  // All kinds pass through double, so integers beyond 2^53 may round: 9007199254740993 is stored
  // as 9007199254740992. For a float element a second rounding follows.
  double d;
  switch (v.kind()) {
    case Kind::Int: d = double(v.asInt()); break;
    case Kind::Uint: d = double(v.asUint()); break;
    case Kind::Float: d = v.asFloat(); break;
    default: raiseLabelledMismatch("MakeRealListCoerceSetFn: expected a number, got %T", v);
  }
  if constexpr (std::is_same_v<T, float>) return narrowToFloat32(d);
  else return d;
}

}  // namespace

float narrowToFloat32(double d) noexcept {
  // Round-to-nearest overflows to infinity from the midpoint between the
  // largest float and 2^128 upwards; below that the cast is exact rounding.
  constexpr double kOverflow = 0x1.ffffffp127;
  // The midpoint itself counts as overflow, since a tie rounds to even and so away from the
  // largest float. Thus 3.5e38 gives infinity, while 3.4028235e38, just above the largest float
  // but below the midpoint, falls through to the cast and gives that largest float. Infinities and
  // NaN skip this branch because the cast carries them over.
  if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

ValueCoerceGetAnyFn<std::string> MakeStringListCoerceGetFn() { return &stringGet; }
ValueCoerceSetFromAnyFn<std::string> MakeStringListCoerceSetFn() { return &stringSet; }

template <class T>
ValueCoerceGetAnyFn<T> MakeIntegralListCoerceGetFn() {
  return &integralGet<T>;
}
template <class T>
ValueCoerceSetFromAnyFn<T> MakeIntegralListCoerceSetFn() {
  return &integralSet<T>;
}
template <class T>
ValueCoerceGetAnyFn<T> MakeRealListCoerceGetFn() {
  return &realGet<T>;
}
template <class T>
ValueCoerceSetFromAnyFn<T> MakeRealListCoerceSetFn() {
  return &realSet<T>;
}

// ---------------------------------------------------------------- constructors

namespace {

// Shared by the integer and float constructors. typeName serves twice, to look up the language
// type and to label a sizing error, so it has to be the registered name that belongs to T.
template <class T>
Ref<List<T>> makeSized(std::string_view typeName, int64_t n, bool withLen, ValueCoerceGetAnyFn<T> get,
                       ValueCoerceSetFromAnyFn<T> set) {
  Ref<List<T>> l;
  if constexpr (std::is_same_v<T, uint8_t>) {
    // Every list of bytes is a ByteList, whose buffer streams can share.
    auto b = makeRef<ByteList>();
    // A ByteList is made without arguments, so its type and conversions are attached afterwards;
    // the other lists take them in the constructor.
    b->setLanguageFace(listTypeNamed(typeName), get, set);
    l = b;
  } else {
    l = makeRef<List<T>>(listTypeNamed(typeName), get, set);
  }
  // withLen picks between n elements present from the start and an empty list with room for n.
  sizeNewListItems(l->items(), n, withLen, typeName);
  return l;
}

}  // namespace

template <class T>
Ref<List<T>> newIntegralList(std::string_view typeName, int64_t n) {
  return makeSized<T>(typeName, n, false, &integralGet<T>, &integralSet<T>);
}
template <class T>
Ref<List<T>> newIntegralListWithLen(std::string_view typeName, int64_t n) {
  return makeSized<T>(typeName, n, true, &integralGet<T>, &integralSet<T>);
}
template <class T>
Ref<List<T>> newRealList(std::string_view typeName, int64_t n) {
  return makeSized<T>(typeName, n, false, &realGet<T>, &realSet<T>);
}
template <class T>
Ref<List<T>> newRealListWithLen(std::string_view typeName, int64_t n) {
  return makeSized<T>(typeName, n, true, &realGet<T>, &realSet<T>);
}

// The header only declares these templates, so an element type without a line here compiles in its
// callers but fails to link.
#define WEXEL_INTEGRAL(T)                                                          \
  template ValueCoerceGetAnyFn<T> MakeIntegralListCoerceGetFn<T>();                \
  template ValueCoerceSetFromAnyFn<T> MakeIntegralListCoerceSetFn<T>();            \
  template Ref<List<T>> newIntegralList<T>(std::string_view, int64_t);             \
  template Ref<List<T>> newIntegralListWithLen<T>(std::string_view, int64_t);
WEXEL_INTEGRAL(int8_t)
WEXEL_INTEGRAL(int16_t)
WEXEL_INTEGRAL(int32_t)
WEXEL_INTEGRAL(int64_t)
WEXEL_INTEGRAL(uint8_t)
WEXEL_INTEGRAL(uint16_t)
WEXEL_INTEGRAL(uint32_t)
WEXEL_INTEGRAL(uint64_t)
#undef WEXEL_INTEGRAL
#define WEXEL_REAL(T)                                                          \
  template ValueCoerceGetAnyFn<T> MakeRealListCoerceGetFn<T>();                \
  template ValueCoerceSetFromAnyFn<T> MakeRealListCoerceSetFn<T>();            \
  template Ref<List<T>> newRealList<T>(std::string_view, int64_t);             \
  template Ref<List<T>> newRealListWithLen<T>(std::string_view, int64_t);
WEXEL_REAL(float)
WEXEL_REAL(double)
#undef WEXEL_REAL

#define WEXEL_FIXED(NAME, T, MAKER, TYPENAME)                                                     \
  Ref<List<T>> New##NAME##ListWithCapacity(int64_t n) { return MAKER<T>(TYPENAME, n); }           \
  Ref<List<T>> New##NAME##ListWithLen(int64_t n) { return MAKER##WithLen<T>(TYPENAME, n); }
WEXEL_FIXED(Int8, int8_t, newIntegralList, "Int8List")
WEXEL_FIXED(Int16, int16_t, newIntegralList, "Int16List")
WEXEL_FIXED(Int32, int32_t, newIntegralList, "Int32List")
WEXEL_FIXED(Int, int64_t, newIntegralList, "IntList")
WEXEL_FIXED(Uint16, uint16_t, newIntegralList, "Uint16List")
WEXEL_FIXED(Uint32, uint32_t, newIntegralList, "Uint32List")
WEXEL_FIXED(Uint, uint64_t, newIntegralList, "UintList")
WEXEL_FIXED(Float32, float, newRealList, "Float32List")
WEXEL_FIXED(Float, double, newRealList, "FloatList")
#undef WEXEL_FIXED

Ref<ByteList> NewByteListWithCapacity(int64_t n) {
  // The downcast is valid because makeSized builds a ByteList whenever T is uint8_t. The temporary
  // Ref lives until the end of the full expression, so the list is still held while the new Ref is
  // made.
  return Ref<ByteList>(static_cast<ByteList*>(newIntegralList<uint8_t>("ByteList", n).get()));
}
Ref<ByteList> NewByteListWithLen(int64_t n) {
  return Ref<ByteList>(static_cast<ByteList*>(newIntegralListWithLen<uint8_t>("ByteList", n).get()));
}

// ---------------------------------------------------------------- StringList

namespace {
Ref<StringList> makeStringList() {
  return makeRef<StringList>(listType(ListTypeId::StringList), &stringGet, &stringSet);
}
// Unlike makeSized, the type comes from a fixed id, so who serves only as the label of a sizing
// error.
Ref<StringList> makeSizedStringList(int64_t n, bool withLen, std::string_view who) {
  auto l = makeStringList();
  sizeNewListItems(l->items(), n, withLen, who);
  return l;
}
}  // namespace

Ref<StringList> NewStringList() { return makeStringList(); }

Ref<StringList> NewStringListWithCapacity(int64_t n) {
  return makeSizedStringList(n, false, "StringList.NewStringListWithCapacity");
}

Ref<StringList> NewStringListWithLen(int64_t n) { return makeSizedStringList(n, true, "StringList.NewStringListWithLen"); }

// The array already exists, so no count is checked or reserved; the strings are moved in, not
// copied.
Ref<StringList> NewStringListFromSlice(std::vector<std::string>&& items) {
  auto l = makeStringList();
  l->setItems(std::move(items));
  return l;
}

// Attaches the same type and functions as makeStringList, so the two must be changed together.
void InitNewStringList(List<std::string>& l) noexcept {
  l.setLanguageFace(listType(ListTypeId::StringList), &stringGet, &stringSet);
}

}  // namespace wexel
