// The graphics context's text: measuring and drawing go straight to the
// current face, which places and composites the glyphs itself.
#include "internal/core/draw/font_face.h"
#include "internal/core/draw/gfx_context.h"

namespace wexel {

double GfxContext::measureString(std::string_view text) const { return s_.face ? s_.face->Measure(text) : 0; }

void GfxContext::drawString(std::string_view text, double x, double y) {
  if (s_.face) s_.face->Draw(*raster_, text, x, y, colorToPremulRGBA(s_.color));
}

}  // namespace wexel
