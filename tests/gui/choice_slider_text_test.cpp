// RadioGroup, Select, Slider and RichText as scripts see them: the operand
// checks of each, the mirrors their getters read, and the events that the
// user's moves and the scripts' changes post.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

TEST_F(ShellOffscreen, SliderOperands) {
  respondTo("0 1 0.5 Slider.new^ const: sl0  List.new^ const: slGot");
  expectFaults({
      {"\"a\" 20 1 Slider.new^", "Slider: expected numeric, got String"},
      {"10 null 1 Slider.new^", "Slider: expected numeric, got <nil>"},
      {"10 20 true Slider.new^", "Slider: expected numeric, got Bool"},
      // A store meets the check of the property's declared type first.
      {"\"x\" sl0.value!", "Float.checkCoerceType: value String is not numeric"},
      {"1.0 sl0.min!", "PropertyMetadata.SetValue: read-only \"min\""},
      {"\"a\" 3 sl0.resize^", "Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"3 \"a\" sl0.resize^", "Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"slGot.append~ \"0\" sl0.setOnChanged^", "expected Int, got String"},
      {"null 0 sl0.setOnChanged^", "expected MethodRef, got <nil>"},
      {"3 0 sl0.setOnChangeEnded^", "expected MethodRef, got Int"},
  });
  // Int, Uint and Float operands; the value starts at 0 outside the range
  // and a stored value is kept as it is, unclamped.
  EXPECT_EQ(respondTo("10 20u 0.5 Slider.new^ const: sl1  sl1.min $ sp sl1.max $ sp sl1.step $ sp sl1.value $"),
            "10.0 20.0 0.5 0.0\n");
  respondTo("100 sl1.value!");
  EXPECT_EQ(respondTo("sl1.value $ sp sl1.disabled $"), "100.0 false\n");
}

TEST_F(ShellOffscreen, SliderMovesPostFloatsAndStoredValuesShowAtRefresh) {
  respondTo("List.new^ const: moved  List.new^ const: ended");
  QWidget* win = showInWindow("Slid", "10 20 1 Slider.new^ const: sl  moved.append~ 1 sl.setOnChanged^ "
                                      "ended.append~ 2 sl.setOnChangeEnded^ sl");
  ASSERT_NE(win, nullptr);
  auto* q = win->findChild<QSlider*>();
  ASSERT_NE(q, nullptr);
  // Value 0 shows at the minimum; the positions are the steps.
  EXPECT_EQ(q->minimum(), 0);
  EXPECT_EQ(q->maximum(), 10);
  EXPECT_EQ(q->value(), 0);

  // A key's move: a change and its end at once.
  q->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_TRUE(waitForLen("ended", 1));
  EXPECT_EQ(respondTo("moved.len $ sp 0 moved@().params const: ps  0 ps@() $ sp 0 moved@().index $ sp "
                      "0 ended@().params const: pe  0 pe@() $ sp 0 ended@().index $ sp sl.value $"),
            "1 11.0 1 11.0 2 11.0\n");
  // The event's source is the slider.
  EXPECT_EQ(respondTo("0 moved@().source .max $"), "20.0\n");

  // A drag: changes while it lasts, the end when it is let go.
  q->setSliderDown(true);
  q->setValue(4);
  q->setValue(5);
  ASSERT_TRUE(waitForLen("moved", 3));
  EXPECT_EQ(respondTo("ended.len $ sp 2 moved@().params const: pd  0 pd@() $"), "1 15.0\n");
  q->setSliderDown(false);
  ASSERT_TRUE(waitForLen("ended", 2));
  EXPECT_EQ(respondTo("1 ended@().params const: pr  0 pr@() $"), "15.0\n");

  // A script's value is stored only: no event, no move until refresh,
  // which shows it clamped to the range while the value stays as stored.
  respondTo("12 sl.value!");
  EXPECT_EQ(q->value(), 5);
  EXPECT_EQ(respondTo("sl.value $"), "12.0\n");
  respondTo("sl.refresh^");
  ASSERT_TRUE(waitFor([&] { return q->value() == 2; }));
  respondTo("99.5 sl.value! sl.refresh^");
  ASSERT_TRUE(waitFor([&] { return q->value() == 10; }));
  EXPECT_EQ(respondTo("sl.value $ sp moved.len $ sp ended.len $"), "99.5 3 2\n");

  // Disabled, the Qt slider is.
  respondTo("true sl.disabled!");
  ASSERT_TRUE(waitFor([&] { return !q->isEnabled(); }));
  EXPECT_EQ(respondTo("sl.disabled $"), "true\n");
}

TEST_F(ShellOffscreen, SelectOperands) {
  respondTo("null 0 ( \"a\" s) Select.new^ const: se0");
  expectFaults({
      {"null 0 \"a\" Select.new^", "expected *StringList, got String"},
      {"null 0 ( \"a\" ) Select.new^", "expected *StringList, got *List"},
      {"null \"0\" ( \"a\" s) Select.new^", "expected Int, got String"},
      {"\"x\" se0.selectedIndex!", "Int.checkCoerceType: value String is not integral"},
  });
}

TEST_F(ShellOffscreen, SelectIndexReadsTheFirstEqualOption) {
  respondTo("null 0 ( \"a\" \"b\" \"a\" s) Select.new^ const: sel  2 sel.selectedIndex!");
  EXPECT_EQ(respondTo("sel.selectedIndex $"), "0\n");
  // Out of range: nothing changes.
  respondTo("3 sel.selectedIndex!  -1 sel.selectedIndex!");
  EXPECT_EQ(respondTo("sel.selectedIndex $"), "0\n");
  // Nothing selected yet reads -1, an empty option too.
  EXPECT_EQ(respondTo("null 0 ( \"\" \"x\" s) Select.new^ .selectedIndex $"), "-1\n");
}

TEST_F(ShellOffscreen, SelectChoicesPostTheOption) {
  respondTo("List.new^ const: chosen");
  QWidget* win = showInWindow("Sel", "chosen.append~ 4 ( \"a\" \"b\" \"a\" s) Select.new^ const: se  se");
  ASSERT_NE(win, nullptr);
  auto* box = win->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->placeholderText(), "(Select one)");
  EXPECT_EQ(box->count(), 3);

  // The user's choice.
  box->setCurrentIndex(1);
  emit box->activated(1);
  ASSERT_TRUE(waitForLen("chosen", 1));
  EXPECT_EQ(respondTo("0 chosen@().params const: ps  ps.len $ sp 0 ps@() $ sp 0 chosen@().index $ sp "
                      "0 chosen@().source .selectedIndex $"),
            "1 b 4 1\n");
  // A script's, the same index again included; out of range posts nothing.
  respondTo("2 se.selectedIndex!  2 se.selectedIndex!  3 se.selectedIndex!  -1 se.selectedIndex!");
  ASSERT_TRUE(waitForLen("chosen", 3));
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(respondTo("2 chosen@().params const: p2  0 p2@() $ sp se.selectedIndex $ sp chosen.len $"), "a 0 3\n");
}

TEST_F(ShellOffscreen, ShownWidgetWhoseValueWasDroppedStillPostsWithItselfAsSource) {
  respondTo("List.new^ const: late");
  // The script keeps no value of the select: the window shows it.
  QWidget* win = showInWindow("Dropped", "late.append~ 1 ( \"x\" \"y\" s) Select.new^");
  ASSERT_NE(win, nullptr);
  auto* box = win->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  emit box->activated(1);
  ASSERT_TRUE(waitForLen("late", 1));
  EXPECT_EQ(respondTo("0 late@().source .selectedIndex $"), "1\n");
}

TEST_F(ShellOffscreen, RadioGroupOperands) {
  respondTo("null 0 ( \"a\" s) RadioGroup.new^ const: rg0");
  expectFaults({
      {"null 0 ( \"a\" ) RadioGroup.new^", "expected *StringList, got *List"},
      {"null 1.5 ( \"a\" s) RadioGroup.new^", "expected Int, got Float"},
      {"null 0 null RadioGroup.new^", "expected *StringList, got <nil>"},
      {"( 1 ) rg0.selected!", "String.checkCoerceType: value *List is not String"},
  });
  EXPECT_EQ(respondTo("rg0.selected str::len $"), "0\n");
}

TEST_F(ShellOffscreen, RadioGroupSelection) {
  respondTo("List.new^ const: picked");
  QWidget* win = showInWindow("Radio", "picked.append~ 6 ( \"a\" \"b\" \"a\" s) RadioGroup.new^ const: rg  rg");
  ASSERT_NE(win, nullptr);
  QList<QRadioButton*> buttons = win->findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 3);
  auto checked = [&] {
    std::string s;
    for (QRadioButton* b : buttons) s += b->isChecked() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(checked(), "000");

  // The user picks "b"; picking it again changes nothing.
  buttons[1]->click();
  ASSERT_TRUE(waitForLen("picked", 1));
  buttons[1]->click();
  EXPECT_EQ(checked(), "010");
  EXPECT_EQ(respondTo("rg.selected $ sp 0 picked@().params const: p0  0 p0@() $ sp 0 picked@().index $ sp "
                      "0 picked@().source .selected $"),
            "b b 6 b\n");

  // A script picks "a": both "a" options show it; an equal text posts
  // nothing; a text outside the options clears the buttons.
  respondTo("\"a\" rg.selected!  \"a\" rg.selected!");
  ASSERT_TRUE(waitForLen("picked", 2));
  EXPECT_EQ(checked(), "101");
  respondTo("\"zz\" rg.selected!");
  ASSERT_TRUE(waitForLen("picked", 3));
  EXPECT_EQ(checked(), "000");
  EXPECT_EQ(respondTo("rg.selected $ sp 2 picked@().params const: p2  0 p2@() $ sp picked.len $"), "zz zz 3\n");
}

TEST_F(ShellOffscreen, RadioGroupAndSelectWithoutHandlerPostNothing) {
  QWidget* win = showInWindow("Quiet", "null 0 ( \"a\" \"b\" s) RadioGroup.new^ const: rgq  rgq");
  ASSERT_NE(win, nullptr);
  auto* b = win->findChildren<QRadioButton*>().value(1);
  ASSERT_NE(b, nullptr);
  b->click();
  EXPECT_EQ(respondTo("rgq.selected $"), "b\n");
  respondTo("null 0 ( \"a\" s) Select.new^ const: seq  0 seq.selectedIndex!");
  EXPECT_EQ(respondTo("seq.selectedIndex $"), "0\n");
}

TEST_F(ShellOffscreen, RichTextOperands) {
  respondTo("\"x\" RichText.newWithText^ const: rt0");
  expectFaults({
      {"3 RichText.newWithText^", "expected String, got Int"},
      {"null RichText.newFromMarkdown^", "expected String, got <nil>"},
      {"3 rt0.setText^", "expected String, got Int"},
      {"true rt0.parseMarkdown^", "expected String, got Bool"},
  });
}

TEST_F(ShellOffscreen, RichTextShowsPlainTextOrMarkdown) {
  QWidget* win = showInWindow("Rich", "\"# Title\\n\\nSome *words*.\" RichText.newFromMarkdown^ const: rt  rt");
  ASSERT_NE(win, nullptr);
  auto* label = win->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::MarkdownText);
  EXPECT_EQ(label->text(), "# Title\n\nSome *words*.");

  respondTo("\"*as is*\" rt.setText^");
  ASSERT_TRUE(waitFor([&] { return label->text() == "*as is*"; }));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);

  respondTo("\"**bold**\" rt.parseMarkdown^");
  ASSERT_TRUE(waitFor([&] { return label->text() == "**bold**"; }));
  EXPECT_EQ(label->textFormat(), Qt::MarkdownText);
}

}  // namespace
