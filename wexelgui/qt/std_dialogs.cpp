#include "wexelgui/qt/std_dialogs.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <utility>

#include "wexelgui/qt/file_dialog.h"
#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

namespace {

using WaitPtr = std::shared_ptr<ModalWait>;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The modal steps with the dialog `make` builds over the parent's window:
// `make` connects the dialog's answer to the wait; it is then opened,
// guarded (its destruction or its parent's close answers 0), and
// `afterShow` sizes it.
template <class D>
ModalOutcome runOver(const std::shared_ptr<Window>& parent, const std::function<D*(QWidget*, const WaitPtr&)>& make,
                     const std::function<void(D*)>& afterShow = nullptr, bool queueTeardown = false) {
  return runModal(
      [&](const WaitPtr& wait) -> QWidget* {
        QWidget* over = parent ? parent->qwidget() : nullptr;
        D* d = make(over, wait);
        d->open();
        guardModalDialog(d, over, wait);
        if (afterShow) afterShow(d);
        return d;
      },
      nullptr, queueTeardown);
}

QMessageBox* newMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& message,
                           QMessageBox::StandardButtons buttons, QWidget* over) {
  auto* box = new QMessageBox(icon, q(title), q(message), buttons, over);
  box->setTextFormat(Qt::PlainText);
  return box;
}

// A file dialog of ours (file_dialog.h), in its list view.
QFileDialog* newFileDialog(QWidget* over, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
  auto* d = new FileDialog(over);
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setFileMode(mode);
  if (mode == QFileDialog::Directory) d->setOption(QFileDialog::ShowDirsOnly);
  d->setAcceptMode(accept);
  d->setViewMode(QFileDialog::List);
  return d;
}

// Its minimum size is cramped: half as wide again, twice as tall.
void resizeFileDialog(QFileDialog* d) {
  QSize min = d->minimumSize().expandedTo(d->minimumSizeHint());
  d->resize(min.width() * 3 / 2, min.height() * 2);
}

// The path the dialog was accepted with, or "" when it was not.
std::string chosenPath(QFileDialog* d, int result) {
  if (result != QDialog::Accepted) return {};
  QStringList files = d->selectedFiles();
  return files.isEmpty() ? std::string() : files.first().toStdString();
}

ModalOutcome showOpenDialog(const std::shared_ptr<Window>& parent, QFileDialog::FileMode mode) {
  return runOver<QFileDialog>(
      parent,
      [mode](QWidget* over, const WaitPtr& wait) {
        QFileDialog* d = newFileDialog(over, mode, QFileDialog::AcceptOpen);
        QObject::connect(d, &QDialog::finished, [d, wait](int result) {
          std::string path = chosenPath(d, result);
          const int64_t closer = path.empty() ? 0 : 1;
          wait->complete(closer, std::move(path));
        });
        return d;
      },
      resizeFileDialog);
}

}  // namespace

ModalOutcome showInformation(const std::shared_ptr<Window>& parent, const std::string& title,
                             const std::string& message) {
  return runOver<QMessageBox>(parent, [&](QWidget* over, const WaitPtr& wait) {
    QMessageBox* box = newMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, over);
    QObject::connect(box, &QDialog::finished, [wait](int) { wait->complete(1); });
    return box;
  });
}

ModalOutcome showConfirmation(const std::shared_ptr<Window>& parent, const std::string& title,
                              const std::string& message) {
  return runOver<QMessageBox>(parent, [&](QWidget* over, const WaitPtr& wait) {
    QMessageBox* box =
        newMessageBox(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No, over);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QDialog::finished, [box, wait](int) {
      wait->complete(box->clickedButton() == box->button(QMessageBox::Yes) ? 1 : 0);
    });
    return box;
  });
}

ModalOutcome showColorPicker(const std::shared_ptr<Window>& parent, const std::string& title,
                             const std::string& message) {
  return runOver<QColorDialog>(
      parent,
      [&](QWidget* over, const WaitPtr& wait) {
        auto* d = new QColorDialog(over);
        d->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
        d->setWindowTitle(q(title));
        // The picker keeps itself at one size: let it grow to the size it
        // is given after showing (never below its minimum).
        if (d->layout()) d->layout()->setSizeConstraint(QLayout::SetMinimumSize);
        // It has no text of its own: the message goes above it.
        if (auto* box = qobject_cast<QBoxLayout*>(d->layout()); box && !message.empty()) {
          auto* label = new QLabel(q(message));
          label->setTextFormat(Qt::PlainText);
          label->setWordWrap(true);
          box->insertWidget(0, label);
        }
        QObject::connect(d, &QDialog::finished, [d, wait](int result) {
          if (result != QDialog::Accepted) return wait->complete(0);
          // QColor keeps straight channels; 8 bits each.
          QColor c = d->selectedColor();
          wait->complete(1, StraightRgba{c.red(), c.green(), c.blue(), c.alpha()});
        });
        return d;
      },
      [](QColorDialog* d) { d->resize(420, 520); }, true);
}

ModalOutcome showOpenFile(const std::shared_ptr<Window>& parent) {
  return showOpenDialog(parent, QFileDialog::ExistingFile);
}

ModalOutcome showOpenFolder(const std::shared_ptr<Window>& parent) {
  return showOpenDialog(parent, QFileDialog::Directory);
}

ModalOutcome showSaveFile(const std::shared_ptr<Window>& parent, FileOpener open) {
  return runOver<QFileDialog>(
      parent,
      [&open](QWidget* over, const WaitPtr& wait) {
        // The dialog's own question before it accepts an existing file stays
        // on: the file is opened (and emptied) only once the user said yes.
        QFileDialog* d = newFileDialog(over, QFileDialog::AnyFile, QFileDialog::AcceptSave);
        QObject::connect(d, &QDialog::finished, [d, wait, open](int result) {
          // Already answered (its window closed under it): nobody would get
          // the file, so it is not touched.
          if (wait->completed()) return;
          std::string path = chosenPath(d, result);
          if (path.empty()) return wait->complete(0);
          std::any file = open(path);
          if (!file.has_value()) return wait->complete(0);
          wait->complete(1, SavedFile{std::move(path), std::move(file)});
        });
        return d;
      },
      resizeFileDialog);
}

}  // namespace wexel::lumo
