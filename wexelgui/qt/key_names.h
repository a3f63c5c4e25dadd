// The toolkit's names of keys and its pointer codes, from what Qt reports,
// in plain numbers: this header includes nothing of Qt, so code and tests
// outside the toolkit layer can use it.
//
// Names: "Escape", "Return" (the main Enter), "KP_Enter" (the keypad's),
// "Tab", "BackSpace", "Insert", "Delete", "Left", "Right", "Up", "Down",
// "Prior", "Next", "Home", "End", "F1" … "F35", "Space", "LeftShift",
// "RightShift", "LeftControl", "RightControl", "LeftAlt", "RightAlt",
// "LeftSuper", "RightSuper", "Menu", "PrintScreen", "CapsLock", "NumLock",
// "ScrollLock", "Pause". Letters are their upper-case letter whatever the
// Shift state ("A"), digits their digit ("0" … "9"); other printable keys
// the character Qt reports for them (",", "[", "+", "Ä"), keypad keys
// included. A key Qt has no code for is named by its text, else "".
#pragma once

#include <cstdint>
#include <string>

class QKeyEvent;

namespace wexel::lumo {

// One key press or release as Qt reports it.
struct KeyPress {
  int key = 0;                    // Qt::Key
  uint32_t nativeVirtualKey = 0;  // the X keysym under xcb, else 0
  uint32_t nativeScanCode = 0;    // the X key code under xcb
  uint32_t modifiers = 0;         // Qt::KeyboardModifiers
  std::string text;               // UTF-8
};

std::string keyName(const KeyPress& k);

// The same for a Qt key event.
KeyPress keyPressOf(const QKeyEvent& e);
// Qt repeats a held key as presses and releases marked as auto-repeated:
// script windows drop both, since their own auto-repeat makes the repeats.
bool isToolkitRepeat(const QKeyEvent& e);

// A Qt mouse button as MouseEvent's button value: 1 primary, 2 secondary,
// 4 tertiary, 0 for any other.
int64_t mouseButtonOf(int qtButton);
// Qt keyboard modifiers as MouseEvent's modifier bits: 1 Shift, 2 Control,
// 4 Alt, 8 Super.
int64_t modifierBitsOf(uint32_t qtModifiers);

}  // namespace wexel::lumo
