// Icon: the class-only type whose constants name the theme icons that a
// button can show. A constant's value is a toolkit resource with no
// language type of its own: it serves only as the icon of
// Button.newWithIcon.
#pragma once

#include <cstddef>

#include "internal/core/value/object.h"

namespace wexel::gui {

class IconObj final : public Object {
 public:
  static constexpr const char* kHostName = "lumo.Resource";
  explicit IconObj(size_t index) noexcept : Object(classIdOf<IconObj>(), 0), index(index) {}
  const size_t index;  // in lumo's theme icons (theme_icons.h)
};

void registerIconType();

}  // namespace wexel::gui
