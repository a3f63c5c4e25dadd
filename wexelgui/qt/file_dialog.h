// The toolkit's file dialog: Qt's own widgets (never the platform's, so
// scripts and tests see the same dialog everywhere), where Enter takes the
// file the name field names.
//
// Qt's dialog answers the rows selected in its view before the typed name,
// and it selects the row matching the name at every keystroke, letting the
// rows of the earlier keystrokes go only while the field has the keyboard
// focus. When the focus leaves the field during typing (the completer's
// popup opening and closing while the machine is busy), a folder on the way
// to the file stays selected, and Enter opened that folder instead of
// answering the file. So the file the name field names is selected alone
// before the dialog accepts, and the field is left holding its bare name:
// selecting a file moves the dialog to the file's folder but keeps the
// text typed, and a path typed with a folder in it (examples/a.wxl) would
// then be read from that folder (examples/examples/a.wxl).
//
// A dialog that opens an existing file also takes a path typed from the
// working directory, as the prompt's words read it, when it names no file
// from the folder shown: the Load dialog opens in the folder of the last
// load, and typing examples/a.wxl there again still loads examples/a.wxl.
// A name to save under is always taken from the folder shown.
#pragma once

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace wexel::lumo {

class FileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  void accept() override {
    // selectFile clears the view's selection and keeps the typed text.
    if (fileMode() != QFileDialog::Directory)
      if (QString file = namedFile(); !file.isEmpty()) {
        selectFile(file);
        if (QLineEdit* field = nameField()) field->setText(QFileInfo(file).fileName());
      }
    QFileDialog::accept();
  }

 private:
  // The existing file the name field names, by its path from the shown
  // folder, or by its name alone among the selected rows (the completer
  // leaves the name alone in the field when it completes a path typed into
  // another folder), or, when the dialog opens a file, by its path from
  // the working directory; empty when there is none.
  // The field's object name is Qt's own, stable since Qt 4.
  QLineEdit* nameField() const { return findChild<QLineEdit*>("fileNameEdit"); }

  QString namedFile() const {
    QLineEdit* field = nameField();
    if (!field || field->text().isEmpty()) return {};
    const QString typed = field->text();
    if (const QFileInfo direct(QDir(directory()).filePath(typed)); direct.isFile()) return direct.absoluteFilePath();
    for (const QString& path : selectedFiles())
      if (const QFileInfo row(path); row.isFile() && row.fileName() == typed) return row.absoluteFilePath();
    if (fileMode() == QFileDialog::ExistingFile || fileMode() == QFileDialog::ExistingFiles)
      if (const QFileInfo fromWorkDir(QDir::current().filePath(typed)); fromWorkDir.isFile())
        return fromWorkDir.absoluteFilePath();
    return {};
  }
};

}  // namespace wexel::lumo
