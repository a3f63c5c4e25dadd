// What the modal members of the desktop bindings share: the window a
// dialog opens over, and turning the toolkit's modal outcome into the
// member's failure.
#pragma once

#include <string>

#include "internal/core/value/references.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"
#include "wexelgui/lumoui/window_type.h"
#include "wexelgui/qt/modal.h"

namespace wexel::gui {

// The parent of a dialog: a Window, else "dialog: parent must be Window,
// got %T" (null too).
WindowObj* dialogParent(const Value& v);
// Pops the parent, checked as above.
Ref<WindowObj> popDialogParent(Stack<Value>& ds);

// Raises the outcome's failure ("modal: already open", ...) or gives its
// answer.
lumo::ModalResult modalResultOrRaise(lumo::ModalOutcome outcome);

}  // namespace wexel::gui
