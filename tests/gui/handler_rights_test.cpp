// A widget's handler runs under the rights of the task that bound it, not
// those of the shell's event loop (every binding takes its handler as a
// KeptHandler; these rows cover the two ways in, popHandler and
// HandlerMintEventFn): a line run after a send refused file
// reading binds a handler that cannot read a file when the user taps, while
// a handler bound by an unrestricted line still can.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>
#include <fstream>
#include <functional>
#include <string>

#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/word_bits.h"
#include "tests/gui/shell_harness.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// What the shell's Stdout pane gained since `before` (its log only grows
// in these tests).
std::string stdoutSince(size_t before) { return Shell().stdoutLog.ToString().substr(before); }

// Runs a prompt line as the session runs one after a send with `mask`: the
// session's task keeps the mask of the last send. The interpreter thread
// waits on the event queue between lines, so the mask is set while no line
// runs.
std::string respondMasked(uint32_t mask, const std::string& line) {
  Task* task = session().session()->task();
  task->restrict = mask;
  std::string r = respondTo(line);
  task->restrict = 0;
  return r;
}

TEST_F(ShellOffscreen, AWidgetHandlerRunsUnderTheRightsOfWhoBoundIt) {
  const std::string secret = ::testing::TempDir() + "handler-rights-secret.txt";
  std::ofstream(secret) << "zq secret\n";
  respondTo("TypedObject.newTypeDef^ >xs \"RightsProbe\" x:.name! xs> TypedObject.makeType^ "
            "RightsProbe.new^ const: rightsProbe");
  // The handler takes its event, says that it ran and reads the file.
  respondTo(": RightsProbe#onTap drop \"ran \" $ `" + secret + "` File.readText^ $ ;");

  struct Widget {
    const char* name;
    const char* make;  // the widget, from the handler on the stack
    std::function<void(QWidget* win)> use;
  };
  const Widget widgets[] = {
      {"button", "4 \"Go\" Button.new^",
       [](QWidget* win) {
         QPushButton* b = nullptr;
         ASSERT_TRUE(waitFor([&] { return (b = win->findChild<QPushButton*>()) != nullptr; }));
         b->click();
       }},
      {"select", "4 ( \"a\" \"b\" s) Select.new^",
       [](QWidget* win) {
         QComboBox* box = nullptr;
         ASSERT_TRUE(waitFor([&] { return (box = win->findChild<QComboBox*>()) != nullptr; }));
         box->setCurrentIndex(1);
         emit box->activated(1);
       }},
      {"check", "\"c\" Check.new^ >xs 4 x:.setOnChanged^ xs>",
       [](QWidget* win) {
         QCheckBox* c = nullptr;
         ASSERT_TRUE(waitFor([&] { return (c = win->findChild<QCheckBox*>()) != nullptr; }));
         c->click();
       }},
      {"slider", "10 20 1 Slider.new^ >xs 4 x:.setOnChanged^ xs>",
       [](QWidget* win) {
         QSlider* q = nullptr;
         ASSERT_TRUE(waitFor([&] { return (q = win->findChild<QSlider*>()) != nullptr; }));
         q->triggerAction(QAbstractSlider::SliderSingleStepAdd);
       }},
      {"radio", "4 ( \"a\" \"b\" s) RadioGroup.new^",
       [](QWidget* win) {
         QList<QRadioButton*> buttons;
         ASSERT_TRUE(waitFor([&] { return (buttons = win->findChildren<QRadioButton*>()).size() == 2; }));
         buttons[1]->click();
       }},
  };
  struct Rights {
    uint32_t binder;
    bool reads;
  };
  const Rights rights[] = {{SR::FileRead, false}, {0, true}};
  int n = 0;
  for (const Widget& w : widgets) {
    for (const Rights& r : rights) {
      SCOPED_TRACE(::testing::Message() << w.name << ", binder " << std::hex << r.binder);
      const std::string id = std::to_string(++n);
      EXPECT_EQ(respondMasked(r.binder, "rightsProbe .onTap~ " + std::string(w.make) + " const: rightsWidget" + id),
                "(ok)\n");
      QWidget* win = showInWindow("Rights" + id, "rightsWidget" + id);
      ASSERT_NE(win, nullptr);
      const size_t before = Shell().stdoutLog.ToString().size();
      const std::string responseBefore = wexel::gui::testing::win().paneText(lumo::Pane::Response);
      w.use(win);
      ASSERT_TRUE(waitFor([&] {
        std::string out = stdoutSince(before);
        return out.find("zq secret") != std::string::npos || out.find("operation not allowed") != std::string::npos;
      })) << stdoutSince(before);
      std::string out = stdoutSince(before);
      EXPECT_NE(out.find("ran "), std::string::npos) << out;
      EXPECT_EQ(out.find("zq secret") != std::string::npos, r.reads) << out;
      EXPECT_EQ(out.find("operation not allowed") != std::string::npos, !r.reads) << out;
      // A refused handler's report reaches the Response pane too, from the
      // interpreter thread: let it land before the next line, or it would
      // read as that line's answer.
      if (!r.reads) {
        EXPECT_TRUE(waitFor([&] { return wexel::gui::testing::win().paneText(lumo::Pane::Response) != responseBefore; }));
      }
    }
  }
  // The shell's own handler (a prompt line) keeps its rights.
  EXPECT_EQ(respondTo("`" + secret + "` File.readText^ $"), "zq secret\n");
}

}  // namespace
