/*
 * Shows modal dialogs over the program's first window and hands their answer back through a shared
 * ModalWait. A public call packs its arguments into a build function, overFirstWindow adds the
 * window lookup and the handling of a close, and runModal runs the result. Every path has to
 * complete the wait: a button gives the answer itself, and the `finished` signal answers 0 for the
 * closes no button handled. In the field dialog, Ok passes the rows to the caller's check and
 * completes the wait only when that check returns no error.
 */
#include "wexelgui/qt/field_dialog.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "wexelgui/qt/enter_dialog.h"
#include "wexelgui/qt/gui_thread.h"

namespace wexel::lumo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The dialog's least width: narrower, a field dialog's entries are too
// short to read.
constexpr int kFieldDialogMinWidth = 420;

// runModal's `show` for a dialog over the first window; with none left
// (it went between the check and now) the wait answers 0 at once.
template <class Build>
std::function<QWidget*(const std::shared_ptr<ModalWait>&)> overFirstWindow(Build build) {
  // The result is a std::function, so `build` must be copyable, and callable as const because the
  // lambda is not mutable.
  return [build = std::move(build)](const std::shared_ptr<ModalWait>& wait) -> QWidget* {
    QWidget* parent = firstAppWindow();
    if (!parent) {
      wait->complete(0);
      return nullptr;
    }
    QDialog* d = build(parent, wait);
    // Connected before the dialog opens, so no close can be missed. The lambda's own copy of
    // `wait` keeps it alive as long as the connection.
    QObject::connect(d, &QDialog::finished, d, [wait] { wait->complete(0); });
    guardModalDialog(d, parent, wait);
    d->open();
    return d;
  };
}

// The controls of one row: its entry, or its "Yes" choice.
struct RowControls {
  // One of the two is set for each row and the other stays null; the Ok handler tells the kinds of
  // row apart by that.
  QLineEdit* edit = nullptr;
  QRadioButton* yes = nullptr;
};

// Records just the "Yes" button in `c`: one of the two is always checked, so an unchecked "Yes"
// means "No".
QWidget* yesNoPair(bool yes, RowControls& c) {
  auto* pair = new QWidget;
  auto* row = new QHBoxLayout(pair);
  row->setContentsMargins(0, 0, 0, 0);
  auto* group = new QButtonGroup(pair);
  c.yes = new QRadioButton("Yes");
  auto* no = new QRadioButton("No");
  group->addButton(c.yes);
  group->addButton(no);
  (yes ? c.yes : no)->setChecked(true);
  row->addWidget(c.yes);
  row->addWidget(no);
  row->addStretch(1);
  return pair;
}

// Widgets are made without a parent here; the layouts under `column` hand them to `d`, which then
// owns them.
QDialog* buildFieldDialog(QWidget* parent, const FieldDialogSpec& spec, const FieldSubmitFn& submit,
                          const std::shared_ptr<ModalWait>& wait) {
  // Enter in a field, or on the focused Ok, submits as Ok does; Enter on
  // the focused Cancel cancels.
  auto* d = new EnterDialog(parent);
  d->setWindowTitle(qs(spec.title));
  auto* column = new QVBoxLayout(d);
  if (!spec.body.empty()) {
    auto* body = new QLabel(qs(spec.body));
    body->setObjectName("fieldBody");
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    column->addWidget(body);
  }
  auto* form = new QFormLayout;
  // Sized up front, so controls[i] belongs to spec.rows[i] and the reference `c` below stays
  // valid. Shared because the Ok handler reads it after this function has returned.
  auto controls = std::make_shared<std::vector<RowControls>>(spec.rows.size());
  // Made before the rows, whose handlers capture it, but added to the layout last so that it
  // appears under the buttons.
  auto* error = new QLabel;
  // The row whose refusal the error line shows; editing that row clears it.
  auto errorRow = std::make_shared<size_t>(SIZE_MAX);
  for (size_t i = 0; i < spec.rows.size(); ++i) {
    const FieldRow& r = spec.rows[i];
    RowControls& c = (*controls)[i];
    if (r.yesNo) {
      form->addRow(qs(r.label), yesNoPair(r.yes, c));
    } else {
      c.edit = new QLineEdit(qs(r.text));
      form->addRow(qs(r.label), c.edit);
      QObject::connect(c.edit, &QLineEdit::textEdited, error, [error, errorRow, i] {
        // SIZE_MAX matches no row. After row 2 is refused, typing in row 0 leaves the message, and
        // the first edit in row 2 clears it.
        if (*errorRow != i) return;
        *errorRow = SIZE_MAX;
        error->clear();
      });
    }
  }
  column->addLayout(form);
  auto* ok = new QPushButton("Ok");
  auto* cancel = new QPushButton("Cancel");
  // No default button: Enter is the dialog's own.
  for (QPushButton* b : {ok, cancel}) b->setAutoDefault(false);
  d->submit = [ok] { ok->click(); };
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  error->setObjectName("fieldError");
  error->setWordWrap(true);
  QPalette pal = error->palette();
  pal.setColor(QPalette::WindowText, Qt::red);
  error->setPalette(pal);
  column->addWidget(error);

  QObject::connect(ok, &QPushButton::clicked, d, [d, controls, submit, error, errorRow, wait] {
    std::vector<FieldReading> readings;
    readings.reserve(controls->size());
    for (const RowControls& c : *controls)
      readings.push_back({c.edit ? c.edit->text().toStdString() : std::string(), c.yes && c.yes->isChecked()});
    FieldCheck check = submit(readings);
    if (!check.error.empty()) {
      error->setText(qs(check.error));
      *errorRow = check.row;
      // A row past the end, or a yes/no row (null `edit`), shows the error without moving the
      // focus.
      if (check.row < controls->size())
        if (QLineEdit* e = (*controls)[check.row].edit) e->setFocus();
      // The wait is left uncompleted, so the dialog stays open for another try.
      return;
    }
    // hide() does not emit `finished`, so the answer has to be given explicitly here.
    wait->complete(1, std::move(check.data));
    d->hide();
  });
  QObject::connect(cancel, &QPushButton::clicked, d, [d, wait] {
    wait->complete(0);
    d->hide();
  });
  return d;
}

}  // namespace

bool appWindowOpen() {
  bool open = false;
  (void)callOnGuiThread([&] { open = firstAppWindow() != nullptr; });
  return open;
}

ModalOutcome showPrompt(std::string title, std::string body) {
  return runModal(overFirstWindow([title = std::move(title), body = std::move(body)](
                                      QWidget* parent, const std::shared_ptr<ModalWait>& wait) -> QDialog* {
                    auto* box = new QMessageBox(QMessageBox::Question, qs(title), qs(body),
                                                QMessageBox::Yes | QMessageBox::No, parent);
                    box->setDefaultButton(QMessageBox::Yes);
                    box->setEscapeButton(QMessageBox::No);
                    // The click comes before the box finishes, so its answer wins.
                    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, wait](QAbstractButton* b) {
                      wait->complete(box->standardButton(b) == QMessageBox::Yes ? 1 : 0);
                    });
                    return box;
                  }),
                  nullptr);
}

ModalOutcome showFieldDialog(FieldDialogSpec spec, FieldSubmitFn submit) {
  auto build = [spec = std::move(spec), submit = std::move(submit)](QWidget* parent,
                                                                      const std::shared_ptr<ModalWait>& wait) {
    return buildFieldDialog(parent, spec, submit, wait);
  };
  auto show = overFirstWindow(std::move(build));
  return runModal(
      [&show](const std::shared_ptr<ModalWait>& wait) -> QWidget* {
        // `show` is captured by reference: runModal blocks until the answer, so the local outlives
        // its use.
        QWidget* d = show(wait);
        if (d) {
          QSize min = d->minimumSizeHint();
          // A hint 300 wide becomes 420, one 500 wide stays 500; the height is the least the
          // contents need.
          d->resize(std::max(min.width(), kFieldDialogMinWidth), min.height());
        }
        return d;
      },
      nullptr);
}

}  // namespace wexel::lumo
