#include "internal/core/draw/draw_types.h"

#include "internal/core/draw/blit.h"
#include "internal/core/draw/blit_src.h"
#include "internal/core/draw/color.h"
#include "internal/core/draw/font.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/image.h"
#include "internal/core/draw/minipaint.h"
#include "internal/core/draw/painter.h"
#include "internal/core/draw/palette.h"
#include "internal/core/draw/pixmap.h"

namespace wexel {

// Type ordinals are visible to scripts, so this order is part of the
// language: the style enums, strokes, fills, Color, fonts, the painters and
// the geometry values, then images, blits, palettes and the raster.
void registerDrawTypes() {
  registerLineCapType();
  registerLineJoinType();
  registerLineStyleType();
  registerFillStyleType();
  registerStrokeType();
  registerFillType();
  registerColorType();
  registerFontType();
  registerMinipaintType();
  registerPainterType();
  registerPathBuilderType();
  registerPointType();
  registerPoint3Type();
  registerRectType();
  registerSizeType();
  registerTextAlignType();
  registerImageType();
  registerBlitTypeType();
  registerBlitParamsType();
  registerBlitSrcType();
  registerPalette1Type();
  registerPalette4Type();
  registerPalette8Type();
  registerPixmapType();
}

}  // namespace wexel
