// The drawing subsystem's language types, registered in their fixed order.
#pragma once

namespace wexel {

void registerDrawTypes();

}  // namespace wexel
