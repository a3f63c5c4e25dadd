#include "wexelgui/qt/form.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "wexelgui/qt/app.h"

namespace wexel::lumo {

// The form's Qt widget: the rows, then the buttons.
class Form::View final : public QWidget {
 public:
  explicit View(std::weak_ptr<Widget> record) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rows = new QFormLayout;
    column->addLayout(rows);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel = new QPushButton("Cancel", this);
    submit = new QPushButton("Submit", this);
    buttons->addWidget(cancel);
    buttons->addWidget(submit);
    // Enter is the modal dialog's own (Dialog::keyPressEvent): no button is
    // made the dialog's default, to be pressed from elsewhere.
    cancel->setAutoDefault(false);
    submit->setAutoDefault(false);
    column->addLayout(buttons);
    column->addStretch(1);
    // The widget may outlive its record by a turn of the loop.
    for (bool isSubmit : {true, false})
      connect(isSubmit ? submit : cancel, &QPushButton::clicked, this, [record, isSubmit] {
        if (auto r = record.lock()) static_cast<Form&>(*r).pressed(isSubmit);
      });
  }

  QFormLayout* rows;
  QPushButton* cancel;
  QPushButton* submit;
};

namespace {

// The first widget of the rows, in row order, that Tab can reach.
QWidget* firstTabStop(QFormLayout* rows) {
  auto takesTab = [](QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden(); };
  for (int i = 0; i < rows->rowCount(); i++) {
    QLayoutItem* item = rows->itemAt(i, QFormLayout::FieldRole);
    QWidget* field = item ? item->widget() : nullptr;
    if (!field) continue;
    if (takesTab(field)) return field;
    for (QWidget* c : field->findChildren<QWidget*>())
      if (takesTab(c)) return c;
  }
  return nullptr;
}

}  // namespace

// The modal dialog a form shows in. It takes the form's widget from where
// it is shown, leaving a stand-in in its place, and gives it back when the
// modal ends or when the dialog goes first (its parent window deleted, say):
// the widget belongs to its record and must never go with the dialog.
class Form::Dialog final : public QDialog {
 public:
  Dialog(QWidget* parent, std::shared_ptr<Form> form) : QDialog(parent), form_(std::move(form)) {
    auto* column = new QVBoxLayout(this);
    QWidget* w = form_->qwidget();
    if (QWidget* from = w->parentWidget(); from && from->layout()) {
      auto* standIn = new QWidget;
      if (QLayoutItem* item = from->layout()->replaceWidget(w, standIn)) {
        delete item;
        standIn_ = standIn;
      } else {
        delete standIn;
      }
    }
    column->addWidget(w);
    w->setVisible(form_->visible());
    // The buttons, made with the form before any row, come first in Qt's
    // focus chain: the first row that takes the keyboard has it instead.
    if (QWidget* first = firstTabStop(static_cast<View*>(w)->rows)) first->setFocus();
  }
  ~Dialog() override { giveBack(); }

  // The modal's end: the form's own callbacks are back and its widget is
  // where it was shown before (or nowhere when that place has gone).
  void giveBack() {
    if (given_) return;
    given_ = true;
    form_->modalSubmit_ = nullptr;
    form_->modalCancel_ = nullptr;
    form_->callbacksChanged();
    QWidget* w = form_->qwidget();
    layout()->removeWidget(w);
    QLayoutItem* item = nullptr;
    if (standIn_ && standIn_->parentWidget() && standIn_->parentWidget()->layout())
      item = standIn_->parentWidget()->layout()->replaceWidget(standIn_, w);
    if (item) {
      delete item;
      w->setVisible(form_->visible());
    } else {
      w->setParent(nullptr);
    }
    delete standIn_.data();
    w->update();
  }

 protected:
  // Enter in a row submits as the form's Submit does; on a focused button
  // it presses that button.
  void keyPressEvent(QKeyEvent* e) override {
    if (!enterPressesDialog(this, e, [this] { form_->pressed(true); })) QDialog::keyPressEvent(e);
  }

 private:
  std::shared_ptr<Form> form_;
  QPointer<QWidget> standIn_;
  bool given_ = false;
};

QWidget* Form::build() {
  auto* v = new View(weak_from_this());
  v->cancel->hide();
  v->submit->hide();
  return v;
}

void Form::callbacksChanged() {
  auto* v = static_cast<View*>(qwidget());
  v->submit->setVisible(bool(modalSubmit_ ? modalSubmit_ : onSubmit_));
  v->cancel->setVisible(bool(modalCancel_ ? modalCancel_ : onCancel_));
  v->update();
}

void Form::pressed(bool submit) {
  // A copy: the callback may replace itself (the modal's closers end the
  // modal).
  std::function<void()> fn = submit ? (modalSubmit_ ? modalSubmit_ : onSubmit_)
                                    : (modalCancel_ ? modalCancel_ : onCancel_);
  if (fn) fn();
}

void Form::append(std::string label, std::shared_ptr<Widget> w) {
  postAs<Form>([label = std::move(label), w = std::move(w)](Form& f) {
    auto* v = static_cast<View*>(f.qwidget());
    QWidget* child = w->qwidget();
    // Qt never returns from a widget shown inside itself.
    if (child == v || child->isAncestorOf(v)) return;
    v->rows->addRow(QString::fromStdString(label), child);
    f.addShown(w);
    child->setVisible(w->visible());
  });
}

void Form::setOnSubmit(std::function<void()> fn) {
  postAs<Form>([fn = std::move(fn)](Form& f) mutable {
    f.onSubmit_ = std::move(fn);
    f.callbacksChanged();
  });
}

void Form::setOnCancel(std::function<void()> fn) {
  postAs<Form>([fn = std::move(fn)](Form& f) mutable {
    f.onCancel_ = std::move(fn);
    f.callbacksChanged();
  });
}

ModalOutcome Form::showModal(const std::shared_ptr<Window>& parent, std::string title) {
  auto self = std::static_pointer_cast<Form>(shared_from_this());
  return runModal(
      [&](const std::shared_ptr<ModalWait>& wait) -> QWidget* {
        QWidget* owner = parent->qwidget();
        auto* d = new Dialog(owner, self);
        d->setWindowTitle(QString::fromStdString(title));
        QPointer<QDialog> dp(d);
        auto closer = [wait, dp](int64_t answer) {
          return [wait, dp, answer] {
            wait->complete(answer);
            if (dp) dp->hide();
          };
        };
        self->modalSubmit_ = closer(1);
        self->modalCancel_ = closer(0);
        self->callbacksChanged();
        QObject::connect(d, &QDialog::finished, d, [wait] { wait->complete(0); });
        guardModalDialog(d, owner, wait);
        d->open();
        return d;
      },
      [](QWidget* d) { static_cast<Dialog*>(d)->giveBack(); });
}

}  // namespace wexel::lumo
