// Code the program runs later on its own runs under the rights of the task
// that handed it over, not those of the shell's event loop or of whoever
// draws: a widget's handler (every binding takes its handler as a
// KeptHandler; the widget rows cover the two ways in, popHandler and
// HandlerMintEventFn), and what a property that holds code was given. A
// line run after a send refused file reading hands over code that cannot
// read a file when it runs later, while code handed over by an
// unrestricted line still can.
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
#include <set>
#include <string>

#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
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


// `text` with every "%h" replaced by `name`.
std::string withHolder(std::string text, const std::string& name) {
  for (size_t at; (at = text.find("%h")) != std::string::npos;) text.replace(at, 2, name);
  return text;
}

// Every property that holds code (a handler, a render reference, a
// delegate) keeps the rights of the task that stores into it: the host
// makes the holder and the value, a line refused file reading only stores
// the value, and when the host then draws as a game's frame does, the code
// cannot read the file; stored by an unrestricted line, it can. The table
// lists every such property of the program's types, so a new one fails
// here until it has its row.
TEST_F(ShellOffscreen, WhatAPropertyThatHoldsCodeRunsKeepsTheRightsOfWhoStoredIt) {
  const std::string secret = ::testing::TempDir() + "code-property-secret.txt";
  std::ofstream(secret) << "zq secret\n";
  respondTo("TypedObject.newTypeDef^ >xs \"CodeProbe\" x:.name! xs> TypedObject.makeType^ "
            "CodeProbe.new^ const: codeProbe");
  respondTo(": CodeProbe#read \"ran \" $ `" + secret + "` File.readText^ $ ;");
  respondTo(": CodeProbe#handleRender o:.read^ ;");
  respondTo("codeProbe.read~ const: hostRead");

  // The host draws an effect drawer through a drawer set of its own.
  const char* drawEffect = "%h SimDrawerCycler.new^ SimDrawerSet.new^ .invokeRender^ drop";
  struct Row {
    const char* property;  // Type.name
    const char* holder;    // made by the host
    const char* value;     // made by the host, stored by the line under test
    const char* draw;      // run by the host; %h is the holder
  };
  const Row rows[] = {
      {"EffectDrawer.del", "1 2 0 0 EffectDrawer.new^", "codeProbe", drawEffect},
      // The delegate it replaces was handed over by the host.
      {"EffectDrawer.del", "1 2 0 0 codeProbe EffectDrawer.newWithDelegate^", "codeProbe", drawEffect},
      {"EffectDrawer.render", "1 2 0 0 EffectDrawer.new^", "hostRead", drawEffect},
      {"SimDrawerSet.render", "codeProbe SimDrawerCycler.new^ SimDrawerSet.new^", "hostRead", "%h.invokeRender^"},
  };
  // A store by name and one through a property reference.
  const char* stores[] = {"%v %h.%p!", "%v %h.%p~ !"};
  struct Rights {
    uint32_t storer;
    bool reads;
  };
  const Rights rights[] = {{SR::FileRead, false}, {0, true}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string property = row.property;
    const std::string name = property.substr(property.find('.') + 1);
    for (const char* store : stores) {
      for (const Rights& r : rights) {
        SCOPED_TRACE(::testing::Message() << row.property << " held by " << row.holder << ", " << store
                                          << ", storer " << std::hex << r.storer);
        const std::string h = "codeHolder" + std::to_string(++n);
        ASSERT_EQ(respondTo(std::string(row.holder) + " const: " + h), "(ok)\n");
        std::string line = withHolder(store, h);
        line.replace(line.find("%v"), 2, row.value);
        line.replace(line.find("%p"), 2, name);
        ASSERT_EQ(respondMasked(r.storer, line), "(ok)\n");
        // What the draw prints follows a mark of this case's own (the log
        // drops its oldest lines once it is full).
        const std::string mark = "-- " + h;
        Shell().stdoutLog.WriteLine(mark);
        respondTo(withHolder(row.draw, h));
        std::string out = Shell().stdoutLog.ToString();
        const size_t at = out.rfind(mark);
        ASSERT_NE(at, std::string::npos);
        out.erase(0, at + mark.size());
        EXPECT_NE(out.find("ran "), std::string::npos) << out;
        EXPECT_EQ(out.find("zq secret") != std::string::npos, r.reads) << out;
        EXPECT_EQ(out.find("operation not allowed") != std::string::npos, !r.reads) << out;
      }
    }
  }

  // Every settable property whose value is code, in every type of the
  // program, has its row above (a record's own fields are the script's
  // data, which only the script calls).
  std::set<std::string> listed, found;
  for (const Row& row : rows) listed.insert(row.property);
  TypeRegistrar* reg = GetTypeRegistrar();
  const Type* code[] = {reg->Get("MethodRef"), reg->Get("TypedObject")};
  for (const Type* t : reg->Types()) {
    if (t->parent == code[1]) continue;
    for (const PropertyTable* table : {t->propertyMetadata, t->classPropertyMetadata}) {
      if (!table) continue;
      for (const auto& m : table->items()) {
        const PropertyMetadata* pm = m.Value;
        if (pm->HoldsCode() || (pm->HasSet() && (pm->type == code[0] || pm->type == code[1])))
          found.insert(t->name + "." + m.Name);
      }
    }
  }
  EXPECT_EQ(found, listed);
}

// A delegate read back from one effect drawer is a bare record, so the
// host's store of it into another drawer keeps the host's rights; what its
// `handleRender` may do is still bounded by the rights of the task that
// defined that method. A line refused file reading defines the delegate's
// type and method and makes the first drawer; the host copies the delegate
// into a drawer of its own and draws that one.
TEST_F(ShellOffscreen, ADelegateTheHostCopiesBetweenEffectDrawersKeepsItsDefinersRights) {
  const std::string secret = ::testing::TempDir() + "delegate-copy-secret.wxl";
  std::ofstream(secret) << "\"zq secret\" core\\$\n";
  struct Rights {
    uint32_t definer;
    bool reads;
  };
  const Rights rights[] = {{SR::FileRead, false}, {0, true}};
  int n = 0;
  for (const Rights& r : rights) {
    SCOPED_TRACE(::testing::Message() << "definer " << std::hex << r.definer);
    const std::string k = std::to_string(++n);
    // The method finds the file's reader by name when it runs.
    ASSERT_EQ(respondMasked(r.definer, "TypedObject.newTypeDef^ >xs \"CopiedDelegate" + k +
                                           "\" x:.name! xs> TypedObject.makeType^"),
              "(ok)\n");
    ASSERT_EQ(respondMasked(r.definer, ": CopiedDelegate" + k + "#handleRender \"ran \" $ `" + secret +
                                           "` \"compileFromFile\" find execWord ;"),
              "(ok)\n");
    ASSERT_EQ(respondMasked(r.definer, "1 2 0 0 CopiedDelegate" + k +
                                           ".new^ EffectDrawer.newWithDelegate^ const: firstDrawer" + k),
              "(ok)\n");
    ASSERT_EQ(respondTo("1 2 0 0 EffectDrawer.new^ const: secondDrawer" + k + " firstDrawer" + k +
                        ".del secondDrawer" + k + ".del!"),
              "(ok)\n");
    const std::string mark = "-- copied delegate " + k;
    Shell().stdoutLog.WriteLine(mark);
    respondTo("secondDrawer" + k + " SimDrawerCycler.new^ SimDrawerSet.new^ .invokeRender^ drop");
    std::string out = Shell().stdoutLog.ToString();
    const size_t at = out.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    out.erase(0, at + mark.size());
    EXPECT_NE(out.find("ran "), std::string::npos) << out;
    EXPECT_EQ(out.find("zq secret") != std::string::npos, r.reads) << out;
    EXPECT_EQ(out.find("operation not allowed") != std::string::npos, !r.reads) << out;
  }
}

}  // namespace
