// The simple widgets that scripts make (Button, Check, Entry, Label,
// Separator, Activity) and the Icon constants: operand checks, what the Qt
// widgets show, and the events that user actions and program changes post.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPixmap>
#include <QPushButton>
#include <QTextBlock>
#include <QWidget>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/theme_icons.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// Shows the script expression `widget` in a window titled `title`, then polls until the window has
// a descendant of Qt type W and returns the first one found. The result is null when no window
// came up or the wait ran out, so callers assert it before use. The behaviour tests act on this Qt
// widget directly and read the outcome back through the prompt.
template <class W>
W* shownChild(const std::string& title, const std::string& widget) {
  QWidget* win = showInWindow(title, widget);
  if (!win) return nullptr;
  W* w = nullptr;
  waitFor([&] { return (w = win->findChild<W*>()) != nullptr; });
  return w;
}

// ---------------------------------------------------------------- operand checks

TEST_F(ShellOffscreen, ButtonOperands) {
  respondTo("List.new^ const: bl");
  // The operands are handler, index, text and, for newWithIcon, the icon on top. In the first line
  // both 1 and 3 have the wrong type, and the fault names the String: the text is checked before
  // the handler.
  expectFaults({
      {"1 2 3 Button.new^", "expected String, got Int"},
      {"bl.append~ \"x\" \"OK\" Button.new^", "expected Int, got String"},
      {"null 1 \"OK\" Button.new^", "expected MethodRef, got"},
      {"bl 1 \"OK\" Button.new^", "expected MethodRef, got"},
      {"bl.append~ 1 \"OK\" null Button.newWithIcon^", "expected *lumo.Resource, got"},
      {"bl.append~ 1 \"OK\" \"Home\" Button.newWithIcon^", "expected *lumo.Resource, got String"},
      {"bl.append~ 1 \"OK\" Button.new^ const: b1  3 b1.setText^", "expected String, got Int"},
      {"bl.append~ 1 \"OK\" Button.new^ const: b2  bl b2.disabled!", "value is not Truthy: *List"},
      {"bl.append~ 1 \"OK\" Button.new^ const: b3  bl b3.visible!", "value is not Truthy: *List"},
  });
  EXPECT_EQ(respondTo("bl.append~ 1 \"OK\" Icon.Home Button.newWithIcon^ const: b4  b4.disabled $ sp b4.visible $"),
            "false true\n");
}

TEST_F(ShellOffscreen, CheckOperands) {
  respondTo("List.new^ const: cl  \"c\" Check.new^ const: c1");
  expectFaults({
      {"3 Check.new^", "expected String, got Int"},
      {"cl c1.checked!", "value is not Truthy: *List"},
      {"cl.append~ \"i\" c1.setOnChanged^", "expected Int, got String"},
      {"3 1 c1.setOnChanged^", "expected MethodRef, got Int"},
      {"null 1 c1.setOnChanged^", "expected MethodRef, got"},
  });
  // The refused `cl c1.checked!` above must have left the state alone, so the check still reads
  // false.
  EXPECT_EQ(respondTo("c1.checked $ sp c1.disabled $"), "false false\n");
}

TEST_F(ShellOffscreen, EntryOperands) {
  respondTo("List.new^ const: el  Entry.new^ const: e1");
  expectFaults({
      {"el e1.text!", "String"},
      {"el.append~ 1.5 e1.setOnChanged^", "expected Int, got Float"},
      {"null 1 e1.setOnChanged^", "expected MethodRef, got"},
      {"\"x\" 1 e1.setOnSubmitted^", "expected MethodRef, got String"},
  });
  // Lengths are printed because an empty text would show nothing. e1 is still empty after the
  // refused list, and a multi-line entry starts empty too.
  EXPECT_EQ(respondTo("e1.text str::len $ sp Entry.newMultiLine^ .text str::len $"), "0 0\n");
}

TEST_F(ShellOffscreen, LabelSeparatorActivityAndIconOperands) {
  expectFaults({
      {"3 Label.new^", "expected String, got Int"},
      {"\"a\" Label.new^ const: l1  null l1.setText^", "expected String, got"},
      // An icon has no language type: nothing can be asked of it.
      {"Icon.Home const: ic1  ic1.x^", "NewTypeObjPair: object is not typed"},
  });
  // Neither widget is in a window here: start and stop must work without one, and visible is true
  // before anything is shown.
  EXPECT_EQ(respondTo("Separator.new^ const: s1  Activity.new^ const: a1  a1.start^ a1.stop^  s1.visible $ sp a1.visible $"),
            "true true\n");
}

TEST_F(ShellOffscreen, SimpleWidgetDocsReachTheirMembers) {
  // The two lookups take different roads, getMethod for an instance method and getClassProperty
  // for a class constant. The texts are compared whole, so rewording either doc means changing it
  // here as well.
  EXPECT_EQ(respondTo("Check >ts \"setOnChanged\" t:.getMethod^ drop .doc $ drop tdrop"),
            "( handler index -- ) Each change posts an Event with source the Check and params [checked]; replaces the "
            "earlier handler.\n");
  EXPECT_EQ(respondTo("Icon >ts \"ViewZoomFit\" t:.getClassProperty^ drop .doc $ drop tdrop"),
            "( -- icon ) The zoom-to-fit icon.\n");
}

// ---------------------------------------------------------------- behaviour

TEST_F(ShellOffscreen, ButtonTapPostsNullSourceAndItsIndex) {
  // The list's own append serves as the handler, so each event lands in the list, where its length
  // counts the events and its elements can be examined. The other event tests below do the same.
  respondTo("List.new^ const: taps");
  auto* go = shownChild<QPushButton>("Tap1", "taps.append~ 4 \"Go\" Button.new^");
  auto* stop = shownChild<QPushButton>("Tap2", "taps.append~ 9 \"Stop\" Icon.MediaStop Button.newWithIcon^");
  ASSERT_TRUE(go && stop);
  EXPECT_EQ(go->text(), "Go");
  EXPECT_TRUE(go->icon().isNull());
  EXPECT_FALSE(stop->icon().isNull());
  static_cast<QAbstractButton*>(go)->click();
  static_cast<QAbstractButton*>(stop)->click();
  // A click only posts its event, so the list fills some time later. Both events must be there
  // before elements 0 and 1 are read; they come in click order, index 4 and then 9.
  ASSERT_TRUE(waitForLen("taps", 2));
  // Only the index tells the two buttons apart.
  EXPECT_EQ(respondTo("0 taps@() const: t0  t0.source Null? $ sp t0.params.len $ sp 0 t0.params@() Null? $ sp t0.index $ "
                      "sp 1 taps@().index $"),
            "true 1 true 4 9\n");
}

TEST_F(ShellOffscreen, ButtonTextAndDisabledReachTheWidget) {
  respondTo("List.new^ const: bt  bt.append~ 1 \"Old\" Button.new^ const: bTxt");
  auto* b = shownChild<QPushButton>("Txt", "bTxt");
  ASSERT_TRUE(b);
  EXPECT_EQ(respondTo("\"New\" bTxt.setText^  true bTxt.disabled!"), "(ok)\n");
  // The answer at the prompt does not prove that the widget has changed yet, hence the wait. It
  // covers the disabling too, because the click below is ignored only once Qt has the button
  // disabled.
  EXPECT_TRUE(waitFor([&] { return b->text() == "New" && !b->isEnabled(); }));
  EXPECT_EQ(respondTo("bTxt.disabled $"), "true\n");
  // A disabled button takes no taps.
  b->click();
  EXPECT_EQ(respondTo("bt.len $"), "0\n");
}

TEST_F(ShellOffscreen, CheckPostsChangesOfTheUserAndOfTheProgram) {
  respondTo("List.new^ const: ch  \"Agree\" Check.new^ const: cAgree  ch.append~ 6 cAgree.setOnChanged^");
  auto* box = shownChild<QCheckBox>("Chk", "cAgree");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Agree");
  box->click();
  ASSERT_TRUE(waitForLen("ch", 1));
  EXPECT_EQ(respondTo("0 ch@() const: k0  k0.source.checked $ sp 0 k0.params@() $ sp k0.index $ sp cAgree.checked $"),
            "true true 6 true\n");
  // Setting the state it has posts nothing; a change posts like a click.
  respondTo("true cAgree.checked!");
  respondTo("false cAgree.checked!");
  ASSERT_TRUE(waitForLen("ch", 2));
  // This also catches an event from the redundant `true cAgree.checked!`: it would have come first
  // and made element 1 read true instead of false.
  EXPECT_EQ(respondTo("0 1 ch@().params@() $ sp cAgree.checked $"), "false false\n");
  EXPECT_FALSE(box->isChecked());
}

TEST_F(ShellOffscreen, CheckEventsOutliveTheScriptsValueAndDoNotKeepTheCheck) {
  // Once the script lets go of the check, the window alone keeps it; its
  // events still name a Check over the same box.
  EXPECT_EQ(respondTo("List.new^ const: lone  List.new^ const: held  \"Lone\" Check.new^ held.append^  "
                      "0 held@() >xs  lone.append~ 2 x:.setOnChanged^  xdrop"),
            "(ok)\n");
  // The QPointer turns null when Qt deletes the box, which the last step waits for. The title
  // matters as well: that step reaches the window as wLone. The check was put in a list and not in
  // a constant, so that clearing the list really lets go of it.
  QPointer<QCheckBox> box = shownChild<QCheckBox>("Lone", "0 held@()");
  ASSERT_TRUE(box);
  respondTo("held.clear^");
  box->click();
  ASSERT_TRUE(waitForLen("lone", 1));
  EXPECT_EQ(respondTo("0 lone@().source.checked $"), "true\n");
  // Writes through the event's source, the only Check the script can still reach. The second event
  // shows that the handler is still attached, and the unchecked box that the source drives the
  // same widget.
  respondTo("false 0 lone@().source.checked!");
  ASSERT_TRUE(waitForLen("lone", 2));
  EXPECT_FALSE(box->isChecked());
  // Nor does its handler keep it: once the window shows something else,
  // the box goes.
  respondTo("lone.clear^  \"other\" Label.new^ wLone.setContent^");
  EXPECT_TRUE(waitFor([&] { return box.isNull(); }));
}

TEST_F(ShellOffscreen, EntryTypingUpdatesTextAndPostsChangedAndSubmitted) {
  respondTo("List.new^ const: changed  List.new^ const: sent  Entry.new^ const: eName  "
            "changed.append~ 1 eName.setOnChanged^  sent.append~ 2 eName.setOnSubmitted^");
  auto* edit = shownChild<QLineEdit>("Ent", "eName");
  ASSERT_TRUE(edit);
  // The insertion is one change to the text, so it posts one event for "hi" and not one for each
  // letter.
  edit->insert("hi");
  ASSERT_TRUE(waitForLen("changed", 1));
  EXPECT_EQ(respondTo("eName.text $ sp 0 changed@() const: c0  0 c0.params@() $ sp c0.source.text $"), "hi hi hi\n");
  // The key goes straight to the widget with sendEvent, so the test does not depend on which
  // window has the keyboard focus.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
  ASSERT_TRUE(waitForLen("sent", 1));
  EXPECT_EQ(respondTo("0 sent@() const: s0  0 s0.params@() $ sp s0.index $"), "hi 2\n");
  // A program's text is told like the user's; the same text again is not.
  respondTo("\"there\" eName.text!");
  ASSERT_TRUE(waitForLen("changed", 2));
  EXPECT_EQ(edit->text(), "there");
  respondTo("\"there\" eName.text!");
  EXPECT_EQ(respondTo("changed.len $ sp eName.text $"), "2 there\n");
}

TEST_F(ShellOffscreen, DisabledMultiLineEntryTakesTextAndStaysDisabled) {
  // Disabled before it is shown, so the Qt widget has to pick up the state when it appears.
  respondTo("Entry.newMultiLine^ const: eLog  true eLog.disabled!");
  auto* edit = shownChild<QPlainTextEdit>("Log", "eLog");
  ASSERT_TRUE(edit);
  EXPECT_EQ(respondTo("\"one\\ntwo\\nthree\" eLog.text!"), "(ok)\n");
  ASSERT_TRUE(waitFor([&] { return edit->toPlainText() == "one\ntwo\nthree"; }));
  EXPECT_FALSE(edit->isEnabled());
  // Blocks count from 0, so the three lines end in block 2. The cursor belongs at the start of
  // that last line, not after its text.
  EXPECT_EQ(edit->textCursor().blockNumber(), 2);
  EXPECT_EQ(edit->textCursor().positionInBlock(), 0);
  EXPECT_EQ(edit->wordWrapMode(), QTextOption::WordWrap);
  // The length counts the line breaks: 3 + 1 + 3 + 1 + 5 = 13.
  EXPECT_EQ(respondTo("eLog.disabled $ sp eLog.text str::len $"), "true 13\n");
}

TEST_F(ShellOffscreen, MultiLineEntrySubmitsOnShiftEnter) {
  respondTo("List.new^ const: notes  Entry.newMultiLine^ const: eNote  notes.append~ 5 eNote.setOnSubmitted^");
  auto* edit = shownChild<QPlainTextEdit>("Note", "eNote");
  ASSERT_TRUE(edit);
  edit->insertPlainText("a");
  auto key = [&](Qt::KeyboardModifiers mods) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, mods);
    QApplication::sendEvent(edit, &press);
  };
  key(Qt::NoModifier);  // a new line
  edit->insertPlainText("b");
  key(Qt::ShiftModifier);
  ASSERT_TRUE(waitForLen("notes", 1));
  EXPECT_EQ(edit->toPlainText(), "a\nb");
  // Length 3 is "a", the line break and "b". Had the plain Return submitted as well, the first
  // event would carry the shorter text from before "b" was typed.
  EXPECT_EQ(respondTo("0 notes@() const: n0  0 n0.params@() str::len $ sp n0.index $ sp eNote.text str::len $"),
            "3 5 3\n");
}

TEST_F(ShellOffscreen, LabelTextReachesTheWidget) {
  respondTo("\"before\" Label.new^ const: lab");
  auto* label = shownChild<QLabel>("Lab", "lab");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "before");
  respondTo("\"<b>after</b>\" lab.setText^");
  EXPECT_TRUE(waitFor([&] { return label->text() == "<b>after</b>"; }));
  // text() gives back the raw string in any format, so only this check shows that the tags appear
  // as typed and are not rendered as markup.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// An icon that shows something: a pixmap with at least one visible pixel.
bool visible(const QIcon& icon) {
  // The pixmap may come out smaller than the 16x16 asked for, or null for an empty icon, so the
  // loops below go by the image's own size.
  QImage img = icon.pixmap(16, 16).toImage();
  if (img.isNull()) return false;
  for (int y = 0; y < img.height(); y++)
    for (int x = 0; x < img.width(); x++)
      if (qAlpha(img.pixel(x, y)) > 0) return true;
  return false;
}

TEST_F(ShellOffscreen, EveryIconConstantGivesAnIcon) {
  // The count is written out here and in the prompt's answer below; adding or removing an icon
  // means changing both.
  ASSERT_EQ(lumo::themeIconCount(), 99u);
  // Builds one list literal, `( Icon.A Icon.B ... ) .len $`, that names every constant, so a name
  // the script does not know spoils the answer.
  std::string line = "(";
  for (size_t i = 0; i < lumo::themeIconCount(); i++) line += std::string(" Icon.") + lumo::themeIconName(i);
  EXPECT_EQ(respondTo(line + " ) .len $"), "99\n");
  // From the theme where it has one, else drawn; and every drawing shows.
  for (size_t i = 0; i < lumo::themeIconCount(); i++) {
    EXPECT_TRUE(visible(lumo::themeIcon(i))) << lumo::themeIconName(i);
    // The drawing is checked on its own, because a theme icon that shows would otherwise hide an
    // empty one.
    EXPECT_TRUE(visible(lumo::drawnIcon(i))) << lumo::themeIconName(i);
  }
  // The installed Adwaita theme serves the common ones.
  for (const char* name : {"DocumentSave", "Home", "MediaPlay", "CheckButtonChecked"}) {
    size_t i = 0;
    while (i < lumo::themeIconCount() && std::string(lumo::themeIconName(i)) != name) i++;
    // The search stops at the count when the name is missing, and that index must not reach
    // themeIcon.
    ASSERT_LT(i, lumo::themeIconCount());
    // Qt gives a name to an icon loaded from a theme, while one built from pixmaps has none, so a
    // name here means the theme served it.
    EXPECT_FALSE(lumo::themeIcon(i).name().isEmpty()) << name;
  }
}

TEST_F(ShellOffscreen, ActivityTurnsOnlyWhileStarted) {
  respondTo("Activity.new^ const: spin");
  QWidget* win = showInWindow("Spin", "spin");
  ASSERT_TRUE(win);
  // The indicator paints nothing while stopped and dots once started.
  auto painted = [&] {
    // Grabs the whole window and compares each pixel with the top left one: a single colour
    // throughout means that nothing is painted.
    QImage img = win->grab().toImage();
    for (int y = 0; y < img.height(); y++)
      for (int x = 0; x < img.width(); x++)
        if (img.pixel(x, y) != img.pixel(0, 0)) return true;
    return false;
  };
  EXPECT_FALSE(painted());
  respondTo("spin.start^");
  // Start and stop reach the screen with a delay, so both are polled; only the state before the
  // first start is checked at once.
  EXPECT_TRUE(waitFor(painted));
  respondTo("spin.stop^");
  EXPECT_TRUE(waitFor([&] { return !painted(); }));
}

}  // namespace
