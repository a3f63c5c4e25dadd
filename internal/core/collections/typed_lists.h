// The typed lists: StringList, the eight integer lists and the two float
// lists. Elements are stored unconverted at their own width; the
// conversions below run only at the language boundary.
//
// Entry rules (the set conversions):
//   StringList    a String, else "StringList.setCoerceFromAnyFn: expected string, got %T"
//   integer lists an Int or Uint, its low bits kept and read in the
//                 element's signedness (no range check: 200 in an Int8List
//                 is -56), else "MakeNumericListCoerceSetFn: expected integral, got %T"
//   float lists   an Int, Uint (nearest double) or Float; a Float32List
//                 rounds once more to float, overflowing to an infinity,
//                 else "MakeRealListCoerceSetFn: expected a number, got %T"
// Integer lists read back as Int (a UintList element keeps its 64 bits),
// float lists as Float (a float widens exactly), StringList as String.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/collections/list.h"

namespace wexel {

using StringList = List<std::string>;
using Int8List = List<int8_t>;
using Int16List = List<int16_t>;
using Int32List = List<int32_t>;
using IntList = List<int64_t>;
using Uint16List = List<uint16_t>;
using Uint32List = List<uint32_t>;
using UintList = List<uint64_t>;
using Float32List = List<float>;
using FloatList = List<double>;

// ---------------------------------------------------------------- conversions

ValueCoerceGetAnyFn<std::string> MakeStringListCoerceGetFn();
ValueCoerceSetFromAnyFn<std::string> MakeStringListCoerceSetFn();
// Instantiated for the eight integer element types.
template <class T>
ValueCoerceGetAnyFn<T> MakeIntegralListCoerceGetFn();
template <class T>
ValueCoerceSetFromAnyFn<T> MakeIntegralListCoerceSetFn();
// Instantiated for float and double.
template <class T>
ValueCoerceGetAnyFn<T> MakeRealListCoerceGetFn();
template <class T>
ValueCoerceSetFromAnyFn<T> MakeRealListCoerceSetFn();

// The nearest float to d; beyond the float range an infinity of the same
// sign (the plain cast would be undefined there).
float narrowToFloat32(double d) noexcept;

// ---------------------------------------------------------------- constructors
// (ByteList's own are in byte_list.h.)

// Lists typed as the registered list type of that name. n < 0 raises
// "<typeName>: capacity must be >= 0" / "<typeName>: length must be >= 0";
// a count beyond the shared allocation limit raises before anything is
// allocated.
template <class T>
Ref<List<T>> newIntegralList(std::string_view typeName, int64_t n);
template <class T>
Ref<List<T>> newIntegralListWithLen(std::string_view typeName, int64_t n);  // n zeros
template <class T>
Ref<List<T>> newRealList(std::string_view typeName, int64_t n);
template <class T>
Ref<List<T>> newRealListWithLen(std::string_view typeName, int64_t n);  // n zeros

Ref<Int8List> NewInt8ListWithCapacity(int64_t n);
Ref<Int16List> NewInt16ListWithCapacity(int64_t n);
Ref<Int32List> NewInt32ListWithCapacity(int64_t n);
Ref<IntList> NewIntListWithCapacity(int64_t n);
Ref<Uint16List> NewUint16ListWithCapacity(int64_t n);
Ref<Uint32List> NewUint32ListWithCapacity(int64_t n);
Ref<UintList> NewUintListWithCapacity(int64_t n);
Ref<Float32List> NewFloat32ListWithCapacity(int64_t n);
Ref<FloatList> NewFloatListWithCapacity(int64_t n);

Ref<Int8List> NewInt8ListWithLen(int64_t n);
Ref<Int16List> NewInt16ListWithLen(int64_t n);
Ref<Int32List> NewInt32ListWithLen(int64_t n);
Ref<IntList> NewIntListWithLen(int64_t n);
Ref<Uint16List> NewUint16ListWithLen(int64_t n);
Ref<Uint32List> NewUint32ListWithLen(int64_t n);
Ref<UintList> NewUintListWithLen(int64_t n);
Ref<Float32List> NewFloat32ListWithLen(int64_t n);
Ref<FloatList> NewFloatListWithLen(int64_t n);

Ref<StringList> NewStringList();
// "StringList.NewStringListWithCapacity: capacity must be >= 0"
Ref<StringList> NewStringListWithCapacity(int64_t n);
// n empty strings ("StringList.NewStringListWithLen: length must be >= 0")
Ref<StringList> NewStringListWithLen(int64_t n);
// Takes over the caller's array.
Ref<StringList> NewStringListFromSlice(std::vector<std::string>&& items);
// Makes a list of strings built by host code a StringList: its language
// type and string conversions; the items stay as they are.
void InitNewStringList(List<std::string>& l) noexcept;

}  // namespace wexel
