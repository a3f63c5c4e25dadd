// The standard dialogs a script opens over its window: operands checked
// before anything shows, the answers each dialog pushes, and files saved
// through the writer a save dialog hands back, never emptied without the
// user's yes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/file_dialog.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

namespace fs = std::filesystem;

// A shown window `w` for the dialogs to open over, and `d0`, the stack's
// depth before the member under test.
void makeParent() {
  ASSERT_EQ(respondTo("App.app \"Parent\" Window.new^ const: w  w.show^  depth const: d0"), "(ok)\n");
}

// Runs `act` on the dialog once it is shown, after the show has returned
// (so the script's task is waiting on it).
template <class D>
void onShown(std::function<void(D*)> act) {
  lumo::setOnModalShown([act](QWidget* d) {
    QTimer::singleShot(0, d, [act, d] { act(static_cast<D*>(d)); });
  });
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Types a path into the file dialog's name field and presses its
// affirmative button, as the user would.
void typeName(QFileDialog* d, const fs::path& p) {
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(p.string()));
  static_cast<QDialog*>(d)->accept();
}

fs::path tempDir() {
  char tmpl[] = "/tmp/wexel-std-dialogs-XXXXXX";
  return mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
}

TEST_F(ShellOffscreen, StdDialogsCheckOperandsBeforeShowingAnything) {
  makeParent();
  int shown = 0;
  lumo::setOnModalShown([&shown](QWidget* d) {
    shown++;
    d->close();
  });
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"null \"t\" \"m\" InformationDialog.show^", "dialog: parent must be Window, got <nil>"},
      {"( ) MenuBar.new^ \"t\" \"m\" ConfirmationDialog.show^", "dialog: parent must be Window, got *MenuBar"},
      {"w \"t\" 5 ColorDialog.show^", "expected String, got Int"},
      {"w 5 \"m\" InformationDialog.show^", "expected String, got Int"},
      // The message is checked before the parent.
      {"null \"t\" 5 ConfirmationDialog.show^", "expected String, got Int"},
      {"3 FileDialog.showOpenFile^", "dialog: parent must be Window, got Int"},
      {"null FileDialog.showSaveText^", "dialog: parent must be Window, got <nil>"},
      {"\"w\" FileDialog.showSaveBytes^", "dialog: parent must be Window, got String"},
      {"null FileDialog.showOpenFolder^", "dialog: parent must be Window, got <nil>"},
  };
  for (const Case& c : cases) {
    // The fault's report goes to the output log; look only at what this
    // line added.
    std::string before = Shell().stdoutLog.ToString();
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    if (out.starts_with(before)) out.erase(0, before.size());
    EXPECT_NE(out.find(c.want), std::string::npos) << c.line << "\n" << out;
  }
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(lumo::modalOpen());
  lumo::setOnModalShown(nullptr);
}

TEST_F(ShellOffscreen, InformationShowsItsTextAndLeavesNothing) {
  makeParent();
  QString title, text;
  onShown<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(respondTo("w \"Note\" \"Saved.\" InformationDialog.show^ depth d0 - $"), "0\n");
  EXPECT_EQ(title, "Note");
  EXPECT_EQ(text, "Saved.");
  EXPECT_FALSE(lumo::modalOpen());
}

TEST_F(ShellOffscreen, ConfirmationReturnConfirmsEscapeDismisses) {
  makeParent();
  struct Case {
    Qt::Key key;
    const char* want;
  };
  for (const Case& c : {Case{Qt::Key_Return, "1 0\n"}, Case{Qt::Key_Escape, "0 0\n"}}) {
    onShown<QMessageBox>([key = c.key](QMessageBox* box) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
    });
    EXPECT_EQ(respondTo("w \"Paint\" \"Fill red?\" ConfirmationDialog.show^ $ sp depth d0 - $"), c.want) << c.key;
  }
}

TEST_F(ShellOffscreen, ColorPickedGivesStraightChannelsDismissedGivesFalse) {
  makeParent();
  QString label;
  QSize size, minimum;
  onShown<QColorDialog>([&](QColorDialog* d) {
    EXPECT_TRUE(d->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(d->windowTitle(), "Tint");
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->text() == "Pick one") label = l->text();
    size = d->size();
    minimum = d->minimumSizeHint();
    // Half transparent: premultiplied channels would read 5 10 15.
    d->setCurrentColor(QColor(10, 20, 30, 128));
    d->accept();
  });
  EXPECT_EQ(respondTo("w \"Tint\" \"Pick one\" ColorDialog.show^ $ sp const: c  c.r $ sp c.g $ sp c.b $ sp c.a $"),
            "true 10 20 30 128\n");
  EXPECT_EQ(label, "Pick one");
  // 420 x 520, where its minimum allows.
  EXPECT_EQ(size, minimum.expandedTo(QSize(420, 520)));

  onShown<QColorDialog>([](QColorDialog* d) { d->reject(); });
  EXPECT_EQ(respondTo("w \"Tint\" \"\" ColorDialog.show^ $ sp depth d0 - $"), "false 0\n");
  // The tear-down is only queued: it runs, and the next dialog can open.
  EXPECT_TRUE(waitFor([] { return !lumo::modalOpen() && QApplication::topLevelWidgets().size() > 0; }));
}

TEST_F(ShellOffscreen, OpenFileAndFolderPushThePathOrEmpty) {
  makeParent();
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  writeFile(dir / "in.txt", "x");
  struct Case {
    const char* member;
    fs::path choose;  // empty: cancel
    std::string want;
  };
  const Case cases[] = {
      {"showOpenFile", {}, ""},
      {"showOpenFile", dir / "in.txt", (dir / "in.txt").string()},
      {"showOpenFolder", {}, ""},
      {"showOpenFolder", dir, dir.string()},
  };
  for (const Case& c : cases) {
    QFileDialog::Options options;
    QFileDialog::ViewMode view = QFileDialog::Detail;
    QSize size, min;
    onShown<QFileDialog>([&](QFileDialog* d) {
      options = d->options();
      view = d->viewMode();
      size = d->size();
      min = d->minimumSize().expandedTo(d->minimumSizeHint());
      if (c.choose.empty()) return d->reject();
      typeName(d, c.choose);
    });
    std::string line = std::string("w FileDialog.") + c.member + "^ $ sp depth d0 - $";
    EXPECT_EQ(respondTo(line), c.want + " 0\n") << line;
    EXPECT_TRUE(options.testFlag(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(view, QFileDialog::List);
    EXPECT_EQ(size.width(), min.width() * 3 / 2);
    EXPECT_EQ(size.height(), min.height() * 2);
  }
  fs::remove_all(dir);
}

// The dialog selects the row matching the name field at every keystroke
// and lets the earlier rows go only while the field has the keyboard focus
// (it has not here, as when the completer's popup took it during fast
// typing): a folder on the way to the file stays selected. Enter still
// answers the file the field names, by its path or, once the completer has
// cut the path down, by its name alone.
TEST_F(ShellOffscreen, FileDialogAnswersTheNamedFileOverAFolderLeftSelected) {
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir / "sub");
  const fs::path file = dir / "sub" / "in.wxl";
  writeFile(file, "x");
  for (const fs::path& last : {file, fs::path("in.wxl")}) {
    lumo::FileDialog d(nullptr, "Load", QString::fromStdString(dir.string()));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setFileMode(QFileDialog::ExistingFile);
    std::vector<std::string> chosen;
    QObject::connect(&d, &QFileDialog::fileSelected, [&](const QString& p) { chosen.push_back(p.toStdString()); });
    auto* name = d.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    for (const fs::path& typed : {dir / "sub", file, last}) name->setText(QString::fromStdString(typed.string()));
    ASSERT_EQ(d.selectedFiles().size(), 2) << "the folder is left selected beside the file";
    static_cast<QDialog&>(d).accept();  // Enter
    EXPECT_EQ(chosen, std::vector<std::string>{file.string()}) << last;
    EXPECT_EQ(d.result(), QDialog::Accepted) << last;
  }
  fs::remove_all(dir);
}

// A path typed from the working directory opens its file wherever the
// dialog shows (the Load dialog opens in the folder of the last load), but
// the shown folder's own file of that path comes first; a name to save
// under is always the shown folder's.
TEST_F(ShellOffscreen, OpenDialogTakesAPathFromTheWorkingDirectoryAfterTheShownFolder) {
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir / "sub" / "deeper");
  writeFile(dir / "sub" / "in.wxl", "x");
  const QString workDir = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
  // What Enter answers after sub/in.wxl is typed in the dialog shown in
  // `shown`.
  auto chosenIn = [](const fs::path& shown, QFileDialog::AcceptMode mode) {
    lumo::FileDialog d(nullptr, "Load", QString::fromStdString(shown.string()));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(mode);
    d.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    std::string chosen;
    QObject::connect(&d, &QFileDialog::fileSelected, [&](const QString& p) { chosen = p.toStdString(); });
    d.findChild<QLineEdit*>("fileNameEdit")->setText("sub/in.wxl");
    static_cast<QDialog&>(d).accept();  // Enter
    return chosen;
  };
  const fs::path fromWorkDir = dir / "sub" / "in.wxl";
  EXPECT_EQ(chosenIn(dir, QFileDialog::AcceptOpen), fromWorkDir);
  EXPECT_EQ(chosenIn(dir / "sub", QFileDialog::AcceptOpen), fromWorkDir);
  EXPECT_EQ(chosenIn(dir / "sub" / "deeper", QFileDialog::AcceptOpen), fromWorkDir);
  EXPECT_EQ(chosenIn(dir / "sub" / "deeper", QFileDialog::AcceptSave), dir / "sub" / "deeper" / "sub" / "in.wxl");
  fs::create_directory(dir / "sub" / "sub");
  writeFile(dir / "sub" / "sub" / "in.wxl", "y");
  EXPECT_EQ(chosenIn(dir / "sub", QFileDialog::AcceptOpen), dir / "sub" / "sub" / "in.wxl");
  QDir::setCurrent(workDir);
  fs::remove_all(dir);
}

TEST_F(ShellOffscreen, SaveHandsBackAnOpenWriterOrFalse) {
  makeParent();
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* member;
    const char* x;      // the name the writer gets
    const char* write;  // how the script writes "hi" through it
  };
  const Case cases[] = {
      {"showSaveText", "tx", "\"hi\" tx.writeString^ tx.close^"},
      {"showSaveBytes", "bx", "104 bx.writeNextByte^ 105 bx.writeNextByte^ bx.close^"},
  };
  for (const Case& c : cases) {
    fs::path out = dir / (std::string(c.member) + ".txt");
    onShown<QFileDialog>([&](QFileDialog* d) {
      EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
      typeName(d, out);
    });
    std::string r = respondTo(std::string("w FileDialog.") + c.member + "^ $ sp const: " + c.x + " $");
    EXPECT_EQ(r, "true " + out.string() + "\n") << Shell().stdoutLog.ToString();
    // Open, and nothing written until the script writes.
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fileText(out), "");
    respondTo(c.write);
    EXPECT_EQ(fileText(out), "hi") << c.member << "\n" << Shell().stdoutLog.ToString();
  }

  // Cancelled, or a name in a folder that does not exist (the file cannot
  // be opened): false alone.
  for (const fs::path& choose : {fs::path(), dir / "missing" / "out.txt"}) {
    onShown<QFileDialog>([&](QFileDialog* d) {
      if (choose.empty()) return d->reject();
      typeName(d, choose);
    });
    EXPECT_EQ(respondTo("w FileDialog.showSaveText^ $ sp depth d0 - $"), "false 0\n") << choose;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

// The dialog asks before it takes an existing file: answered no, the file
// keeps its text and the dialog stays open (cancelled here); answered yes,
// the script gets the file, emptied.
TEST_F(ShellOffscreen, SaveOverAnExistingFileOnlyWithTheUsersYes) {
  makeParent();
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  fs::path old = dir / "old.txt";
  struct Case {
    QMessageBox::StandardButton answer;
    const char* want;
    const char* text;
  };
  for (const Case& c : {Case{QMessageBox::No, "false", "keep"}, Case{QMessageBox::Yes, "true", ""}}) {
    writeFile(old, "keep");
    bool asked = false;
    onShown<QFileDialog>([&](QFileDialog* d) {
      auto* poll = new QTimer(d);
      QObject::connect(poll, &QTimer::timeout, [&asked, d, poll, answer = c.answer] {
        auto* box = d->findChild<QMessageBox*>();
        if (!box || !box->isVisible()) return;
        poll->stop();
        asked = true;
        box->button(answer)->click();
        // Still open after a no: cancel it.
        QTimer::singleShot(0, d, [d] {
          if (d->isVisible()) d->reject();
        });
      });
      poll->start(10);
      typeName(d, old);  // asks, in a loop of its own
    });
    // Prints the flag and closes the writer when there is one.
    respondTo(": saveOver  w FileDialog.showSaveText^ dup $ if >xs x:.close^ xdrop drop then ;");
    EXPECT_EQ(respondTo("saveOver sp depth d0 - $"), std::string(c.want) + " 0\n");
    EXPECT_TRUE(asked);
    EXPECT_EQ(fileText(old), c.text) << c.want;
  }
  fs::remove_all(dir);
}

}  // namespace
