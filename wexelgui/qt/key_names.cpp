/*
 * Translates what Qt reports about keys, mouse buttons and modifiers into the toolkit's own names
 * and numbers, keeping no state. An event is first copied into a plain KeyPress, which keyName
 * then tries in stages: a table of named keys, ranges of key codes, Qt's own name for the key, and
 * last the typed text. The stages run from most to least specific, so a key takes the first name
 * that fits. Modifier keys also need their native codes, because Qt::Key_Shift and its like don't
 * tell left from right.
 */
#include "wexelgui/qt/key_names.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>

namespace wexel::lumo {

namespace {

enum class Side { Unknown, Left, Right };

// Which of a pair of modifier keys: by the X keysym when there is one,
// else by the X key code (xcb and Wayland report evdev codes plus 8).
Side sideOf(const KeyPress& k) {
  switch (k.nativeVirtualKey) {
    case 0xffe1:  // Shift_L
    case 0xffe3:  // Control_L
    case 0xffe7:  // Meta_L
    case 0xffe9:  // Alt_L
    case 0xffeb:  // Super_L
    case 0xffed:  // Hyper_L
      return Side::Left;
    case 0xffe2:  // Shift_R
    case 0xffe4:  // Control_R
    case 0xffe8:  // Meta_R
    case 0xffea:  // Alt_R
    case 0xffec:  // Super_R
    case 0xffee:  // Hyper_R
    case 0xfe03:  // ISO_Level3_Shift (AltGr)
      return Side::Right;
    default:
      break;
  }
  // Reached when the keysym is 0 or not in the list above. Left Control is evdev code 29, so 29 +
  // 8 = 37 here.
  switch (k.nativeScanCode) {
    case 37:   // Control_L
    case 50:   // Shift_L
    case 64:   // Alt_L
    case 133:  // Super_L
      return Side::Left;
    case 62:   // Shift_R
    case 105:  // Control_R
    case 108:  // Alt_R
    case 134:  // Super_R
      return Side::Right;
    default:
      return Side::Unknown;
  }
}

// The native codes win over `fallback`: Key_Control with keysym 0xffe4 gives "RightControl", and
// with no known native code "LeftControl".
std::string sided(const KeyPress& k, const char* base, Side fallback) {
  Side s = sideOf(k);
  if (s == Side::Unknown) s = fallback;
  return (s == Side::Right ? "Right" : "Left") + std::string(base);
}

std::string utf8Of(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

}  // namespace

std::string keyName(const KeyPress& k) {
  switch (k.key) {
    case Qt::Key_Escape:
      return "Escape";
    // Qt turns Shift+Tab into Key_Backtab; both get one name, and Shift stays visible in the
    // modifiers.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return "Tab";
    case Qt::Key_Backspace:
      return "BackSpace";
    case Qt::Key_Return:
      return (k.modifiers & Qt::KeypadModifier) ? "KP_Enter" : "Return";
    case Qt::Key_Enter:
      return "KP_Enter";
    case Qt::Key_Insert:
      return "Insert";
    case Qt::Key_Delete:
      return "Delete";
    case Qt::Key_Pause:
      return "Pause";
    case Qt::Key_Print:
    case Qt::Key_SysReq:
      return "PrintScreen";
    case Qt::Key_Home:
      return "Home";
    case Qt::Key_End:
      return "End";
    case Qt::Key_Left:
      return "Left";
    case Qt::Key_Up:
      return "Up";
    case Qt::Key_Right:
      return "Right";
    case Qt::Key_Down:
      return "Down";
    case Qt::Key_PageUp:
      return "Prior";
    case Qt::Key_PageDown:
      return "Next";
    case Qt::Key_Shift:
      return sided(k, "Shift", Side::Left);
    case Qt::Key_Control:
      return sided(k, "Control", Side::Left);
    case Qt::Key_Alt:
      return sided(k, "Alt", Side::Left);
    case Qt::Key_AltGr:
      return sided(k, "Alt", Side::Right);
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Hyper_L:
      return sided(k, "Super", Side::Left);
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_R:
      return sided(k, "Super", Side::Right);
    case Qt::Key_CapsLock:
      return "CapsLock";
    case Qt::Key_NumLock:
      return "NumLock";
    case Qt::Key_ScrollLock:
      return "ScrollLock";
    case Qt::Key_Menu:
      return "Menu";
    case Qt::Key_Space:
      return "Space";
    default:
      break;
  }
  const int key = k.key;
  // Qt numbers the function keys in a row: F12 is 11 past F1, and adding 1 gives "F12".
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "F" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= 'a' && key <= 'z') return std::string(1, char(key - 'a' + 'A'));
  // Space (0x20) was named in the switch, and 0x7f is a control character.
  if (key > 0x20 && key < 0x7f) return std::string(1, char(key));
  // Latin-1 and other characters: Qt reports letters in upper case.
  if (key >= 0xa0 && key < Qt::Key_Escape) return utf8Of(char32_t(key));
  // The portable text is not translated, so a name doesn't change with the user's language.
  if (key != 0 && key != Qt::Key_unknown) {
    std::string s = QKeySequence(key).toString(QKeySequence::PortableText).toStdString();
    if (!s.empty()) return s;
  }
  // Control characters are no name, such as the 0x01 that Ctrl+A can produce. The cast matters
  // where char is signed: the first UTF-8 byte of "Ä", 0xc3, would be negative and fail the test.
  if (!k.text.empty() && static_cast<unsigned char>(k.text[0]) >= 0x20 && k.text[0] != 0x7f) return k.text;
  return "";
}

KeyPress keyPressOf(const QKeyEvent& e) {
  return KeyPress{e.key(), e.nativeVirtualKey(), e.nativeScanCode(), uint32_t(e.modifiers().toInt()),
                  e.text().toStdString()};
}

bool isToolkitRepeat(const QKeyEvent& e) { return e.isAutoRepeat(); }

// Takes a single button, not a set: left and right together (3) match no case and give 0.
int64_t mouseButtonOf(int qtButton) {
  switch (qtButton) {
    case Qt::LeftButton:
      return 1;
    case Qt::RightButton:
      return 2;
    case Qt::MiddleButton:
      return 4;
    default:
      return 0;
  }
}

// The bits add up, so Shift with Control gives 1 | 2 = 3; other Qt modifiers, such as the
// keypad's, are dropped.
int64_t modifierBitsOf(uint32_t qtModifiers) {
  int64_t bits = 0;
  if (qtModifiers & Qt::ShiftModifier) bits |= 1;
  if (qtModifiers & Qt::ControlModifier) bits |= 2;
  if (qtModifiers & Qt::AltModifier) bits |= 4;
  if (qtModifiers & Qt::MetaModifier) bits |= 8;
  return bits;
}

}  // namespace wexel::lumo
