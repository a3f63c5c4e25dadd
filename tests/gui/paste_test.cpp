// Pastes into every editable text widget that the program or a script
// makes: the prompt, the output panes, single- and multi-line entries, a
// field dialog's rows, a form's rows shown modally and the Load dialog's
// name field. A clipboard without any format (a fresh desktop's, which
// Qt 6.4's own paste into a multi-line edit did not survive), or without
// text, inserts nothing; otherwise its text goes in as plain text.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/gui.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// What the clipboard holds, and what a paste of it inserts into an
// editable widget.
struct Clip {
  const char* what;
  std::function<QMimeData*()> make;
  QString inserted;
};

const Clip kClips[] = {
    {"no format", [] { return new QMimeData; }, ""},
    {"no text",
     [] {
       auto* m = new QMimeData;
       m->setHtml("<b>bold</b>");
       return m;
     },
     ""},
    {"markdown first",
     [] {
       auto* m = new QMimeData;
       m->setData("text/markdown", "**bold** and `code`");
       m->setText("**bold** and `code`");
       return m;
     },
     "**bold** and `code`"},
    {"html and text",
     [] {
       auto* m = new QMimeData;
       m->setHtml("<b>bold</b>");
       m->setText("x < y & z");
       return m;
     },
     "x < y & z"},
};

QString textOf(QWidget* w) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  return static_cast<QLineEdit*>(w)->text();
}

void clear(QWidget* w) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->setPlainText("");
  static_cast<QLineEdit*>(w)->clear();
}

QMenu* contextMenuOf(QWidget* w) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->createStandardContextMenu();
  return static_cast<QLineEdit*>(w)->createStandardContextMenu();
}

// The ways a user pastes: Ctrl+V, the widget's paste (the shell's
// Edit ▸ Paste calls it), and the context menu's Paste when it is enabled.
const char* const kWays[] = {"Ctrl+V", "paste()", "context menu"};

void pasteBy(QWidget* w, const std::string& way) {
  if (way == "Ctrl+V") {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "\x16");
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, "\x16");
    QApplication::sendEvent(w, &release);
  } else if (way == "paste()") {
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->paste();
    else static_cast<QLineEdit*>(w)->paste();
  } else {
    std::unique_ptr<QMenu> menu(contextMenuOf(w));
    // Qt names the multi-line edit's action; the line edit's has its text.
    for (QAction* a : menu->actions())
      if ((a->objectName() == "edit-paste" || a->text().startsWith("&Paste")) && a->isEnabled()) a->trigger();
  }
}

// Every clipboard by every way into `w`; answers the cases that went
// wrong, one line each (empty when all went right). A read-only widget
// takes nothing.
std::string pasteFaults(QWidget* w, bool editable) {
  std::string faults;
  for (const Clip& c : kClips)
    for (const char* way : kWays) {
      clear(w);
      w->setFocus();
      QGuiApplication::clipboard()->setMimeData(c.make());
      pasteBy(w, way);
      const QString want = editable ? c.inserted : QString();
      if (textOf(w) != want)
        faults += std::string(c.what) + " by " + way + ": \"" + textOf(w).toStdString() + "\"\n";
    }
  QGuiApplication::clipboard()->clear();
  return faults;
}

// Every modal dialog shown from now on is handed to `fn` (GUI thread).
struct Hook {
  explicit Hook(std::function<void(QWidget*)> fn) { lumo::setOnModalShown(std::move(fn)); }
  ~Hook() { lumo::setOnModalShown(nullptr); }
};

void press(QWidget* in, const QString& text) {
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text) return b->click();
  ADD_FAILURE() << "no button " << text.toStdString();
}

TEST_F(ShellOffscreen, PasteIntoThePromptAndThePanes) {
  QPlainTextEdit* prompt = nullptr;
  QList<QPlainTextEdit*> panes;
  for (QPlainTextEdit* e : lumo::firstAppWindow()->findChildren<QPlainTextEdit*>()) {
    if (e->isReadOnly()) panes << e;
    else prompt = e;
  }
  ASSERT_NE(prompt, nullptr);
  ASSERT_EQ(panes.size(), 4);
  EXPECT_EQ(pasteFaults(prompt, true), "");
  for (QPlainTextEdit* pane : panes) EXPECT_EQ(pasteFaults(pane, false), "") << pane->placeholderText().toStdString();

  // Edit ▸ Paste with an empty clipboard, then a line still runs.
  win().setPromptText("");
  win().focusPrompt();
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  win().editCommand(lumo::EditCommand::Paste);
  EXPECT_EQ(win().promptText(), "");
  EXPECT_EQ(respondTo("1 2 + $"), "3\n");

  // While a line runs the prompt is disabled: Edit ▸ Paste, which acts on
  // the prompt when nothing has the focus, drops the text.
  win().applyBusy(true);
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  QGuiApplication::clipboard()->setText("while busy");
  win().editCommand(lumo::EditCommand::Paste);
  win().applyBusy(false);
  EXPECT_EQ(win().promptText(), "");
}

TEST_F(ShellOffscreen, PasteIntoScriptEntries) {
  QWidget* shown = showInWindow("Pastes", "( Entry.new^ Entry.newMultiLine^ ) Box.newV^");
  ASSERT_NE(shown, nullptr);
  QLineEdit* line = nullptr;
  QPlainTextEdit* multi = nullptr;
  ASSERT_TRUE(waitFor([&] {
    line = shown->findChild<QLineEdit*>();
    multi = shown->findChild<QPlainTextEdit*>();
    return line && multi;
  }));
  EXPECT_EQ(pasteFaults(line, true), "");
  EXPECT_EQ(pasteFaults(multi, true), "");
}

TEST_F(ShellOffscreen, PasteIntoAFieldDialogAndAFormShownModally) {
  std::string fieldFaults = "not shown", formFaults = "not shown";
  {
    Hook hook([&](QWidget* d) {
      fieldFaults = pasteFaults(d->findChild<QLineEdit*>(), true);
      press(d, "Cancel");
    });
    EXPECT_EQ(respondTo("Dialog.newFieldDialogParams^ >xs \"\" x:.fields.name! xs> Dialog.showFieldDialog^ $"),
              "false\n");
  }
  {
    Hook hook([&](QWidget* d) {
      formFaults = pasteFaults(d->findChild<QPlainTextEdit*>(), true);
      press(d, "Cancel");
    });
    EXPECT_EQ(respondTo("Form.new^ const: pf  \"Notes\" Entry.newMultiLine^ pf.append^  "
                        "App.app \"FormPaste\" Window.new^ const: pw  pw.show^  pw \"Paste\" pf.showModal^ $"),
              "0\n");
  }
  EXPECT_EQ(fieldFaults, "");
  EXPECT_EQ(formFaults, "");
}

TEST_F(ShellOffscreen, PasteIntoTheLoadDialogsName) {
  openLoadDialog();
  QPointer<QFileDialog> d;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible() && f->windowTitle() == "Load") d = f;
    return !d.isNull();
  }));
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(pasteFaults(name, true), "");
  d->reject();
}

}  // namespace
