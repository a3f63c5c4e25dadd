#include "internal/core/draw/mat2c.h"

namespace wexel {

// Colours arrive with the drawing library; until then the colour matrix has
// no type, and its catalog place stays free for it.
void registerMat2CType() {}

}  // namespace wexel
