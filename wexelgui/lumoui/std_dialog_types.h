// The standard dialogs' class-only types, in their order in the
// registration list: InformationDialog, ConfirmationDialog, ColorDialog,
// FileDialog.
#pragma once

namespace wexel::gui {

void registerInformationDialogType();
void registerConfirmationDialogType();
void registerColorDialogType();
void registerFileDialogType();

}  // namespace wexel::gui
