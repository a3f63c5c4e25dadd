// The dialogs that open over the program's first window: a yes/no prompt
// and a dialog of typed fields, in terms that know nothing of the language.
// Both are modal (modal.h): the calling thread waits until the user closes
// them.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "wexelgui/qt/modal.h"

namespace wexel::lumo {

// Any thread but the GUI thread (waits for it): whether the program has a
// window that these dialogs can open over (firstAppWindow); false when no
// GUI loop runs.
bool appWindowOpen();

// A yes/no question titled `title` over the first window: answers 1 for
// yes (Return), 0 for no, Escape or any other close.
ModalOutcome showPrompt(std::string title, std::string body);

// One row of a field dialog: a text entry holding `text`, or (yesNo) a
// horizontal pair of "Yes" and "No" choices with "Yes" chosen when `yes`.
struct FieldRow {
  std::string label;
  bool yesNo = false;
  std::string text;
  bool yes = false;
};

// What a row holds when the user submits: its entry's text, or whether
// "Yes" is chosen.
struct FieldReading {
  std::string text;
  bool yes = false;
};

// The check of a submit (GUI thread): an error text keeps the dialog open
// and shows the text, with the keyboard focus on row `row`; otherwise the
// dialog answers 1 with `data`.
struct FieldCheck {
  std::string error;
  size_t row = 0;
  std::any data;
};
using FieldSubmitFn = std::function<FieldCheck(const std::vector<FieldReading>&)>;

struct FieldDialogSpec {
  std::string title;
  std::string body;  // shown above the rows when not empty
  std::vector<FieldRow> rows;
};

// The field dialog over the first window: the body, the rows with "Ok" and
// "Cancel" under them, and a line for the submit's error, cleared when the
// refused row is edited. Ok, or Enter in a row or on the focused Ok,
// answers through `submit`; Cancel, Escape and any other close answer 0.
ModalOutcome showFieldDialog(FieldDialogSpec spec, FieldSubmitFn submit);

}  // namespace wexel::lumo
