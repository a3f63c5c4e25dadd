// The shell window on the in-memory screen: the legend, the prompt's keys
// and the busy state, what one sent line shows, the panes' line limits and
// scroll rules, the read-only panes, the key latch, and the menus' texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/engine/run_fault.h"
#include "internal/core/session/esc_latch.h"
#include "tests/unit/support/app_ui_screen.h"
#include "wexeltui/host.h"
#include "wexeltui/menu_bar.h"
#include "wexeltui/shell.h"
#include "wexeltui/tk/memory_backend.h"

namespace wexel::tui {
namespace {

using tk::Key;
using tk::KeyEvent;

struct ShellScreen : test::AppUIScreen {
  std::vector<std::string> sent;
  int quits = 0;

  ShellScreen() {
    ui->sendFn = [this](const Value&, std::vector<Value> params) { sent.push_back(std::string(params.at(0).asString())); };
    ui->quitFn = [this](const Value&, std::vector<Value>) { ++quits; };
    ui->app.draw();
  }
  bool shows(const std::string& text) const { return backend.text().find(text) != std::string::npos; }
};

TEST(ShellLegend, FourForms) {
  EXPECT_EQ(shortcutLegend(false, true),
            " idle  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X cut  ^C copy  ^V paste ");
  EXPECT_EQ(shortcutLegend(true, true),
            " [red]BUSY[-]  ^B break  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X cut  ^C copy  ^V paste ");
  EXPECT_EQ(shortcutLegend(false, false),
            " idle  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  clipboard off \u2014 use terminal paste ");
  EXPECT_EQ(shortcutLegend(true, false).rfind(" [red]BUSY[-]  ^B break  |", 0), 0u);
}

TEST(ShellPrompt, EnterSendsTrimmedTextAndEntersBusy) {
  ShellScreen s;
  s.type("   ");
  s.key(KeyEvent::of(Key::Enter));
  EXPECT_TRUE(s.sent.empty()) << "blanks send nothing";
  EXPECT_FALSE(s.ui->busy.load());

  s.ui->prompt->setText("", false);
  s.type(" 1 2 + $ ");
  s.key(KeyEvent::of(Key::Enter));
  ASSERT_EQ(s.sent, std::vector<std::string>{"1 2 + $"});
  EXPECT_TRUE(s.ui->busy.load());
  EXPECT_EQ(s.ui->prompt->text(), "");
  EXPECT_TRUE(s.ui->prompt->disabled());
  EXPECT_TRUE(s.ui->sendBtn->disabled());
  EXPECT_TRUE(s.shows("BUSY  ^B break"));

  // While busy: typing, Enter and Send do nothing; Ctrl+Q still posts.
  s.type("x");
  s.key(KeyEvent::of(Key::Enter));
  s.ui->sendBtn->press();
  EXPECT_EQ(s.ui->prompt->text(), "");
  EXPECT_EQ(s.sent.size(), 1u);
  s.key(KeyEvent::ctrl('q'));
  EXPECT_EQ(s.quits, 1);

  s.ui->showInterpretOutcome("1 2 + $", true, "3", Status());
  EXPECT_FALSE(s.ui->busy.load());
  EXPECT_FALSE(s.ui->prompt->disabled());
  EXPECT_EQ(s.ui->app.focused(), s.ui->prompt.get());
}

TEST(ShellPrompt, LineBreaksAndTab) {
  ShellScreen s;
  s.type("a");
  s.key(KeyEvent::of(Key::Enter, tk::ModShift));
  s.type("b");
  s.key(KeyEvent::ctrl('j'));
  s.type("c");
  s.key(KeyEvent::of(Key::Tab));
  EXPECT_EQ(s.ui->prompt->text(), "a\nb\nc");
  EXPECT_EQ(s.ui->app.focused(), s.ui->prompt.get());
  EXPECT_TRUE(s.sent.empty());
}

TEST(ShellOutcome, ResponseTextByKindOfResult) {
  struct Case {
    const char* output;
    Status err;
    const char* response;
    const char* stdoutText;
  } cases[] = {
      {"", Status(), "(ok)\n", ""},
      {"3", Status(), "3\n", "3"},
      {"a\n", Status(), "a\n", "a\n"},
      {"x", Error("Error compiling; line 1\nError: unknown word"), "x\nError compiling; line 1\nError: unknown word\n", "x"},
      {"", Error("boom"), "Error: boom\n", ""},
  };
  for (const Case& c : cases) {
    ShellScreen s;
    s.ui->showInterpretOutcome("line", true, c.output, c.err);
    EXPECT_EQ(s.ui->responseWriter.ToString(), c.response) << c.output;
    EXPECT_EQ(s.ui->stdoutLog.ToString(), c.stdoutText) << c.output;
    EXPECT_EQ(s.ui->historyWriter.ToString(), "line\n");
  }
}

TEST(ShellOutcome, RunFaultReportGoesToResponseAndStdout) {
  ShellScreen s;
  auto fault = std::make_shared<RunFault>();
  fault->Message = "division by zero";
  s.ui->showInterpretOutcome("1 0 /", true, "", runFaultError(fault));
  const std::string report = FormatRunFaultReport(fault.get());
  EXPECT_EQ(report.rfind("Fatal Error: ", 0), 0u) << report;
  EXPECT_EQ(s.ui->responseWriter.ToString(), report);
  EXPECT_EQ(s.ui->stdoutLog.ToString(), report);
}

TEST(ShellPanes, LineLimitsAndTheStreamsView) {
  ShellScreen s;
  for (int i = 1; i <= 30; ++i) s.ui->appendHistory("h" + std::to_string(i));
  std::string hist = s.ui->historyWriter.ToString();
  EXPECT_EQ(hist.rfind("h7\n", 0), 0u) << "24 lines kept";
  s.ui->appendHistory("two\nlines");
  EXPECT_EQ(s.ui->historyWriter.ToString().rfind("h9\n", 0), 0u) << "a text of two lines counts twice";

  for (int i = 1; i <= 200; ++i) s.ui->stdoutLog.WriteLine("o" + std::to_string(i));
  EXPECT_FALSE(s.ui->stdoutNeedsBlit()) << "nothing is polled in view 0";
  s.ui->setChromeView(ViewStreams);
  s.ui->app.draw();
  EXPECT_EQ(s.ui->stdoutPane->text().rfind("o41\n", 0), 0u) << "the last 160 lines";
  EXPECT_TRUE(textAreaAtBottom(s.ui->stdoutPane.get()));
  EXPECT_TRUE(s.shows("o200"));
  EXPECT_FALSE(s.ui->stdoutNeedsBlit());
  s.ui->stdoutLog.WriteLine("o201");
  EXPECT_TRUE(s.ui->stdoutNeedsBlit());
  s.ui->blitStdoutPane(textAreaAtBottom(s.ui->stdoutPane.get()));
  s.ui->app.draw();
  EXPECT_TRUE(s.shows("o201"));

  // Back in view 0 the Response pane shows what was appended meanwhile.
  s.ui->setChromeView(ViewPromptHistory);
  s.ui->appendResponse("resp\n");
  s.ui->app.draw();
  EXPECT_TRUE(s.shows("resp"));
}

// On a short terminal History gives its rows up first and Response keeps
// two lines (the answer and the cursor's line after it); below that the
// prompt area shrinks too.
TEST(ShellPanes, SmallTerminalsKeepTheResponsePane) {
  struct Case {
    int width, height;
    int responseRows, historyRows, promptRows;  // prompt: the text area inside its border
  };
  const Case cases[] = {
      {100, 40, 24, 7, 5},  // a normal size, laid out as always
      {60, 18, 4, 5, 5},    // History shrinks
      {60, 15, 6, 0, 5},    // History cannot keep a line: hidden
      {40, 10, 4, 0, 2},    // the prompt area shrinks
  };
  for (const Case& c : cases) {
    ShellScreen s;
    if (s.backend.width() != c.width || s.backend.height() != c.height) s.backend.resize(c.width, c.height);
    s.ui->appendResponse("answer-42\n");
    s.ui->app.draw();
    const std::string at = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(s.ui->response->rect(), (tk::Rect{0, 1, c.width, c.responseRows})) << at;
    EXPECT_EQ(s.ui->history->rect().height, c.historyRows) << at;
    EXPECT_EQ(s.ui->prompt->rect().height, c.promptRows) << at;
    EXPECT_EQ(s.backend.find(2, "answer-42"), 1) << at << "\n" << s.backend.text();
    EXPECT_NE(s.backend.find(c.height - 1, "idle"), -1) << at << ": the status line is the last row";
  }
  // The terminal's new size may arrive after an answer was drawn at the old
  // one: shrinking, Response keeps the answer and the cursor's line after it
  // at its bottom.
  for (const Case& c : cases) {
    ShellScreen s;
    std::string earlier;
    for (int i = 0; i < 100; ++i) earlier += "earlier-" + std::to_string(i) + "\n";
    s.ui->appendResponse(earlier);
    s.ui->app.draw();
    s.ui->appendResponse("answer-42\n");
    s.ui->app.draw();
    if (s.backend.width() != c.width || s.backend.height() != c.height) s.backend.resize(c.width, c.height);
    s.ui->app.draw();
    const std::string at = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(s.backend.find(c.responseRows - 2, "answer-42"), 1) << at << "\n" << s.backend.text();
  }
}

TEST(ShellPanes, StickToBottomRules) {
  ShellScreen s;
  s.ui->setChromeView(ViewStreams);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  tk::TextArea* pane = s.ui->stdoutPane.get();
  ASSERT_TRUE(setTextAreaStickBottom(pane, text, true));
  s.ui->app.draw();
  EXPECT_TRUE(textAreaAtBottom(pane));
  // Scrolled up: new text keeps the view where the reader is.
  pane->setOffset(3, 0);
  EXPECT_FALSE(textAreaAtBottom(pane));
  ASSERT_TRUE(setTextAreaStickBottom(pane, text + "more\n", false));
  s.ui->app.draw();
  EXPECT_EQ(pane->offset().row, 3);
  // A selection is never destroyed by a refresh.
  pane->select(0, 4);
  EXPECT_FALSE(setTextAreaStickBottom(pane, "new", false));
  EXPECT_EQ(pane->text(), text + "more\n");
}

TEST(ShellPanes, ReadOnlyPanesTakeNoTyping) {
  ShellScreen s;
  s.ui->appendResponse("abc\n");
  s.ui->app.setFocus(s.ui->response.get());
  s.type("zz");
  for (Key k : {Key::Backspace, Key::Delete, Key::Enter, Key::Tab}) s.key(KeyEvent::of(k));
  s.key(KeyEvent::ctrl('v'));
  s.key(KeyEvent::ctrl('x'));
  EXPECT_EQ(s.ui->response->text(), "abc\n");
  s.key(KeyEvent::of(Key::Up));
  s.key(KeyEvent::of(Key::Home));
  s.key(KeyEvent::of(Key::Right, tk::ModShift));
  EXPECT_EQ(s.ui->response->selection().text, "a") << "selection keys still work";
  EXPECT_EQ(s.ui->editTarget, s.ui->response.get());
}

TEST(ShellKeys, EscAndFunctionKeysFeedTheLatch) {
  ShellScreen s;
  ClearEscFn();
  s.key(KeyEvent::of(Key::F5));
  EXPECT_EQ(TakeEscFn(), std::make_pair(int64_t(5), true));
  EXPECT_EQ(s.ui->prompt->text(), "");
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(TakeEscFn(), std::make_pair(int64_t(0), true));
}

TEST(TuiInit, RefusesANilSession) {
  EXPECT_EQ(Init(ApiSession()).error().message(), "wexeltui.Init: nil session");
}

TEST(ShellMenus, EntryTextsAndWidths) {
  std::vector<MenuItem> file{{"Load\u2026", "^L", false, nullptr}, menuSeparator(), {"Quit", "^Q", false, nullptr}};
  std::vector<MenuItem> edit{{"Cut", "^X", false, nullptr}, {"Copy", "^C", false, nullptr}, {"Paste", "^V", false, nullptr}};
  EXPECT_EQ(menuShortcutLabelWidth(file), 5);
  EXPECT_EQ(menuShortcutLabelWidth(edit), 5);
  EXPECT_EQ(menuItemText(file[0], 5), "Load\u2026  ^L");
  EXPECT_EQ(menuItemText(file[1], 5), "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
  EXPECT_EQ(menuItemText(file[2], 5), "Quit   ^Q");
  EXPECT_EQ(menuItemText(edit[0], 5), "Cut    ^X");
  EXPECT_EQ(menuItemText(edit[2], 5), "Paste  ^V");
  EXPECT_EQ(menuItemText({"Break", "^B", false, nullptr}, 5), "Break  ^B");
  EXPECT_EQ(menuItemText({"About\u2026", "", false, nullptr}, 5), "About\u2026");
}

}  // namespace
}  // namespace wexel::tui

namespace wexel::tui {
namespace {

// A post that waits (a full event queue) never holds the screen thread:
// the line is handed to the poster thread and the screen goes on.
TEST(ShellPoster, TheScreenNeverWaitsOnAFullQueue) {
  ShellScreen s;
  s.ui->startPoster();
  std::promise<void> room;
  std::shared_future<void> hasRoom = room.get_future().share();
  std::atomic<int> posted{0};
  s.ui->sendFn = [&posted, hasRoom](const Value&, std::vector<Value>) {
    hasRoom.wait();
    ++posted;
  };
  s.type("1 $");
  s.key(KeyEvent::of(Key::Enter));
  EXPECT_TRUE(s.ui->busy.load());
  s.type("x");  // the screen still handles keys (swallowed while busy)
  room.set_value();
  for (int i = 0; i < 1000 && posted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(posted.load(), 1);
}

}  // namespace
}  // namespace wexel::tui
