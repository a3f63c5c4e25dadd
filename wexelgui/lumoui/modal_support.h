// What the modal members of the desktop bindings share: the window a
// dialog opens over, and turning the toolkit's modal outcome into the
// member's failure.
#pragma once

#include <optional>
#include <string>

#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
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

// The outcome's answer. Another dialog already open is the script's to
// handle: "modal: already open" is thrown (a `try` catches it) and there is
// no answer, so the member returns at once and pushes nothing. Any other
// failure is raised.
std::optional<lumo::ModalResult> modalAnswer(RunFrame* f, lumo::ModalOutcome outcome);

}  // namespace wexel::gui
