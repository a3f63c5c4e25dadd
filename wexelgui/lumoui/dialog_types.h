// Dialog, the class-only type through which scripts ask the user over the
// program's first window (a yes/no prompt and a dialog of typed fields),
// and Form, the form widget that can also show as a modal dialog.
#pragma once

namespace wexel::gui {

void registerDialogType();
void registerFormType();

}  // namespace wexel::gui
