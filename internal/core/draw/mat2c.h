// The colour matrix `Mat2c`: a dense matrix of colours wrapped for drawing.
#pragma once

namespace wexel {

// Builds and registers the `Mat2c` language type under ProtoMat. Called once,
// as the last step of the generic matrix registrations.
void registerMat2CType();

}  // namespace wexel
