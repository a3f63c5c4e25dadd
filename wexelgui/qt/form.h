// A form of our toolkit: labelled rows of other records' widgets, with a
// submit and a cancel button that show while their callbacks are set. It
// sits in a window or container like any widget, or shows as a modal
// dialog of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wexelgui/qt/modal.h"
#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

class Form final : public Widget {
 public:
  Form() = default;

  // Any thread, queued: a row after the others, `label` beside the
  // record's widget. A widget that holds this form (or is it) is left out.
  void append(std::string label, std::shared_ptr<Widget> w);
  // Any thread, queued: the callback of the submit (cancel) button, which
  // shows while there is one; an empty function takes it away. Replaces
  // the earlier one. Called on the GUI thread.
  void setOnSubmit(std::function<void()> fn);
  void setOnCancel(std::function<void()> fn);

  // Any thread but the GUI thread: shows the form in a modal dialog titled
  // `title` over `parent` and waits: 1 when it is submitted (Enter in one
  // of its rows too), 0 when it is cancelled or the dialog closed any other
  // way. Meanwhile its own callbacks are not called; afterwards they are
  // back. The form's widget returns to where it was shown (or, when its
  // place has gone, to no place).
  ModalOutcome showModal(const std::shared_ptr<Window>& parent, std::string title);

 private:
  class View;
  class Dialog;
  QWidget* build() override;
  // GUI thread: the buttons follow the callbacks in force.
  void callbacksChanged();
  // GUI thread: the button pressed.
  void pressed(bool submit);

  // GUI thread. The modal's closers stand in for the script's callbacks
  // while the form is shown modally.
  std::function<void()> onSubmit_, onCancel_;
  std::function<void()> modalSubmit_, modalCancel_;
};

}  // namespace wexel::lumo
