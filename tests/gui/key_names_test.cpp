// The toolkit's names of keys and its pointer codes, from Qt's numbers.
#include <gtest/gtest.h>

#include <string>

#include "wexelgui/qt/key_names.h"

using wexel::lumo::KeyPress;

namespace {

// Qt's numbers (qnamespace.h), so that the table reads as Qt reports keys.
constexpr int kEscape = 0x01000000, kTab = 0x01000001, kBacktab = 0x01000002, kBackspace = 0x01000003;
constexpr int kReturn = 0x01000004, kEnter = 0x01000005, kInsert = 0x01000006, kDelete = 0x01000007;
constexpr int kPrint = 0x01000009, kHome = 0x01000010, kEnd = 0x01000011, kLeft = 0x01000012;
constexpr int kUp = 0x01000013, kRight = 0x01000014, kDown = 0x01000015, kPageUp = 0x01000016;
// Shift, Control and Meta have one code for both the left and the right key, so the code alone
// can't tell the side; the rows below add a keysym or a scan code for that.
constexpr int kPageDown = 0x01000017, kShift = 0x01000020, kControl = 0x01000021, kMeta = 0x01000022;
constexpr int kAlt = 0x01000023, kCapsLock = 0x01000024, kF1 = 0x01000030, kF12 = 0x0100003b;
// Unlike kMeta, kSuperR and kAltGr name their side themselves: with keysym and scan code both 0
// they still give RightSuper and RightAlt.
constexpr int kSuperR = 0x01000054, kMenu = 0x01000055, kAltGr = 0x01001103, kMediaPlay = 0x01000080;
constexpr int kUnknown = 0x01ffffff;
// These are modifier flags, not key codes; they go into the modifiers field and may be or-ed
// together.
constexpr uint32_t kKeypad = 0x20000000, kShiftMod = 0x02000000;

// Each row is one key event as Qt would report it, with the name expected for it. Rows that share
// a key code differ in the field that must decide: kReturn gives "Return", but "KP_Enter" once
// kKeypad is set, while kLeft stays "Left" with that flag.
TEST(KeyNames, FromQtKeysKeysymsAndScanCodes) {
  struct Case {
    int key;
    // A 0 in keysym or scanCode means the event carries none, which tests the fallback: kShift
    // with keysym 0 and scan code 62 is RightShift, with both 0 LeftShift.
    uint32_t keysym, scanCode, modifiers;
    // UTF-8 text of the event. A key with a name of its own ignores it, as Delete does with
    // "\x7f"; for kUnknown it becomes the name, unless it is a control character such as "\x01".
    const char* text;
    // An empty string means that the key gets no name.
    const char* want;
  };
  const Case cases[] = {
      {kEscape, 0xff1b, 9, 0, "\x1b", "Escape"},
      {kReturn, 0xff0d, 36, 0, "\r", "Return"},
      {kEnter, 0xff8d, 104, kKeypad, "\r", "KP_Enter"},
      {kReturn, 0, 0, kKeypad, "\r", "KP_Enter"},  // where the keypad's Enter comes as Return
      {kTab, 0xff09, 23, 0, "\t", "Tab"},
      {kBacktab, 0xfe20, 23, kShiftMod, "", "Tab"},
      {kBackspace, 0xff08, 22, 0, "\b", "BackSpace"},
      {kInsert, 0, 0, 0, "", "Insert"},
      {kDelete, 0, 0, 0, "\x7f", "Delete"},
      {kPrint, 0, 0, 0, "", "PrintScreen"},
      {kHome, 0, 0, 0, "", "Home"},
      {kEnd, 0, 0, 0, "", "End"},
      {kLeft, 0xff51, 113, 0, "", "Left"},
      {kUp, 0, 0, 0, "", "Up"},
      {kRight, 0, 0, 0, "", "Right"},
      {kDown, 0, 0, 0, "", "Down"},
      {kLeft, 0xff96, 83, kKeypad, "", "Left"},  // the keypad's 4 without NumLock
      {kPageUp, 0xff55, 112, 0, "", "Prior"},
      {kPageDown, 0xff56, 117, 0, "", "Next"},
      {kF1, 0xffbe, 67, 0, "", "F1"},
      {kF12, 0xffc9, 96, 0, "", "F12"},
      {kCapsLock, 0xffe5, 66, 0, "", "CapsLock"},
      {kMenu, 0xff67, 135, 0, "", "Menu"},
      {0x20, 0x20, 65, 0, " ", "Space"},
      // Modifier pairs: the keysym first, the X key code without one, else left.
      {kShift, 0xffe1, 50, 0, "", "LeftShift"},
      {kShift, 0xffe2, 62, 0, "", "RightShift"},
      {kShift, 0, 62, 0, "", "RightShift"},
      {kShift, 0, 0, 0, "", "LeftShift"},
      {kControl, 0xffe3, 37, 0, "", "LeftControl"},
      {kControl, 0xffe4, 105, 0, "", "RightControl"},
      {kAlt, 0xffe9, 64, 0, "", "LeftAlt"},
      {kAlt, 0xffea, 108, 0, "", "RightAlt"},
      {kAltGr, 0xfe03, 108, 0, "", "RightAlt"},
      {kAltGr, 0, 0, 0, "", "RightAlt"},
      {kMeta, 0xffeb, 133, 0, "", "LeftSuper"},
      {kSuperR, 0xffec, 134, 0, "", "RightSuper"},
      {kSuperR, 0, 0, 0, "", "RightSuper"},
      // Letters upper case whatever the Shift state; digits and punctuation
      // as Qt reports them, on the keypad too.
      {'A', 0x61, 38, 0, "a", "A"},
      {'A', 0x41, 38, kShiftMod, "A", "A"},
      {'a', 0, 0, 0, "a", "A"},
      {'0', 0x30, 19, 0, "0", "0"},
      {'7', 0xffb7, 79, kKeypad, "7", "7"},
      {'*', 0xffaa, 63, kKeypad, "*", "*"},
      {'+', 0x2b, 21, kShiftMod, "+", "+"},
      {'\'', 0x27, 48, 0, "'", "'"},
      {',', 0, 0, 0, ",", ","},
      {'[', 0, 0, 0, "[", "["},
      {'\\', 0, 0, 0, "\\", "\\"},
      {'`', 0, 0, 0, "`", "`"},
      {0xc4, 0xe4, 48, 0, "\xc3\xa4", "\xc3\x84"},  // Ä, upper case like Qt's code
      {kMediaPlay, 0, 0, 0, "", "Media Play"},
      {kUnknown, 0, 0, 0, "\xc3\xa9", "\xc3\xa9"},  // no code: its text
      {kUnknown, 0, 0, 0, "\x01", ""},
      {0, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    // The braces fill KeyPress by position, so this order must follow its members.
    KeyPress k{c.key, c.keysym, c.scanCode, c.modifiers, c.text};
    // EXPECT rather than ASSERT, so one wrong row doesn't hide the rows after it.
    EXPECT_EQ(wexel::lumo::keyName(k), c.want) << std::hex << "key 0x" << c.key << " keysym 0x" << c.keysym;
  }
}

TEST(KeyNames, MouseButtonsAndModifiers) {
  EXPECT_EQ(wexel::lumo::mouseButtonOf(1), 1);  // left
  EXPECT_EQ(wexel::lumo::mouseButtonOf(2), 2);  // right
  EXPECT_EQ(wexel::lumo::mouseButtonOf(4), 4);  // middle
  // A button outside the three above gives 0.
  EXPECT_EQ(wexel::lumo::mouseButtonOf(8), 0);  // back
  EXPECT_EQ(wexel::lumo::modifierBitsOf(0), 0);
  // The keypad flag adds no bit, so only Shift's 1 is left.
  EXPECT_EQ(wexel::lumo::modifierBitsOf(kShiftMod | kKeypad), 1);
  // Qt's Control, Alt and Meta flags together give 14, with Shift's bit clear.
  EXPECT_EQ(wexel::lumo::modifierBitsOf(0x04000000 | 0x08000000 | 0x10000000), 2 | 4 | 8);
}

}  // namespace
