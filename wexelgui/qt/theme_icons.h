// The icons that scripts name for their buttons, by our own names
// ("DocumentSave", "MediaPlay", ...), in a fixed order.
//
// An icon is found when it is shown, on the GUI thread: in the current icon
// theme first, then in Adwaita (made the fallback theme, and the theme
// itself where the platform names none), and when neither has it, drawn by
// us. So a theme change reaches the buttons made after it, and an icon is
// never missing or empty.
#pragma once

#include <cstddef>

class QIcon;

namespace wexel::lumo {

size_t themeIconCount() noexcept;
// Our name of icon i (i < themeIconCount()).
const char* themeIconName(size_t i) noexcept;

// GUI thread: icon i from the themes, else drawn.
QIcon themeIcon(size_t i);
// GUI thread: the drawing that stands in for icon i.
QIcon drawnIcon(size_t i);

}  // namespace wexel::lumo
