// Qt's plain-text edit as every multi-line text widget of the program uses
// it (the prompt, the output panes, scripts' multi-line entries): a paste
// inserts the clipboard's text as plain text, and an empty clipboard, or
// one without text, inserts nothing.
//
// Qt 6.4's own paste reads the first of the clipboard's formats without
// checking that there is one, so a paste from an empty clipboard (a fresh
// desktop, or a copy that has not reached the clipboard yet) crashed the
// program. Every paste of the widget comes here: Ctrl+V, paste() (the
// shell's Edit ▸ Paste), the context menu's Paste, the middle button's
// selection paste and a drop. Single-line edits read the clipboard's text
// alone and never took that road.
#pragma once

#include <QMimeData>
#include <QPlainTextEdit>

namespace wexel::lumo {

class PlainTextEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  // Also what enables the context menu's Paste and accepts a drag.
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return source && !source->text().isEmpty();
  }

  void insertFromMimeData(const QMimeData* source) override {
    if (isReadOnly() || !source) return;
    const QString text = source->text();
    if (text.isEmpty()) return;
    insertPlainText(text);
    ensureCursorVisible();
  }
};

}  // namespace wexel::lumo
