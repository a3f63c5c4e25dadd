// The application: focus and forms, the key-filter chain, the update queue,
// click synthesis and the drop-down's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/unit/support/tk_screen.h"

namespace wexel::tui::tk {
namespace {

using Screen = test::TkScreen;

// Builds a form of three fields and two buttons and walks the focus round it in both directions,
// then uses the fields by key. The loop that types "Ada" skips the literal's terminating zero,
// which a range loop over the array also visits.
TEST(TkFocus, TabMovesAcrossFormAndButtonsBothWays) {
  Screen s(60, 12);
  auto form = std::make_shared<Form>();
  auto name = form->addInputField("Name: ", "", 0);
  auto age = form->addInputField("Age: ", "", 14);
  auto flag = form->addCheckbox("Fast ", false);
  bool okPressed = false;
  auto ok = form->addButton("Ok", [&] { okPressed = true; });
  auto cancel = form->addButton("Cancel", nullptr);
  s.app.setRoot(form);
  s.app.setFocus(form.get());
  s.app.draw();
  // The first field is listed again at the end so that the last Tab has to wrap round from the
  // Cancel button.
  const std::vector<Widget*> order{name.get(), age.get(), flag.get(), ok.get(), cancel.get(), name.get()};
  EXPECT_EQ(s.app.focused(), order[0]);
  for (size_t i = 1; i < order.size(); ++i) {
    s.app.dispatch(KeyEvent::of(Key::Tab));
    EXPECT_EQ(s.app.focused(), order[i]) << "after Tab " << i;
  }
  // Starts on the repeated first field at index 5. The condition lowers i before the body runs, so
  // the first Backtab is checked against index 4, the Cancel button, and the last against index 0.
  for (size_t i = order.size() - 1; i-- > 0;) {
    s.app.dispatch(KeyEvent::of(Key::Backtab, ModShift));
    EXPECT_EQ(s.app.focused(), order[i]) << "after Backtab to " << i;
  }
  // Typing goes to the focused field; Enter moves on; Enter on a button presses it.
  for (char32_t c : U"Ada") if (c) s.app.dispatch(KeyEvent::ch(c));
  EXPECT_EQ(name->text(), "Ada");
  s.app.dispatch(KeyEvent::of(Key::Enter));
  EXPECT_EQ(s.app.focused(), age.get());
  s.app.dispatch(KeyEvent::of(Key::Tab));
  s.app.dispatch(KeyEvent::ch(U' '));
  EXPECT_TRUE(flag->checked());
  s.app.dispatch(KeyEvent::of(Key::Tab));
  s.app.dispatch(KeyEvent::of(Key::Enter));
  EXPECT_TRUE(okPressed);
  // Labels are aligned: both fields start after the longest label.
  s.app.draw();
  // "Name: " takes six cells and "Age: " five, so the aligned column is 6.
  EXPECT_EQ(s.backend.find(0, "Ada"), 6);
}

TEST(TkKeys, FiltersRunGlobalThenOutsideInThenWidget) {
  Screen s(40, 5);
  std::vector<std::string> seen;
  auto area = std::make_shared<TextArea>();
  auto inner = std::make_shared<Flex>(Flex::Direction::Column);
  inner->addItem(area, 0, 1, true);
  auto outer = std::make_shared<Flex>(Flex::Direction::Column);
  outer->addItem(inner, 0, 1, true);
  s.app.setRoot(outer);
  s.app.setFocus(outer.get());
  // Focus given to the outer container passes down to the text area, because both addItem calls
  // set their last argument to true. The filter order below depends on this path.
  ASSERT_EQ(s.app.focused(), area.get());
  // Makes a filter that records its name and normally passes the key on. An empty result ends the
  // chain; a different event takes the place of the original.
  auto tag = [&](const char* who) {
    return [&seen, who](const KeyEvent& ev) -> std::optional<KeyEvent> {
      seen.push_back(who);
      if (ev.isCtrl('q') && std::string(who) == "global") return std::nullopt;  // swallowed
      if (ev.isCtrl('j') && std::string(who) == "widget") return KeyEvent::of(Key::Enter);  // replaced
      return ev;
    };
  };
  s.app.setInputCapture(tag("global"));
  outer->setInputCapture(tag("outer"));
  inner->setInputCapture(tag("inner"));
  area->setInputCapture(tag("widget"));
  s.app.dispatch(KeyEvent::ch(U'a'));
  EXPECT_EQ(seen, (std::vector<std::string>{"global", "outer", "inner", "widget"}));
  seen.clear();
  // The global filter swallows this key, so none of the other three may record anything.
  s.app.dispatch(KeyEvent::ctrl('q'));
  EXPECT_EQ(seen, (std::vector<std::string>{"global"}));
  // Only the filter on the text area changes this key, turning it into Enter. The area then adds a
  // line break to the "a" typed before.
  s.app.dispatch(KeyEvent::ctrl('j'));
  EXPECT_EQ(area->text(), "a\n");
}

TEST(TkUpdates, QueuedFromOtherThreadsRunOnTheLoop) {
  MemoryBackend backend(20, 2);
  Application app(backend);
  auto v = std::make_shared<TextView>();
  app.setRoot(v);
  // The loop runs on its own thread, so the worker's updates have to cross over to it. The worker
  // may queue its first one before the loop has started; the call just waits until the loop gets
  // to it.
  std::thread loop([&] { app.run(); });
  std::atomic<int> ran{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(app.queueUpdateAndWait([&] { ++ran; v->setText("n=" + std::to_string(ran.load())); }));
  });
  // Each call returns only once its update has run, so after this join all 50 have been counted.
  // Stopping before the join could make a waiting call return false.
  worker.join();
  EXPECT_EQ(ran.load(), 50);
  app.stop();
  loop.join();
  EXPECT_FALSE(backend.initialised());  // the backend was given back
  // Once stopped, the application refuses the update at once instead of blocking, and the function
  // is not run.
  EXPECT_FALSE(app.queueUpdateAndWait([] { FAIL() << "ran after stop"; }));
}

TEST(TkUpdates, StopReleasesAWaiterWhoseUpdateNeverRuns) {
  MemoryBackend backend(10, 1);
  Application app(backend);
  app.setRoot(std::make_shared<TextView>());
  std::atomic<bool> waiting{false};
  // Starts as true so that the false expected at the end can only come from the call. It needs no
  // atomic, since it is read after the join.
  bool result = true;
  // Nobody runs the loop: the waiter can only be released by stop().
  std::thread waiter([&] {
    waiting = true;
    result = app.queueUpdateAndWait([] { FAIL() << "must not run"; });
  });
  while (!waiting) std::this_thread::yield();
  // The flag is set just before the call, so stop() may arrive before the waiter has queued its
  // update or while it is already blocked. Both orders must give false.
  app.stop();
  waiter.join();
  EXPECT_FALSE(result);
  // The abandoned update must not stay in the queue, where it would run later and touch variables
  // of a caller that has gone on.
  EXPECT_EQ(app.runPendingUpdates(), 0);
}

TEST(TkMouse, ClickAndDoubleClickAreSynthesised) {
  Screen s(20, 6);
  auto t = std::chrono::steady_clock::time_point{};
  // The clock reads a variable that the test moves by hand, so whether two clicks pair up does not
  // depend on how fast the test runs.
  s.app.setClock([&] { return t; });
  std::vector<MouseAction> seen;
  // Returning false lets the list handle the event as well. The synthesised clicks pass through
  // here too, after the release that causes them.
  s.app.setMouseCapture([&](const MouseEvent& ev) {
    seen.push_back(ev.action);
    return false;
  });
  auto list = std::make_shared<List>();
  for (const char* e : {"zero", "one", "two"}) list->addItem(e);
  std::vector<int> selected;
  list->setSelectedFunc([&](int i, const std::string&) { selected.push_back(i); });
  s.app.setRoot(list);
  s.app.draw();
  auto click = [&](int x, int y) {
    s.app.dispatch(MouseEvent{x, y, MouseButton::Left, MouseAction::Press});
    s.app.dispatch(MouseEvent{x, y, MouseButton::Left, MouseAction::Release});
  };
  click(1, 2);
  EXPECT_EQ(seen, (std::vector<MouseAction>{MouseAction::Press, MouseAction::Release, MouseAction::Click}));
  EXPECT_EQ(list->currentItem(), 2);
  EXPECT_EQ(selected, std::vector<int>{2});
  seen.clear();
  // A second click on the same cell 100 ms after the first counts as a double click, while the 5
  // second gaps further down do not.
  t += std::chrono::milliseconds(100);
  click(1, 2);
  EXPECT_EQ(seen.back(), MouseAction::DoubleClick);
  seen.clear();
  t += std::chrono::seconds(5);
  click(1, 2);
  EXPECT_EQ(seen.back(), MouseAction::Click);
  t += std::chrono::seconds(5);  // too late for a double click
  click(1, 2);
  EXPECT_EQ(seen.back(), MouseAction::Click);
  seen.clear();
  // Press and release on different cells: no click.
  s.app.dispatch(MouseEvent{1, 0, MouseButton::Left, MouseAction::Press});
  s.app.dispatch(MouseEvent{5, 1, MouseButton::Left, MouseAction::Release});
  EXPECT_EQ(seen, (std::vector<MouseAction>{MouseAction::Press, MouseAction::Release}));
}

TEST(TkDropDown, OpensWithDownChoosesWithEnterClosesWithEsc) {
  Screen s(30, 8);
  auto dd = std::make_shared<DropDown>();
  dd->setTextOptions("", "", "", "", "View");
  std::vector<std::string> chosen;
  // Only this option has an action of its own. Choosing it runs that action first and the general
  // handler second, which the last checks rely on; the other option reaches the general handler
  // alone.
  dd->addOption("Prompt/History", [&] { chosen.push_back("action"); });
  dd->addOption("Stdout/Stderr");
  dd->setSelectedFunc([&](const std::string& text, int i) { chosen.push_back(text + "#" + std::to_string(i)); });
  int draws = 0;
  dd->setDrawFunc([&] { ++draws; });
  s.app.setRoot(dd);
  s.app.draw();
  EXPECT_FALSE(dd->isOpen());
  s.app.dispatch(KeyEvent::of(Key::Down));
  EXPECT_TRUE(dd->isOpen());
  // The first Down only opens the list, leaving the mark on entry 0. The second one moves it.
  EXPECT_EQ(dd->listCurrent(), 0);
  s.app.dispatch(KeyEvent::of(Key::Down));
  EXPECT_EQ(dd->listCurrent(), 1);
  s.app.dispatch(KeyEvent::of(Key::Enter));
  EXPECT_FALSE(dd->isOpen());
  EXPECT_EQ(dd->currentOption(), 1);
  EXPECT_EQ(chosen, std::vector<std::string>{"Stdout/Stderr#1"});
  // A key filter sees the state first and can reshape keys.
  dd->setInputCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (!dd->isOpen() && ev.is(Key::Rune) && ev.rune == U'o') return KeyEvent::of(Key::Enter);
    return ev;
  });
  // The filter asks for the state as the key arrives: while closed, "o" becomes Enter, which opens
  // the list. While open, the same key would pass unchanged.
  s.app.dispatch(KeyEvent::ch(U'o'));
  EXPECT_TRUE(dd->isOpen());
  s.app.dispatch(KeyEvent::of(Key::Esc));
  EXPECT_FALSE(dd->isOpen());
  // Mouse: a click on the field opens, a click on an entry chooses it.
  dd->setCurrentOption(-1);
  // With the option set to -1 nothing is chosen, and the field shows the last text given to
  // setTextOptions.
  s.app.draw();
  EXPECT_EQ(s.backend.row(0).substr(0, 4), "View");
  s.app.dispatch(MouseEvent{0, 0, MouseButton::Left, MouseAction::Press});
  s.app.dispatch(MouseEvent{0, 0, MouseButton::Left, MouseAction::Release});
  EXPECT_TRUE(dd->isOpen());
  s.app.draw();
  // The list opens below the field on row 0, so row 1 holds entry 0.
  s.app.dispatch(MouseEvent{2, 1, MouseButton::Left, MouseAction::Press});
  s.app.dispatch(MouseEvent{2, 1, MouseButton::Left, MouseAction::Release});
  EXPECT_FALSE(dd->isOpen());
  EXPECT_EQ(chosen.back(), "Prompt/History#0");
  EXPECT_EQ(chosen[chosen.size() - 2], "action");
  // The test itself draws three times. The bound is a minimum, so further redraws do no harm.
  EXPECT_GE(draws, 3);
}

}  // namespace
}  // namespace wexel::tui::tk
