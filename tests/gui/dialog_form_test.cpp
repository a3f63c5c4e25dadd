// Dialog and Form as scripts see them: the field dialog's checks, what it
// shows and hands back, the prompt, one modal dialog at a time, and a form
// shown modally and then again in its window. The test hook answers each
// dialog on the GUI thread while the script waits for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/type_registrar.h"
#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// What the standard-output pane gained from the line (a fault's report
// goes there).
std::string reportOf(const std::string& line) {
  const std::string before = Shell().stdoutLog.ToString();
  std::string r = respondTo(line);
  std::string now = Shell().stdoutLog.ToString();
  return (now.starts_with(before) ? now.substr(before.size()) : now) + r;
}

QPushButton* button(QWidget* in, const QString& text) {
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

void press(QWidget* in, const QString& text) {
  if (QPushButton* b = button(in, text)) b->click();
}

// Every modal dialog shown from now on is handed to `fn` (GUI thread).
struct Hook {
  explicit Hook(std::function<void(QWidget*)> fn) { lumo::setOnModalShown(std::move(fn)); }
  ~Hook() { lumo::setOnModalShown(nullptr); }
};

// A key pressed in `to` with the keyboard focus there, as the user's
// (Qt hands a key its receiver ignores on to the receiver's parents).
void pressKey(QWidget* to, Qt::Key key, const QString& text = {}) {
  to->setFocus();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &release);
}

// A fresh parameter object with the first words applied, then shown.
std::string fieldDialog(const std::string& edits) {
  return "Dialog.newFieldDialogParams^ >xs " + edits + " xs> Dialog.showFieldDialog^";
}

TEST_F(ShellOffscreen, DialogAndFormChecksComeBeforeAnythingIsShown) {
  EXPECT_EQ(respondTo("Dialog.newFieldDialogParams^ .title $"), "Information Request\n");
  EXPECT_EQ(respondTo("Dialog.btnOk $ sp Dialog.btnCancel $"), "1 0\n");
  int shown = 0;
  Hook hook([&](QWidget* d) {
    shown++;
    d->close();
  });
  struct Case {
    std::string line;
    const char* want;
  };
  const Case cases[] = {
      {fieldDialog("1 x:.fields.a! 2 x:.fields.b! 3 x:.fields.c! 4 x:.fields.d! 5 x:.fields.e! 6 x:.fields.f! "
                   "7 x:.fields.g! 8 x:.fields.h! 9 x:.fields.k!"),
       "Dialog.showFieldDialog: fields count 9 not in 1..8"},
      {fieldDialog(""), "Dialog.showFieldDialog: fields count 0 not in 1..8"},
      {fieldDialog("1 x:.fields.n! \"   \" x:.title!"), "Dialog.showFieldDialog: title must be non-empty"},
      {fieldDialog("1 x:.fields.n! 2 x:.defaultButton!"),
       "Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel"},
      {fieldDialog("null x:.fields.n!"), "Dialog.showFieldDialog: field \"n\" has unsupported type <nil>"},
      {fieldDialog("1u x:.fields.n!"), "Dialog.showFieldDialog: field \"n\" has unsupported type Uint"},
      {"3 Dialog.showFieldDialog^", "DynamicObject"},
      {"3 Dialog.showDefaultPrompt^", "String"},
      {"Form.new^ const: f  \"x\" null f.append^", "Form.append: widget is <nil>, want lumo.CanvasObject"},
      {"Form.new^ const: f2  \"x\" 3 f2.append^", "Form.append: widget is Int, want lumo.CanvasObject"},
      // The label's check comes first.
      {"Form.new^ const: f3  3 null f3.append^", "String"},
      {"Form.new^ const: f4  null \"t\" f4.showModal^", "dialog: parent must be Window, got <nil>"},
      {"Form.new^ const: f5  f5 \"t\" f5.showModal^", "dialog: parent must be Window, got *Form"},
      {"Form.new^ const: f6  null 1 f6.setOnSubmit^", "MethodRef"},
  };
  for (const Case& c : cases) {
    std::string r = reportOf(c.line);
    EXPECT_NE(r.find(c.want), std::string::npos) << c.line << "\n" << r;
  }
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(lumo::modalOpen());

  // Dialog has no values; Form takes null or a Form.
  TypeRegistrar* reg = GetTypeRegistrar();
  const struct {
    const char* type;
    Value v;
    const char* want;
  } coerces[] = {
      {"Dialog", Value(), "Dialog.checkCoerceType: Dialog is a class-only type (got <nil>)"},
      {"Dialog", Value::integer(1), "Dialog.checkCoerceType: Dialog is a class-only type (got Int)"},
      {"Form", Value(), ""},
      {"Form", Value::string("f"), "Form.checkCoerceType: expected Form or nil, got String"},
  };
  for (const auto& c : coerces) {
    try {
      reg->Get(c.type)->CheckCoerceType(c.v);
      EXPECT_STREQ("", c.want) << c.type;
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), c.want) << c.type;
    }
  }
  // The members in their order, Form's mixins after its own; its own
  // documented.
  std::string members, undocumented;
  auto list = [&](const char* name, const auto* table) {
    if (!table) return;
    for (const auto& m : table->items()) {
      members += " " + m.Name;
      const bool mixin = m.Name == "visible" || m.Name == "disabled" || m.Name == "refresh";
      if (m.Value->Doc().empty() && !mixin) undocumented += std::string(name) + "#" + m.Name + " ";
    }
  };
  for (const char* name : {"Dialog", "Form"}) {
    const Type* t = reg->Get(name);
    members += std::string(name) + ":";
    list(name, t->propertyMetadata);
    list(name, t->classPropertyMetadata);
    list(name, t->methodMetadata);
    list(name, t->classMethodMetadata);
    members += "\n";
  }
  EXPECT_EQ(members,
            "Dialog: btnOk btnCancel showDefaultPrompt newFieldDialogParams showFieldDialog\n"
            "Form: visible disabled append setOnCancel setOnSubmit showModal refresh new\n");
  EXPECT_EQ(undocumented, "");
}

TEST_F(ShellOffscreen, FieldDialogShowsDefaultsKeepsBadInputAndHandsBackTheFields) {
  std::vector<std::string> texts;
  std::string title, body, afterBad;
  bool openAfterBad = false, noDefault = true;
  int width = 0;
  Hook hook([&](QWidget* d) {
    title = d->windowTitle().toStdString();
    width = d->width();
    if (auto* b = d->findChild<QLabel*>("fieldBody")) body = b->text().toStdString();
    for (QPushButton* b : d->findChildren<QPushButton*>()) noDefault = noDefault && !b->autoDefault();
    QList<QLineEdit*> edits = d->findChildren<QLineEdit*>();
    for (QLineEdit* e : edits) texts.push_back(e->text().toStdString());
    edits[0]->setText("4x");
    press(d, "Ok");
    afterBad = d->findChild<QLabel*>("fieldError")->text().toStdString();
    openAfterBad = d->isVisible();
    edits[0]->setText(" 42 ");
    edits[2]->setText(" -inf ");
    for (QRadioButton* r : d->findChildren<QRadioButton*>())
      if (r->text() == "No") r->click();
    press(d, "Ok");
  });
  EXPECT_EQ(respondTo(fieldDialog("1 x:.fields.n! 2.0 x:.fields.a! 0.5 x:.fields.b! 1e21 x:.fields.c! "
                                  "\" s \" x:.fields.s! true x:.fields.ok! \"  Ask \" x:.title! "
                                  "\"  Say it  \" x:.bodyText!") +
                      " depth $ sp $ sp const: got  got.n $ sp got.b $ sp got.ok $ sp got.a $ sp got.c $ "
                      "\"[\" $ got.s $ \"]\" $"),
            "2 true 42 -Inf false 2.0 1e+21[ s ]\n");
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2.0", "0.5", "1e+21", " s "}));
  EXPECT_EQ(afterBad, "n: not an integer");
  EXPECT_TRUE(openAfterBad);
  EXPECT_EQ(title, "Ask");
  EXPECT_EQ(body, "Say it");
  EXPECT_TRUE(noDefault);
  EXPECT_GE(width, 420);
  EXPECT_FALSE(lumo::modalOpen());
}

TEST_F(ShellOffscreen, EnterSubmitsAsOkDoesAndEditingTheRefusedFieldClearsItsError) {
  respondTo(": answered if .n $ else \"none\" $ then ;");
  const std::string ask = fieldDialog("1 x:.fields.n! \"s\" x:.fields.s! true x:.fields.ok!") + " answered";
  // Where Enter is pressed, by the row's widget or a button's text.
  auto enterIn = [](const char* where) {
    return [where](QWidget* d) {
      QList<QLineEdit*> edits = d->findChildren<QLineEdit*>();
      QWidget* to = std::string(where) == "row 0"   ? edits[0]
                    : std::string(where) == "row 1" ? static_cast<QWidget*>(edits[1])
                    : std::string(where) == "Yes"   ? static_cast<QWidget*>(d->findChild<QRadioButton*>())
                                                    : button(d, where);
      edits[0]->setText("7");
      pressKey(to, Qt::Key_Return, "\r");
    };
  };
  for (const char* where : {"row 0", "row 1", "Yes", "Ok"}) {
    Hook hook(enterIn(where));
    EXPECT_EQ(respondTo(ask), "7\n") << "Enter in " << where;
  }
  {
    Hook hook(enterIn("Cancel"));
    EXPECT_EQ(respondTo(ask), "none\n");
  }

  // A refusal: the error stays while other rows change and goes when the
  // refused row is edited; Enter there then answers.
  std::string refused, afterOtherRow, afterFix;
  bool openAfterEnter = false;
  Hook hook([&](QWidget* d) {
    QList<QLineEdit*> edits = d->findChildren<QLineEdit*>();
    auto* error = d->findChild<QLabel*>("fieldError");
    edits[0]->setText("4x");
    pressKey(edits[1], Qt::Key_Return, "\r");
    refused = error->text().toStdString();
    openAfterEnter = d->isVisible();
    pressKey(edits[1], Qt::Key_Z, "z");
    afterOtherRow = error->text().toStdString();
    edits[0]->end(false);
    pressKey(edits[0], Qt::Key_Backspace);
    afterFix = error->text().toStdString();
    pressKey(edits[0], Qt::Key_Enter, "\r");
  });
  EXPECT_EQ(respondTo(ask), "4\n");
  EXPECT_EQ(refused, "n: not an integer");
  EXPECT_TRUE(openAfterEnter);
  EXPECT_EQ(afterOtherRow, "n: not an integer");
  EXPECT_EQ(afterFix, "");
  EXPECT_FALSE(lumo::modalOpen());
}

TEST_F(ShellOffscreen, CancelOrCloseAnswersFalseAloneAndThePromptAnswersItsChoice) {
  const std::string ask = fieldDialog("1 x:.fields.n!") + " depth $ sp $";
  {
    Hook hook([](QWidget* d) { press(d, "Cancel"); });
    EXPECT_EQ(respondTo(ask), "1 false\n");
  }
  {
    Hook hook([](QWidget* d) { d->close(); });
    EXPECT_EQ(respondTo(ask), "1 false\n");
  }
  std::string title, text;
  {
    Hook hook([&](QWidget* d) {
      auto* box = static_cast<QMessageBox*>(d);
      title = box->windowTitle().toStdString();
      text = box->text().toStdString();
      box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(respondTo("\"Go on?\" Dialog.showDefaultPrompt^ $"), "1\n");
  }
  EXPECT_EQ(title, "Prompt");
  EXPECT_EQ(text, "Go on?");
  {
    Hook hook([](QWidget* d) { d->close(); });
    EXPECT_EQ(respondTo("\"Go on?\" Dialog.showDefaultPrompt^ $"), "0\n");
  }
}

TEST_F(ShellOffscreen, OneModalDialogAtATimeAcrossTasks) {
  QPointer<QWidget> open;
  Hook hook([&](QWidget* d) { open = d; });
  // A task of its own asks and waits; the shell goes on.
  EXPECT_EQ(respondTo(": asker drop " + fieldDialog("1 x:.fields.n!") +
                      " drop ;  : startAsker Pip.newPipParams^ spawn: asker ;  startAsker"),
            "(ok)\n");
  ASSERT_TRUE(waitFor([&] { return !open.isNull(); }));
  EXPECT_NE(reportOf("\"again?\" Dialog.showDefaultPrompt^").find("modal: already open"), std::string::npos);
  EXPECT_NE(reportOf(fieldDialog("1 x:.fields.n!")).find("modal: already open"), std::string::npos);
  EXPECT_TRUE(open->isVisible()) << "the first dialog stays";
  press(open, "Cancel");
  ASSERT_TRUE(waitFor([] { return !lumo::modalOpen(); }));
  // Once it has closed a new one opens.
  lumo::setOnModalShown([](QWidget* d) { static_cast<QMessageBox*>(d)->button(QMessageBox::No)->click(); });
  EXPECT_EQ(respondTo("\"now?\" Dialog.showDefaultPrompt^ $"), "0\n");
}

// A task that asks while another task's dialog is open gets a failure of
// its own to catch; the tree goes on, and the open dialog still answers the
// task that asked for it.
TEST_F(ShellOffscreen, ASecondAskerCatchesAlreadyOpenAndTheFirstStillGetsItsAnswer) {
  QPointer<QWidget> open;
  Hook hook([&](QWidget* d) { open = d; });
  // Two tasks append to it while the prompt reads it.
  ASSERT_EQ(respondTo("AtomicList.new^ const: answers  : firstAsker drop " + fieldDialog("1 x:.fields.n!") +
                      " if drop \"ok\" else \"cancelled\" then answers.append^ ;"
                      "  : secondAsker drop try \"again?\" Dialog.showDefaultPrompt^ catch /try answers.append^ ;"
                      "  : startFirst Pip.newPipParams^ spawn: firstAsker ;"
                      "  : startSecond Pip.newPipParams^ spawn: secondAsker ;  startFirst"),
            "(ok)\n");
  ASSERT_TRUE(waitFor([&] { return !open.isNull(); }));
  EXPECT_EQ(respondTo("startSecond"), "(ok)\n");
  ASSERT_TRUE(waitForLen("answers", 1));
  EXPECT_EQ(respondTo("0 answers@() $"), "modal: already open\n");
  ASSERT_FALSE(open.isNull());
  press(open, "Ok");
  ASSERT_TRUE(waitForLen("answers", 2));
  EXPECT_EQ(respondTo("1 answers@() $"), "ok\n");
  ASSERT_TRUE(waitFor([] { return !lumo::modalOpen(); }));
}

TEST_F(ShellOffscreen, FormShownModallyAnswersThenPostsTheScriptsEventsInItsWindowAgain) {
  respondTo(
      "List.new^ const: fev  Form.new^ const: f  \"Name\" Entry.new^ f.append^  fev.append~ 1 f.setOnSubmit^ "
      "fev.append~ 2 f.setOnCancel^  App.app \"FormWin\" Window.new^ const: fw  f fw.setContent^  fw.show^");
  std::shared_ptr<lumo::Window> shown;
  ASSERT_TRUE(waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == "FormWin") shown = w;
    return shown && button(shown->qwidget(), "Submit")->isVisible();
  }));
  QWidget* formWidget = button(shown->qwidget(), "Submit")->parentWidget();

  std::string title;
  bool inDialog = false;
  auto answer = [&](const char* how) {
    return [&, how](QWidget* d) {
      title = d->windowTitle().toStdString();
      inDialog = d->isAncestorOf(formWidget);
      if (std::string(how) == "close") d->close();
      else press(d, how);
    };
  };
  {
    Hook hook(answer("Submit"));
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "1\n");
  }
  EXPECT_EQ(title, "Modal");
  EXPECT_TRUE(inDialog);
  {
    Hook hook(answer("Cancel"));
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "0\n");
  }
  {
    Hook hook(answer("close"));
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "0\n");
  }
  {
    // The dialog goes without an answer (as with its window): the form's
    // widget goes back first.
    Hook hook([](QWidget* d) { delete d; });
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "0\n");
  }
  {
    // Enter in the form's entry submits; on its focused Cancel it cancels.
    Hook hook([](QWidget* d) { pressKey(d->findChild<QLineEdit*>(), Qt::Key_Return, "\r"); });
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "1\n");
  }
  {
    Hook hook([](QWidget* d) { pressKey(button(d, "Cancel"), Qt::Key_Return, "\r"); });
    EXPECT_EQ(respondTo("fw \"Modal\" f.showModal^ $"), "0\n");
  }
  // No event of the script's while the modal's closers stood in.
  EXPECT_EQ(respondTo("fev.len $"), "0\n");

  // Back in its window, with the script's buttons.
  ASSERT_TRUE(waitFor([&] { return shown->qwidget()->isAncestorOf(formWidget) && formWidget->isVisible(); }));
  press(formWidget, "Submit");
  press(formWidget, "Cancel");
  ASSERT_TRUE(waitFor([] { return respondTo("fev.len $") == "2\n"; }));
  EXPECT_EQ(respondTo("0 fev@() const: e0  e0.index $ sp e0.params.len $ sp e0.source.visible $ sp 1 fev@().index $"),
            "1 0 true 2\n");
}

}  // namespace
