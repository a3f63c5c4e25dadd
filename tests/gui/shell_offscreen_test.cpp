// The desktop shell's own behaviour, driven through the offscreen harness.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <string>

#include "tests/gui/shell_harness.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/lumoui/keys.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/qt/prefs.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/scale.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;
using lumo::KeyTarget;
using lumo::Pane;

namespace {

TEST_F(ShellOffscreen, LinesShowTheirAnswerOutputAndErrors) {
  EXPECT_EQ(respondTo("1 2"), "(ok)\n");
  EXPECT_EQ(win().paneText(Pane::History), "1 2\n");

  // A compile error shows as it reads and prints no report to Stdout; the
  // next line runs in a fresh guiRoot on an empty stack.
  std::string err = respondTo("nosuchword");
  EXPECT_EQ(err.rfind("Error compiling", 0), 0u) << err;
  EXPECT_EQ(Shell().stdoutLog.ToString(), "");
  EXPECT_EQ(respondTo("3 $"), "3\n");
  EXPECT_EQ(respondTo("depth $"), "0\n");

  // A run-time fault: its report in Response and in Stdout.
  std::string fault = respondTo("1 0 /");
  EXPECT_NE(fault.find("Data Stack"), std::string::npos) << fault;
  EXPECT_NE(Shell().stdoutLog.ToString().find(fault), std::string::npos);

  // Output without a line feed gets one; the History keeps every line.
  EXPECT_EQ(respondTo("\"x\" $"), "x\n");
  EXPECT_EQ(win().paneText(Pane::History), "1 2\nnosuchword\n3 $\ndepth $\n1 0 /\n\"x\" $\n");
}

TEST_F(ShellOffscreen, PromptKeys) {
  // F5 goes to the latch and inserts nothing; a line sent after it sees it.
  win().setPromptText("");
  win().pressKey(KeyTarget::Prompt, "F5");
  EXPECT_EQ(win().promptText(), "");
  EXPECT_EQ(respondTo("EventEscFn.escFn?^ $ sp $"), "true 5\n");
  // The same keys with no widget focused, and in a pane.
  win().pressKey(KeyTarget::Window, "Escape");
  EXPECT_EQ(respondTo("EventEscFn.escFn?^ $ sp $"), "true 0\n");
  win().pressKey(KeyTarget::History, "F12");
  EXPECT_EQ(respondTo("EventEscFn.escFn?^ $ sp $"), "true 12\n");

  // Shift+Enter breaks the line; Enter sends it without its line breaks;
  // a prompt of line breaks alone sends nothing.
  win().setPromptText("1");
  win().pressKey(KeyTarget::Prompt, "Return", true);
  EXPECT_EQ(win().promptText(), "1\n");
  std::string before = win().paneText(Pane::Response);
  win().setPromptText("\n\n");
  win().pressKey(KeyTarget::Prompt, "Return");
  EXPECT_TRUE(win().promptEnabled());
  EXPECT_EQ(win().promptText(), "\n\n");
  typeLine("2 3 + $\n\n");
  EXPECT_EQ(lastResponse(before), "5\n");
  EXPECT_EQ(win().paneText(Pane::History), "EventEscFn.escFn?^ $ sp $\nEventEscFn.escFn?^ $ sp $\n"
                                           "EventEscFn.escFn?^ $ sp $\n2 3 + $\n");
}

TEST_F(ShellOffscreen, LoadBuildsItsScriptOrShowsWhyNot) {
  std::string before = win().paneText(Pane::Response);
  ASSERT_TRUE(takeBusy());
  postShellEvent(Shell().loadPoster, {Value::string("C:\\a\\b.WXLP")});
  ASSERT_TRUE(waitFor([] { return !Shell().busy.load() && win().promptEnabled(); }));
  EXPECT_EQ(win().paneText(Pane::History), "`C:/a/b.WXLP` loadProject\n");

  before = win().paneText(Pane::Response);
  ASSERT_TRUE(takeBusy());
  postShellEvent(Shell().loadPoster, {Value::string("a`b.wxl")});
  ASSERT_TRUE(waitFor([] { return !Shell().busy.load() && win().promptEnabled(); }));
  EXPECT_EQ(lastResponse(before), "Error: path contains backtick; cannot wrap in Wexel raw string\n");
  EXPECT_EQ(win().paneText(Pane::History), "`C:/a/b.WXLP` loadProject\na`b.wxl\n");
}

// The Load dialog over the shell window: modal to it, one at a time, and
// in the working directory while no file has been loaded, even when Qt's
// own settings remember another folder from an earlier run.
TEST_F(ShellOffscreen, LoadDialogStartsInTheWorkingDirectoryModalAndAlone) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  QSettings(QSettings::UserScope, "QtProject")
      .setValue("FileDialog/lastVisited", QUrl::fromLocalFile(elsewhere.path()));
  QFileDialog().setDirectory(elsewhere.path());
  auto loadDialogs = [] {
    QList<QFileDialog*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->windowTitle() == "Load") shown << d;
    return shown;
  };
  ASSERT_TRUE(Shell().lastFileLoadPath.empty());
  openLoadDialog();
  ASSERT_TRUE(waitFor([&] { return loadDialogs().size() == 1; }));
  QFileDialog* d = loadDialogs()[0];
  EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir::current().canonicalPath());
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  EXPECT_EQ(d->parentWidget(), lumo::firstAppWindow());
  openLoadDialog();
  QApplication::processEvents();
  EXPECT_EQ(loadDialogs().size(), 1);
  d->reject();
  ASSERT_TRUE(waitFor([&] { return loadDialogs().empty(); }));
}

TEST_F(ShellOffscreen, WordsInterpretsListWithoutHistory) {
  typeLine(": list \"listed\" $ ;");
  std::string before = win().paneText(Pane::Response);
  std::string history = win().paneText(Pane::History);
  ASSERT_TRUE(takeBusy());
  postShellEvent(Shell().wordsPoster, {});
  ASSERT_TRUE(waitFor([] { return !Shell().busy.load() && win().promptEnabled(); }));
  EXPECT_EQ(lastResponse(before), "listed\n");
  EXPECT_EQ(win().paneText(Pane::History), history);
}

TEST_F(ShellOffscreen, MenuTypesCheckTheirLists) {
  std::string r = respondTo("List.new^ >xs MenuItem.newSeparator^ x:.append^ \"x\" x:.append^ xs> \"File\" Menu.new^");
  EXPECT_NE(r.find("Menu: item 1 is String, want *lumo.MenuItem"), std::string::npos) << r;
  r = respondTo("List.new^ >xs 3 x:.append^ xs> MenuBar.new^");
  EXPECT_NE(r.find("MenuBar: item 0 is Int, want *lumo.Menu"), std::string::npos) << r;
  EXPECT_EQ(respondTo("List.new^ MenuBar.new^ .visible $"), "true\n");
  EXPECT_EQ(respondTo("App.app Null? $"), "false\n");
  EXPECT_EQ(respondTo("hasLumo $"), "true\n");
}

// Keys, KeyEvent, MouseEvent and ScrollEvent as scripts see them. The
// test posts the events a window or a canvas would, to a handler the
// script defines.
TEST_F(ShellOffscreen, KeyAndPointerEventTypes) {
  TypeRegistrar* reg = GetTypeRegistrar();
  std::string names, values;
  for (const auto& item : reg->Get("Keys")->classPropertyMetadata->items()) {
    names += item.Name + " ";
    values += std::string(item.Value->get(Value()).asString()) + " ";
  }
  EXPECT_EQ(names,
            "escape return tab backspace insert delete right left down up pageUp pageDown home end f1 f2 f3 f4 f5 f6 "
            "f7 f8 f9 f10 f11 f12 enter space apostrophe comma minus period slash backslash leftBracket rightBracket "
            "semicolon equal asterisk plus backtick leftShift rightShift leftControl rightControl leftAlt rightAlt "
            "leftSuper rightSuper menu printScreen capsLock ");
  EXPECT_EQ(values,
            "Escape Return Tab BackSpace Insert Delete Right Left Down Up Prior Next Home End F1 F2 F3 F4 F5 F6 F7 F8 "
            "F9 F10 F11 F12 KP_Enter Space ' , - . / \\ [ ] ; = * + ` LeftShift RightShift LeftControl RightControl "
            "LeftAlt RightAlt LeftSuper RightSuper Menu PrintScreen CapsLock ");

  // Each type's check; "" passes.
  const Value mouse = newMouseEvent({});
  const struct {
    const char* type;
    Value v;
    const char* want;
  } coerces[] = {
      {"Keys", Value(), "Keys.checkCoerceType: Keys is a class-only type (got <nil>)"},
      {"Keys", Value::string("Left"), "Keys.checkCoerceType: Keys is a class-only type (got String)"},
      {"KeyEvent", Value(), ""},
      {"KeyEvent", Value::integer(1), "KeyEvent.checkCoerceType: expected KeyEvent or nil, got Int"},
      {"MouseEvent", mouse, ""},
      {"ScrollEvent", mouse, "ScrollEvent.checkCoerceType: expected ScrollEvent or nil, got *MouseEvent"},
  };
  for (const auto& c : coerces) {
    try {
      reg->Get(c.type)->CheckCoerceType(c.v);
      EXPECT_STREQ("", c.want) << c.type;
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), c.want) << c.type;
    }
  }
  // The library's documentation reached every member.
  std::string undocumented;
  for (const char* name : {"KeyEvent", "Keys", "MouseEvent", "ScrollEvent"}) {
    const Type* t = reg->Get(name);
    auto check = [&](const auto* table) {
      if (table)
        for (const auto& m : table->items())
          if (m.Value->Doc().empty()) undocumented += std::string(name) + "#" + m.Name + " ";
    };
    check(t->propertyMetadata);
    check(t->classPropertyMetadata);
    check(t->classMethodMetadata);
  }
  EXPECT_EQ(undocumented, "");

  const Value zeroValue = reg->Get("KeyEvent")->Zero();
  const auto* zero = zeroValue.objectAs<KeyEventValue>();
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Name, "");
  EXPECT_FALSE(zero->Down);

  // A record type whose class method keeps every event it gets.
  typeLine("TypedObject.newTypeDef^ >xs \"Sink\" x:.name! xs> TypedObject.makeType^  List.new^ const: got");
  typeLine(": Sink##keep got.append^ ;");
  Type* sink = session().session()->task()->dc->tr()->Get("Sink");
  ASSERT_NE(sink, nullptr);
  EventTryPoster post = NewEventTryPoster(Value::object(sink), "keep", 0);
  const std::vector<Value> params[] = {
      {Value::string("Left"), Value::boolean(true), Value::integer(7)},
      {Value::string("Down"), Value::boolean(false)},
      {Value::string("Left")},
      {Value::integer(1), Value::boolean(true)},
      {newMouseEvent({10.5f, 20, 3, 4.25f, kButtonSecondary, kModifierShift | kModifierSuper})},
      {newScrollEvent({1, 2, 3, 4, -1.5f, 2})},
  };
  for (const std::vector<Value>& p : params) ASSERT_TRUE(post(Value(), p));
  EXPECT_EQ(respondTo("got.len $"), "6\n");

  const struct {
    const char* line;
    const char* want;  // the answer, or a text in it
  } lines[] = {
      {"0 got@() Keys.decode^ const: k0  k0.name $ sp k0.down $ sp k0.isLeft $ sp k0.isDown $", "Left true true false\n"},
      {"1 got@() Keys.decode^ const: k1  k1.isDown $ sp k1.down $ sp k1.isUp $ sp k1.isSpace $ sp k1.isEscape $",
       "true false false false false\n"},
      {"2 got@() Keys.decode^", "Keys.decode: Event.params must be [ name:String down:Bool ]"},
      {"3 got@() Keys.decode^", "type mismatch: expected String, got Int"},
      {"\"Left\" Keys.decode^", "type mismatch: expected *Event, got String"},
      {"Keys.pageUp $ sp Keys.enter $ sp Keys.backslash $", "Prior KP_Enter \\\n"},
      {"MouseEvent.btnPrimary $ sp MouseEvent.btnSecondary $ sp MouseEvent.btnTertiary $ sp MouseEvent.keyShift $ sp "
       "MouseEvent.keyControl $ sp MouseEvent.keyAlt $ sp MouseEvent.keySuper $",
       "1 2 4 1 2 4 8\n"},
      {"4 got@().params 0 @() const: me  me.position $ sp me.absolutePosition $ sp me.button $ sp me.modifier $",
       "(3, 4.25) (10.5, 20) 2 9\n"},
      {"5 got@().params 0 @() const: se  se.position $ sp se.absolutePosition $ sp se.scrolled $",
       "(3, 4) (1, 2) (-1.5, 2)\n"},
  };
  for (const auto& l : lines) {
    std::string r = respondTo(l.line);
    EXPECT_NE(r.find(l.want), std::string::npos) << l.line << "\n" << r;
  }
}

// The store is the user's and every later start's: a line run under any
// refusal (as after a restricted send) changes no key, by any setter, and
// still reads them.
TEST_F(ShellOffscreen, PrefsChangeOnlyForALineRefusedNothing) {
  ASSERT_EQ(respondTo("5 \"kept\" Prefs.setInt^"), "(ok)\n");
  const char* setters[] = {
      "true \"kept\" Prefs.setBool^",      "9 \"kept\" Prefs.setInt^",
      "1.5 \"kept\" Prefs.setFloat^",      "\"x\" \"kept\" Prefs.setString^",
      "IntList.new^ \"kept\" Prefs.setIntList^", "FloatList.new^ \"kept\" Prefs.setFloatList^",
      "StringList.new^ \"kept\" Prefs.setStringList^", "\"kept\" Prefs.remove^",
  };
  Task* task = session().session()->task();
  for (const char* line : setters) {
    task->restrict = 0x2000000;  // refused only cryptography
    std::string r = respondTo(line);
    std::string read = respondTo("\"kept\" 7 Prefs.getInt^ $");
    task->restrict = 0;
    EXPECT_NE(r.find("operation not allowed"), std::string::npos) << line << "\n" << r;
    EXPECT_EQ(read, "5\n") << line;
  }
  EXPECT_EQ(respondTo("\"kept\" Prefs.remove^ \"kept\" 7 Prefs.getInt^ $"), "7\n");
}

TEST_F(ShellOffscreen, PrefsKeepKindsAndReachTheFile) {
  EXPECT_EQ(respondTo("5 \"k\" Prefs.setInt^"), "(ok)\n");
  EXPECT_EQ(respondTo("\"k\" 7 Prefs.getInt^ $"), "5\n");
  EXPECT_EQ(respondTo("\"l\" Prefs.getIntList^ $"), "false\n");
  EXPECT_EQ(respondTo("\"k\" 1.5 Prefs.getFloat^ $"), "1.5\n");  // another kind: the fallback
  std::string r = respondTo("List.new^ \"l\" Prefs.setIntList^");
  EXPECT_NE(r.find("type mismatch: expected *IntList, got *List"), std::string::npos) << r;
  EXPECT_EQ(respondTo("2.0 \"ui.scale\" Prefs.setFloat^ \"ui.scale\" 0.0 Prefs.getFloat^ $"), "2.0\n");
  // What a fresh store, as the next start makes it, reads from the file;
  // a burst of sets reaches it at the end of the short write interval.
  ASSERT_TRUE(waitFor(
      [] { return lumo::PrefsStore(lumo::PrefsStore::pathFor(kAppId)).getFloat("ui.scale", 0) == 2.0; }));
  lumo::PrefsStore next(lumo::PrefsStore::pathFor(kAppId));
  EXPECT_EQ(next.getInt("k", 7), 5);
  EXPECT_EQ(next.getFloat("ui.scale", 0), 2.0);
  EXPECT_FALSE(next.getIntList("l"));
}

// Every type of the program's registration list has a doc of its own and
// one for each public member (names starting with '_' are internal); a
// member that a mixin copied onto a type is documented once, with the
// mixin, and help shows the mixin's text for it.
TEST_F(ShellOffscreen, EveryDesktopTypeAndMemberIsDocumented) {
  TypeRegistrar* reg = GetTypeRegistrar();
  const Type* first = reg->Get(TypeFamilies().front().family);
  const Type* last = reg->Get(TypeFamilies().back().family);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  std::string undocumented, findLine;
  int64_t types = 0;
  for (int64_t i = first->TypeIdx(); i <= last->TypeIdx(); i++) {
    const Type* t = reg->GetByTypeIdx(i);
    if (!t) continue;
    types++;
    const std::string name = t->name;
    findLine += "\"" + name + "\" find? if .doc nip str::len 0 == if \"" + name + " \" $ then then ";
    auto check = [&](auto Type::*table) {
      const auto* own = t->*table;
      if (!own) return;
      for (const auto& m : own->items()) {
        if (m.Name.empty() || m.Name[0] == '_') continue;
        std::string doc = m.Value->Doc();
        if (const Type* mixin = m.Value->MixinType(); doc.empty() && mixin && mixin->*table) {
          int64_t j = (mixin->*table)->find(m.Name);
          if (j >= 0) doc = (mixin->*table)->ItemAt(j).Value->Doc();
        }
        if (doc.empty()) undocumented += name + "#" + m.Name + " ";
      }
    };
    check(&Type::propertyMetadata);
    check(&Type::methodMetadata);
    check(&Type::classPropertyMetadata);
    check(&Type::classMethodMetadata);
  }
  EXPECT_GT(types, 60);
  EXPECT_EQ(undocumented, "");
  // The types' own docs, read from their type words; prints the names of
  // those without.
  EXPECT_EQ(respondTo(": (typesWithoutDoc) " + findLine + "; (typesWithoutDoc)"), "(ok)\n");
  // help prints a member's text, a copied member's from its mixin.
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"help Window#setMenuBar", "Window#setMenuBar ( menuBar -- )\n  "},
      {"help Button#visible", "Button#visible ( -- flag )\n  "},
      {"help Slider#disabled", "Slider#disabled ( -- flag )\n  "},
  };
  for (const Case& c : cases) {
    std::string r = respondTo(c.line);
    EXPECT_EQ(r.rfind(c.want, 0), 0u) << c.line << "\n" << r;
    EXPECT_EQ(r.find("(no documentation)"), std::string::npos) << c.line << "\n" << r;
  }
}

TEST_F(ShellOffscreen, CopyFromAPaneButNoCutOrPaste) {
  typeLine("\"copied\" $");
  win().selectPane(Pane::Response);
  lumo::ShellView::setClipboardText("clip");
  win().editCommand(lumo::EditCommand::Cut);
  win().editCommand(lumo::EditCommand::Paste);
  EXPECT_EQ(win().paneText(Pane::Response), "copied\n");
  win().editCommand(lumo::EditCommand::Copy);
  EXPECT_EQ(lumo::ShellView::clipboardText(), "copied\n");
  // With the prompt focused, Paste reaches it.
  win().focusPrompt();
  win().editCommand(lumo::EditCommand::Paste);
  EXPECT_EQ(win().promptText(), "copied\n");
}

TEST_F(ShellOffscreen, StreamPanesFollowTheirLogs) {
  setChromeView(1);
  EXPECT_TRUE(Shell().viewStreamsItem->disabled.load());
  EXPECT_FALSE(Shell().viewREPLItem->disabled.load());
  typeLine("\"out\" $ \"err\" $$");
  ASSERT_TRUE(waitFor([] { return win().paneText(Pane::Stderr) == "err" && win().paneText(Pane::Stdout) == "out"; }))
      << win().paneText(Pane::Stdout) << "|" << win().paneText(Pane::Stderr);
  setChromeView(0);
  EXPECT_EQ(win().shownPanePair(), 0);
  EXPECT_TRUE(Shell().viewREPLItem->disabled.load());
}

TEST_F(ShellOffscreen, FullQueueKeepsTheWindowAnsweringAndLosesNothing) {
  // A break while no line runs leaves the loop running. (The next line may
  // be the one it reaches, when that line is already on its way.)
  requestBreak();
  (void)respondTo("1 $");
  EXPECT_EQ(respondTo("2 $"), "2\n");

  // While a line spins, the shell's own events overflow the queue without
  // blocking the GUI thread; after the break they all run, in order.
  // The line tells the store when it has started spinning.
  win().setPromptText("1 \"spinning\" Prefs.setInt^ : spin begin again ; spin");
  win().pressKey(KeyTarget::Prompt, "Return");
  ASSERT_TRUE(waitFor([] { return lumo::PrefsStore::app().getInt("spinning", 0) == 1; }));
  constexpr int kLines = 200;
  for (int i = 1; i <= kLines; i++) postShellEvent(Shell().sendPoster, {Value::string(std::to_string(i) + " drop")});
  EXPECT_GT(lumo::overflowLength(), 0u);
  EXPECT_EQ(win().statusText(), "busy");
  requestBreak();
  ASSERT_TRUE(waitFor([] {
    return lumo::overflowLength() == 0 && win().paneText(Pane::History).ends_with(std::to_string(kLines) + " drop\n");
  }));
  // The History keeps its last 24 lines.
  std::string want;
  for (int i = kLines - 23; i <= kLines; i++) want += std::to_string(i) + " drop\n";
  EXPECT_EQ(win().paneText(Pane::History), want);
  EXPECT_EQ(win().statusText(), "idle");
}

// A file that defines a name already taken (loaded a second time, with no
// forget line) says where, as a compile error does, not as a fault report.
TEST_F(ShellOffscreen, RefusedDefinitionInALoadedFileSaysWhere) {
  const std::string path = ::testing::TempDir() + "loaded_twice.wxl";
  {
    std::ofstream out(path);
    out << "1 drop\n: loadedTwice 1 ;\n";
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::string before = win().paneText(Pane::Response);
    ASSERT_TRUE(takeBusy());
    postShellEvent(Shell().loadPoster, {Value::string(path)});
    ASSERT_TRUE(waitFor([] { return !Shell().busy.load() && win().promptEnabled(); }));
    std::string r = lastResponse(before);
    if (pass == 0) {
      EXPECT_EQ(r.find("Error"), std::string::npos) << r;
      continue;
    }
    EXPECT_NE(r.find("Error compiling file \"" + path + "\"\nline 2; column 3 :\n> : loadedTwice\n"), std::string::npos)
        << r;
    EXPECT_NE(r.find("Error: bootstrapCreate(\"loadedTwice\"): name already exists"), std::string::npos) << r;
    EXPECT_EQ(r.find("Fatal Error"), std::string::npos) << r;
  }
  std::remove(path.c_str());
}

// The shown top-level widget of class T titled `title`, or null.
template <class T>
T* shownTopLevel(const char* title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && t->windowTitle() == title) return t;
  return nullptr;
}

// The script window titled `title` that is shown and is not `other`.
QWidget* shownWindowTitled(const char* title, const QWidget* other = nullptr) {
  QWidget* found = nullptr;
  waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (QWidget* q = w->qwidget(); q != other && q->isVisible() && q->windowTitle() == title) found = q;
    return found != nullptr;
  });
  return found;
}

void loadFile(const std::string& path) {
  ASSERT_TRUE(takeBusy());
  postShellEvent(Shell().loadPoster, {Value::string(path)});
  ASSERT_TRUE(waitFor([] { return !Shell().busy.load() && win().promptEnabled(); }));
}

// A file loaded again forgets the handlers its last load gave the widgets
// of its window. That window stays open, and what its widgets report (a
// button, a slider, a key) reaches no handler: no fault, nothing shown.
// The new window's widgets reach the new handlers.
TEST_F(ShellOffscreen, WidgetsOfAReloadedFileReachOnlyTheNewHandlers) {
  const std::string path = ::testing::TempDir() + "reloaded_widgets.wxl";
  {
    std::ofstream out(path);
    out << "forget: reloadedWidgets\n"
           "TypedObject.newTypeDef^ >xs \"Reloaded\" x:.name! xs> TypedObject.makeType^\n"
           "Reloaded.new^ const: reloaded\n"
           ": Reloaded#got .index nip reloadGot.append^ ;\n"
           "reloaded.got~ 1 \"Tap\" Button.new^ const: reloadButton\n"
           "0 10 1 Slider.new^ const: reloadSlider  reloaded.got~ 2 reloadSlider.setOnChanged^\n"
           "App.app \"Reloaded\" Window.new^ const: reloadWin\n"
           "reloaded.got~ 3 null 0 false reloadWin.setOnKeyDownUp^\n"
           "( reloadButton reloadSlider ) Box.newV^ reloadWin.setContent^  reloadWin.show^\n";
  }
  typeLine("List.new^ const: reloadGot");
  std::string before = win().paneText(Pane::Response);
  loadFile(path);
  QWidget* first = shownWindowTitled("Reloaded");
  ASSERT_NE(first, nullptr);
  loadFile(path);
  QWidget* second = shownWindowTitled("Reloaded", first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(lastResponse(before), "(ok)\n(ok)\n");

  // The user's moves on one window: a tap, a slider step and a key.
  auto useWindow = [](QWidget* w) {
    w->findChild<QPushButton*>()->click();
    w->findChild<QSlider*>()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    w->activateWindow();
    ASSERT_TRUE(waitFor([w] { return QApplication::activeWindow() == w; }));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
  };
  before = win().paneText(Pane::Response);
  useWindow(first);
  // Events run in the order they come, so this line comes after any that
  // the old window's moves posted.
  typeLine("reloadGot.len $");
  EXPECT_EQ(lastResponse(before), "0\n");
  EXPECT_EQ(Shell().stdoutLog.ToString().find("forgotten"), std::string::npos);

  useWindow(second);
  ASSERT_TRUE(waitForLen("reloadGot", 3));
  EXPECT_EQ(respondTo(": reloadIndexes reloadGot foreach i $ /foreach ; reloadIndexes"), "123\n");
  std::remove(path.c_str());
}

// Answers held back while text is selected in the Response pane show as
// soon as the selection goes (an arrow key or a click in the pane), not
// only with the next line's answer.
TEST_F(ShellOffscreen, ResponsePaneShowsWhatItHeldOnceTheSelectionGoes) {
  typeLine("\"shown\" $");
  win().selectPane(Pane::Response);
  const std::string held = win().paneText(Pane::Response);
  typeLine("\"held\" $");
  EXPECT_EQ(win().paneText(Pane::Response), held);
  win().pressKey(KeyTarget::Response, "Right");
  ASSERT_TRUE(waitFor([&] { return win().paneText(Pane::Response) == held + "held\n"; }))
      << win().paneText(Pane::Response);
  // Nothing more is held: the next answer is shown as it comes.
  EXPECT_EQ(respondTo("\"next\" $"), "next\n");
}

// The About box is the onAbout event's: asked for while a line runs, it
// shows once the line has finished.
TEST_F(ShellOffscreen, AboutWaitsForTheRunningLine) {
  auto aboutBox = [] { return shownTopLevel<QMessageBox>("About"); };
  win().setPromptText("1 \"aboutSpinning\" Prefs.setInt^ : aboutSpin begin again ; aboutSpin");
  win().pressKey(KeyTarget::Prompt, "Return");
  ASSERT_TRUE(waitFor([] { return lumo::PrefsStore::app().getInt("aboutSpinning", 0) == 1; }));
  requestAbout();
  QApplication::processEvents();
  EXPECT_EQ(aboutBox(), nullptr);
  EXPECT_EQ(win().statusText(), "busy");
  requestBreak();
  ASSERT_TRUE(waitFor([&] { return aboutBox() != nullptr; }));
  EXPECT_TRUE(aboutBox()->text().startsWith("Wexel version: "));
  aboutBox()->accept();
}

// Enter in the scale dialog applies the choice, as in the field dialogs,
// wherever the focus is but on Cancel: here on a radio button reached with
// the keyboard, past Apply and Cancel (which Qt would make the default).
TEST_F(ShellOffscreen, EnterInTheScaleDialogApplies) {
  openScaleDialog();
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    dialog = shownTopLevel<QDialog>("UI Scale");
    return dialog && QApplication::activeWindow() == dialog;
  }));
  auto press = [](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "");
    QApplication::sendEvent(QApplication::focusWidget(), &e);
  };
  for (int key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down}) press(key);
  auto* choice = qobject_cast<QRadioButton*>(QApplication::focusWidget());
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(choice->isChecked());
  const double want = parseScaleLabel(choice->text().toStdString()).value();
  press(Qt::Key_Return);
  EXPECT_EQ(lumo::PrefsStore::app().getFloat("ui.scale", 0), want);
  EXPECT_FALSE(dialog->isVisible());
  // The offer to quit follows; No keeps the program running.
  QMessageBox* relaunch = nullptr;
  ASSERT_TRUE(waitFor([&] { return (relaunch = shownTopLevel<QMessageBox>("Relaunch required")) != nullptr; }));
  relaunch->button(QMessageBox::No)->click();
}

}  // namespace

// A stop that reaches the shell's event loop through a handler (`exit`, or
// a break of one that runs on) ends that handler only: the shell takes the
// next event, a line typed meanwhile answers, and the shell is idle again.
// The values the user left at the prompt stay, as they do for a handler
// that returns; what the stopped handler pushed itself is dropped.
TEST_F(ShellOffscreen, AStopInAHandlerEndsOnlyThatHandler) {
  typeLine("TypedObject.newTypeDef^ >xs \"Stopper\" x:.name! xs> TypedObject.makeType^  Stopper.new^ const: stopper");
  // Where a handler runs: each makes its place with the handler `ref` and
  // then makes the user's move (or the time's) that runs it.
  struct Place {
    const char* name;
    bool takesEvent;  // the handler gets the Event (a timer's gets none)
    std::function<void(const std::string& id, const std::string& ref)> run;
  };
  const Place places[] = {
      {"button", true,
       [](const std::string& id, const std::string& ref) {
         QWidget* w = showInWindow("Stop" + id, ref + " 0 \"Go\" Button.new^");
         ASSERT_NE(w, nullptr);
         w->findChild<QPushButton*>()->click();
       }},
      {"keys", true,
       [](const std::string& id, const std::string& ref) {
         QWidget* w = showInWindow("Stop" + id, "\"Keys\" Label.new^");
         ASSERT_NE(w, nullptr);
         typeLine(ref + " 0 null 0 false wStop" + id + ".setOnKeyDownUp^");
         w->activateWindow();
         ASSERT_TRUE(waitFor([w] { return QApplication::activeWindow() == w; }));
         QKeyEvent down(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
         QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : w, &down);
       }},
      {"timer", false,
       [](const std::string& id, const std::string& ref) {
         typeLine(ref + " EventTimer.new^ const: timer" + id + "  1 Interval.millisecond dt::* timer" + id +
                  ".eventAfter^");
       }},
  };
  struct Stop {
    const char* name;
    const char* body;  // the handler's body after it says it ran
    bool breakIt;      // the user breaks it
  };
  const Stop stops[] = {{"Exit", "99 exit \"after exit\" $ nl", false},
                        {"Break", "99 0 forever 1 + /forever", true},
                        {"Return", "", false}};

  for (const Place& p : places) {
    for (const Stop& s : stops) {
      const std::string id = std::string(p.name) + s.name;
      SCOPED_TRACE(id);
      typeLine(": Stopper#" + id + (p.takesEvent ? " drop" : "") + " \"ran " + id + "\" $ nl " + s.body + " ;");
      typeLine("42 7");
      p.run(id, "stopper." + id + "~");
      ASSERT_TRUE(waitFor([&] { return Shell().stdoutLog.ToString().find("ran " + id) != std::string::npos; }));
      const std::string before = win().paneText(Pane::Response);
      win().setPromptText("1 2 + $");
      win().pressKey(KeyTarget::Prompt, "Return");
      ASSERT_FALSE(win().promptEnabled());
      if (s.breakIt) {
        EXPECT_EQ(win().statusText(), "busy");
        requestBreak();
      }
      ASSERT_TRUE(waitFor([] { return win().promptEnabled(); })) << "no answer after the handler stopped";
      EXPECT_EQ(lastResponse(before), "3\n");
      EXPECT_EQ(win().statusText(), "idle");
      EXPECT_EQ(respondTo("depth $ sp $ sp $"), "2 7 42\n");
    }
  }
  EXPECT_EQ(Shell().stdoutLog.ToString().find("after exit"), std::string::npos);
}
