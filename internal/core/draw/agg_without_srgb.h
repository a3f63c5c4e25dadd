// AGG's sRGB conversion tables, declared and never defined.
//
// AGG's colour headers name its sRGB tables (sRGB_conv_base<T>::lut) in
// inline members of plain classes (gray16, gray32 and their conversions),
// which makes every file that includes them build the tables in a static
// initialiser: a few hundred pow() calls and the maths library's pages at
// each start, although nothing here converts to or from sRGB. Declaring the
// tables' specialisations before those headers stops the implicit
// definition; a conversion that does need one fails to link instead of
// going unnoticed. Include this before any other AGG header.
#pragma once

#include <agg_gamma_lut.h>

namespace agg {
template <>
sRGB_lut<float> sRGB_conv_base<float>::lut;
template <>
sRGB_lut<int16u> sRGB_conv_base<int16u>::lut;
template <>
sRGB_lut<int8u> sRGB_conv_base<int8u>::lut;
}  // namespace agg
