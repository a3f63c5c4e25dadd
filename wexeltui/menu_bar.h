// The shell's menu bar: five drop-downs whose closed field always shows the
// menu's title, entries with shortcuts in one column, and the rule that an
// opened menu shows no highlighted entry until Up, Down or Enter.
#pragma once

#include <string>
#include <vector>

#include "wexeltui/shell.h"

namespace wexel::tui {

class MenuDropDown final : public tk::DropDown {
 public:
  bool pending = true;   // no entry looks highlighted yet
  bool wasOpen = false;  // whether the list was open at the last draw
};

// The width to which labels are padded: the longest label (in characters)
// among the entries that have a shortcut and are not separators.
int menuShortcutLabelWidth(const std::vector<MenuItem>& entries);
std::string menuItemText(const MenuItem& item, int width);
MenuItem menuSeparator();
std::shared_ptr<MenuDropDown> newMenuDropDown(const std::string& title, int fieldWidth,
                                              const std::vector<MenuItem>& entries);
// Sets the entries of a menu (each choice resets the menu, then acts).
void setMenuEntries(MenuDropDown* menu, const std::vector<MenuItem>& entries);
void menuListPending(MenuDropDown* menu, bool pending);

// The About page's notice, under the version: what the keys do while a line
// runs, which a user typing ahead would otherwise learn by losing keys. The
// page has room for four rows of 48 columns under the version.
constexpr const char* kAboutNotice =
    "A stack language of the Forth family. While the legend shows BUSY a line runs and typed keys are not "
    "taken: ^B breaks the line, ^C copies.";

}  // namespace wexel::tui
