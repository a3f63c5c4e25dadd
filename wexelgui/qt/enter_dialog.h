// A dialog whose Enter is its own rather than a default button's, as in
// the field dialogs: Enter on a focused push button clicks it, anywhere
// else (a field, a choice) it calls `submit`, as the dialog's affirmative
// button would (enterPressesDialog). Its buttons are made without the
// default role (setAutoDefault(false)); with Qt's default buttons, Enter
// went to the last button the focus had passed through, Cancel as often
// as not.
#pragma once

#include <QDialog>
#include <QKeyEvent>
#include <functional>

#include "wexelgui/qt/modal.h"

namespace wexel::lumo {

class EnterDialog final : public QDialog {
 public:
  using QDialog::QDialog;
  std::function<void()> submit;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!enterPressesDialog(this, e, submit)) QDialog::keyPressEvent(e);
  }
};

}  // namespace wexel::lumo
