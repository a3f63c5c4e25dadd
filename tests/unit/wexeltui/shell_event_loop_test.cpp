// The whole shell on the in-memory screen: the program's session with the
// front-end's package, the event loop on `tuiRoot` on its interpreter thread
// and the widget loop on a screen thread, driven by keys as a user types
// them. The event loop and the session are the process's, so one test runs
// one shell from its start to the user's quit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "wexeltui/host.h"
#include "wexeltui/shell.h"
#include "wexeltui/tk/memory_backend.h"

namespace wexel::tui {
namespace {

using tk::KeyEvent;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;  // a loaded machine under the sanitizers is slow

struct RunningShell {
  tk::MemoryBackend backend{100, 40};
  ApiSession session;
  std::shared_ptr<AppUI> ui;
  std::thread screen;
  Status ran;
  std::atomic<bool> ended{false};

  RunningShell() {
    Result<ApiSession> s = NewPersistentSession();
    if (!s) throw std::runtime_error(s.error().message());
    session = s.value();
    if (Status st = Init(session); !st) throw std::runtime_error(st.error().message());
    ui = std::make_shared<AppUI>(session, backend);
    screen = std::thread([this] {
      ran = RunShell(session, ui);
      ended.store(true);
    });
  }
  // A test that failed before the user's quit stops the widget loop.
  ~RunningShell() {
    if (!screen.joinable()) return;
    ui->stopLoop();
    screen.join();
  }

  // Runs fn on the screen thread and waits for it.
  void onScreen(std::function<void()> fn) { ASSERT_TRUE(ui->app.queueUpdateAndWait(std::move(fn))); }
  void key(KeyEvent ev) {
    onScreen([this, ev] { ui->app.dispatch(ev); });
  }
  std::string response() {
    std::string text;
    onScreen([&] { text = ui->responseWriter.ToString(); });
    return text;
  }
  bool statusShows(const std::string& text) {
    bool shows = false;
    onScreen([&] { shows = ui->status->text().find(text) != std::string::npos; });
    return shows;
  }
  // Types the line into the prompt and presses Enter.
  void send(const std::string& line) {
    bool sent = false;
    onScreen([&] {
      ui->prompt->setText(line, false);
      ui->app.dispatch(KeyEvent::of(tk::Key::Enter));
      sent = ui->busy.load();
    });
    ASSERT_TRUE(sent) << "the line was not sent: " << line;
  }
  static bool waitFor(const std::function<bool()>& cond) {
    for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
      if (cond()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return cond();
  }
  // What the Response pane gained after `before` once the sent line ended.
  std::string answer(const std::string& before) {
    if (!waitFor([this] { return !ui->busy.load(); })) return "(still busy)";
    std::string now = response();
    return now.starts_with(before) ? now.substr(before.size()) : now;
  }
  std::string respondTo(const std::string& line) {
    std::string before = response();
    send(line);
    return answer(before);
  }
  bool printed(const std::string& text) const { return ui->stdoutLog.ToString().find(text) != std::string::npos; }
};

// A stop that reaches the event loop through a ticker's handler (`exit`, or
// Ctrl+B on one that runs on) ends that handler only: the shell takes the
// next event, a line typed meanwhile answers and the shell is idle again.
// Quit still ends the shell.
TEST(ShellEventLoop, AStopInATickersHandlerEndsOnlyThatHandler) {
  RunningShell s;
  ASSERT_EQ(s.respondTo("TypedObject.newTypeDef^ >xs \"TickStop\" x:.name! "
                        "x:.fields Int \"n\" !{} EventTicker \"ticker\" !{} drop xs> TypedObject.makeType^"),
            "(ok)\n");
  // Each handler (a ticker's gets no event) closes its ticker, and only its
  // first run stops (a tick may be on its way before the close).
  ASSERT_EQ(s.respondTo(": TickStop#quits o:.ticker.close^ o:.n 1 + o:.n! "
                        "\"ran quits\" $ nl exit \"after exit\" $ nl ;"),
            "(ok)\n");
  ASSERT_EQ(s.respondTo(": TickStop#spins o:.ticker.close^ o:.n 1 + o:.n! "
                        "o:.n 1 == if \"ran spins\" $ nl 0 forever 1 + /forever then ;"),
            "(ok)\n");

  struct Case {
    const char* method;
    bool breakIt;  // the handler runs on until Ctrl+B
  } cases[] = {{"quits", false}, {"spins", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string ts = std::string("ts_") + c.method;
    ASSERT_EQ(s.respondTo("TickStop.new^ const: " + ts + "  " + ts + "." + c.method + "~ EventTicker.new^ " + ts +
                          ".ticker!  20 Interval.millisecond dt::* " + ts + ".ticker.eventEvery^"),
              "(ok)\n");
    ASSERT_TRUE(RunningShell::waitFor([&] { return s.printed(std::string("ran ") + c.method); }))
        << s.response() << "\n--- Stdout\n" << s.ui->stdoutLog.ToString();
    const std::string before = s.response();
    s.send("1 2 + $");
    if (c.breakIt) {
      EXPECT_TRUE(s.statusShows("BUSY"));
      s.key(KeyEvent::ctrl('b'));
    }
    EXPECT_EQ(s.answer(before), "3\n");
    EXPECT_TRUE(s.statusShows("idle"));
    EXPECT_FALSE(s.printed("after exit"));
    EXPECT_EQ(s.respondTo("depth $"), "0\n");
  }

  s.key(KeyEvent::ctrl('q'));
  ASSERT_TRUE(RunningShell::waitFor([&] { return s.ended.load(); })) << "Ctrl+Q did not end the shell";
  s.screen.join();
  EXPECT_TRUE(s.ran.ok());
  EXPECT_TRUE(EventLoopClosed());
}

}  // namespace
}  // namespace wexel::tui
