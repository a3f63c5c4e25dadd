/*
 * Takes a dialog's parent window from the stack and turns a modal outcome into a returned result,
 * an error thrown in the frame or a raise.
 */
#include "wexelgui/lumoui/modal_support.h"

#include "internal/core/value/error.h"
#include "internal/core/value/fmt.h"
#include "wexelembed/embed.h"

namespace wexel::gui {

WindowObj* dialogParent(const Value& v) {
  WindowObj* w = v.objectAs<WindowObj>();
  if (!w) raisef("dialog: parent must be Window, got %T", v);
  return w;
}

Ref<WindowObj> popDialogParent(Stack<Value>& ds) {
  // The reference is taken before the drop, so the window stays held throughout.
  Ref<WindowObj> w(dialogParent(ds.Peek()));
  ds.Drop();
  return w;
}

std::optional<lumo::ModalResult> modalAnswer(RunFrame* f, lumo::ModalOutcome outcome) {
  // ThrowInFrame returns here, so the caller must stop when it gets nullopt.
  if (outcome.error == lumo::kModalAlreadyOpen) {
    ThrowInFrame(f, outcome.error);
    return std::nullopt;
  }
  if (!outcome.error.empty()) raise(outcome.error);
  return std::move(outcome.result);
}

}  // namespace wexel::gui
