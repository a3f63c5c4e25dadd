// Keys and pointer events as scripts see them: the `KeyEvent` value and the
// `Keys` constants, the `MouseEvent` and `ScrollEvent` records a canvas
// posts, and their registration steps. The key auto-repeat of a window is
// in key_repeat.h.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/value/object.h"
#include "internal/core/value/type.h"
#include "internal/core/value/value.h"

namespace wexel::gui {

// ---------------------------------------------------------------- keys

// A key's toolkit name and whether it went down: a value (compared by its
// contents), never shared state.
class KeyEventValue final : public Object {
 public:
  static constexpr const char* kHostName = "KeyEvent";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  KeyEventValue() noexcept : KeyEventValue(std::string(), false) {}
  KeyEventValue(std::string name, bool down) noexcept
      : Object(classIdOf<KeyEventValue>(), kCapTyped | kCapValueBox), Name(std::move(name)), Down(down) {}
  Type* WexelType() const override { return languageType; }
  bool boxEquals(const Object& o) const noexcept override;
  size_t boxHash() const noexcept override;

  const std::string Name;
  const bool Down;
};

// The KeyEvent of a key event's params [name:String down:Bool ...]. Raises
// a type mismatch for a value that is not an Event or for items of the
// wrong kinds, and "Keys.decode: Event.params must be [ name:String
// down:Bool ]" for fewer than two params.
Ref<KeyEventValue> DecodeKeyEvent(const Value& event);

// ---------------------------------------------------------------- pointer events

// The toolkit's button values and modifier bits, as the class constants
// of MouseEvent publish them.
inline constexpr int64_t kButtonPrimary = 1;
inline constexpr int64_t kButtonSecondary = 2;
inline constexpr int64_t kButtonTertiary = 4;
inline constexpr int64_t kModifierShift = 1;
inline constexpr int64_t kModifierControl = 2;
inline constexpr int64_t kModifierAlt = 4;
inline constexpr int64_t kModifierSuper = 8;

// What a mouse event says, in the toolkit's device-independent units: the
// position from the receiving widget's top-left corner, the absolute
// position from the window's.
struct MouseEventData {
  float absX = 0, absY = 0;
  float x = 0, y = 0;
  int64_t button = 0;    // one of kButton*
  int64_t modifier = 0;  // a set of kModifier* bits
};

// A scroll: positions as above and the distance scrolled.
struct ScrollEventData {
  float absX = 0, absY = 0;
  float x = 0, y = 0;
  float dx = 0, dy = 0;
};

class MouseEventObj final : public Object {
 public:
  static constexpr const char* kHostName = "MouseEvent";
  explicit MouseEventObj(const MouseEventData& d) noexcept : Object(classIdOf<MouseEventObj>(), 0), ev(d) {}
  const MouseEventData ev;
};

class ScrollEventObj final : public Object {
 public:
  static constexpr const char* kHostName = "ScrollEvent";
  explicit ScrollEventObj(const ScrollEventData& d) noexcept : Object(classIdOf<ScrollEventObj>(), 0), ev(d) {}
  const ScrollEventData ev;
};

// The language values a canvas puts in its events' params.
Value newMouseEvent(const MouseEventData& d);
Value newScrollEvent(const ScrollEventData& d);

// ---------------------------------------------------------------- the registration list's steps

void registerKeyEventType();
void registerKeysType();
void registerMouseEventType();
void registerScrollEventType();

}  // namespace wexel::gui
