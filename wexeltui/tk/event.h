// Input events of the terminal widget toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace wexel::tui::tk {

enum class Key : uint16_t {
  None,
  Rune,  // a printable character (KeyEvent::rune)
  Enter, Tab, Backtab, Backspace, Esc, Delete, Insert,
  Up, Down, Left, Right, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Ctrl,  // Ctrl + a letter (KeyEvent::rune holds the lower-case letter)
};

enum Mod : uint8_t { ModNone = 0, ModShift = 1, ModAlt = 2, ModCtrl = 4 };

struct KeyEvent {
  Key key = Key::None;
  char32_t rune = 0;
  uint8_t mods = ModNone;

  static KeyEvent of(Key k, uint8_t m = ModNone) { return {k, 0, m}; }
  static KeyEvent ch(char32_t r, uint8_t m = ModNone) { return {Key::Rune, r, m}; }
  // Ctrl + letter; Ctrl+J is Key::Ctrl with rune 'j' (never Enter).
  static KeyEvent ctrl(char letter) { return {Key::Ctrl, static_cast<char32_t>(letter), ModCtrl}; }
  bool is(Key k) const { return key == k; }
  bool isCtrl(char letter) const { return key == Key::Ctrl && rune == static_cast<char32_t>(letter); }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : uint8_t { None, Left, Middle, Right, WheelUp, WheelDown };

// What happened. Backends report Press, Release, Move and the wheel; the
// application adds Click and DoubleClick (click synthesis).
enum class MouseAction : uint8_t { Press, Release, Move, Click, DoubleClick, WheelUp, WheelDown };

struct MouseEvent {
  int x = 0, y = 0;
  MouseButton button = MouseButton::None;
  MouseAction action = MouseAction::Press;
  uint8_t mods = ModNone;
};

struct PasteEvent {
  std::string text;
};

struct ResizeEvent {
  int width = 0, height = 0;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent>;

}  // namespace wexel::tui::tk
