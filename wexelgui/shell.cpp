/*
 * Carries lines, files and commands from the shell window to the interpreter and brings the
 * results back to the panes. A GUI action that starts a run takes the busy flag and posts an
 * event; a handler on the interpreter thread passes the text to runInterpret, which writes the
 * logs, posts pane updates to the GUI thread and clears the flag. The stream panes are also
 * refreshed by a polling thread that compares change counters. Init must come before
 * ConnectChrome, which looks up the handlers of the registered type, and BuildChrome before
 * RunWindow, or there is no window to show.
 */
#include "wexelgui/shell.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "wexelgui/gui.h"
#include "wexelgui/images/image_desktop.h"
#include "internal/core/sim/sim_game_frame.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/gui_thread.h"
#include "wexelgui/qt/prefs.h"
#include "wexelgui/scale.h"
#include "wexelhost/host_mode.h"
#include "wexelhost/prompt.h"

namespace wexel::gui {

namespace {

constexpr int64_t kResponseLines = 320;
constexpr int64_t kHistoryLines = 24;
constexpr int64_t kStreamLines = 160;
// Bounds how stale a visible stream pane gets: new text waits about a quarter of a second at most,
// plus the time the GUI thread needs to reach the job.
constexpr auto kPollPeriod = std::chrono::milliseconds(250);

// The Esc/function-key latch tells the key's subscribers, whose events may
// wait for room in the queue: that happens here, never on the GUI thread.
// Events the shell posts after a key wait until the key has been latched,
// so a line typed after F5 sees the F5.
class LatchFeeder {
 public:
  void feed(int64_t level) {
    std::lock_guard lk(mu_);
    // The count rises before the level is queued and falls only after FeedEscLatch returns, so
    // pending() also covers a level being delivered. After one F5 it is 1, and a line posted then
    // is held back until loop() brings it to 0.
    pending_.fetch_add(1);
    levels_.push_back(level);
    // The first key starts the thread, under mu_, so a single reader feeds the levels in the order
    // the keys came.
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    cv_.notify_one();
  }
  bool pending() const noexcept { return pending_.load() > 0; }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !levels_.empty(); });
      int64_t level = levels_.front();
      levels_.pop_front();
      // Released while FeedEscLatch runs, since that may wait for room; with the lock held, feed()
      // would block the GUI thread.
      lk.unlock();
      FeedEscLatch(level);
      pending_.fetch_sub(1);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int64_t> levels_;
  std::atomic<int> pending_{0};
  bool started_ = false;
};

LatchFeeder& latchFeeder() {
  // Kept for the life of the process, because the detached thread goes on using it.
  static LatchFeeder* f = new LatchFeeder;
  return *f;
}

// The pane poller's stop signal.
struct Poller {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool stop = false;
  // Makes a stop final: once set, startStandingPoller refuses to start a thread.
  bool stoppedOnce = false;
};

Poller& poller() {
  static Poller* p = new Poller;
  return *p;
}

void makeLogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    WexelGui& g = Shell();
    g.responseLog = OutputLog::NewSync(kResponseLines);
    g.historyLog = OutputLog::NewSync(kHistoryLines);
    g.stdoutLog = OutputLog::NewSync(kStreamLines);
    g.stderrLog = OutputLog::NewSync(kStreamLines);
  });
}

// Writes the text to the Response log and shows the whole log.
void showResponseText(const std::string& text) {
  makeLogs();
  WexelGui& g = Shell();
  g.responseLog.WriteString(text);
  std::string whole = g.responseLog.ToString();
  // The job owns its copy of the text, and the window is looked up only on the GUI thread, which
  // builds and changes it.
  lumo::postToGuiThread([whole = std::move(whole)] {
    if (Shell().win) Shell().win->setPaneText(lumo::Pane::Response, whole, true);
  });
}

// ---------------------------------------------------------------- stream panes

const OutputLog& streamLog(lumo::Pane p) { return p == lumo::Pane::Stdout ? Shell().stdoutLog : Shell().stderrLog; }
std::atomic<int64_t>& lastBlit(lumo::Pane p) {
  return p == lumo::Pane::Stdout ? Shell().stdoutLastBlit : Shell().stderrLastBlit;
}

// True when the stream pair (view 1) is chosen and the log's counter differs from the one last
// shown. Both the poller's thread and the GUI thread ask, hence the atomics.
bool streamPaneNeedsRefresh(lumo::Pane p) {
  const WexelGui& g = Shell();
  const OutputLog& log = streamLog(p);
  return g.chromeView.load() == 1 && log && log.Tick() != lastBlit(p).load();
}

// GUI thread. The counter is read before the text: an append in between
// shows on the next tick instead of being lost.
void refreshStreamPane(lumo::Pane p) {
  WexelGui& g = Shell();
  const OutputLog& log = streamLog(p);
  if (!g.win || !log) return;
  int64_t tick = log.Tick();
  std::string text = log.ToString();
  // The counter is stored only when setPaneText reports success; otherwise the mismatch remains
  // and a later poll tries again.
  if (g.win->setPaneText(p, text, !g.win->paneHasFocus(p))) lastBlit(p).store(tick);
}

void pollStandingPanes() {
  if (!streamPaneNeedsRefresh(lumo::Pane::Stdout) && !streamPaneNeedsRefresh(lumo::Pane::Stderr)) return;
  // The test is repeated on the GUI thread, since the view may have changed or the panes been
  // refreshed before this job runs.
  lumo::postToGuiThread([] {
    for (lumo::Pane p : {lumo::Pane::Stdout, lumo::Pane::Stderr})
      if (streamPaneNeedsRefresh(p)) refreshStreamPane(p);
  });
}

// ---------------------------------------------------------------- the language type

void requireShell(const TypeObjPair& p) {
  if (p.Obj.objectAs<WexelGui>() != &Shell()) raiseTypeMismatch("*WexelGui", p.Obj);
}

// The handler's event, when the top of the data stack holds one; the
// handlers read only its text.
Value popEventIfAny(RunFrame* f) {
  // A handler called without an event gets a null Value here instead of popping an empty stack.
  if (f->ds().Len() == 0) return Value();
  return f->ds().Pop();
}

void nativeInstance(RunFrame* f, const TypeObjPair&) { f->ds().Push(ShellValue()); }

void nativeOnSend(RunFrame* f, const TypeObjPair& p) {
  requireShell(p);
  std::string text = host::sendEventText(popEventIfAny(f));
  // The GUI side set busy before posting, so even a send with nothing to run has to clear it.
  if (text.empty()) return clearBusyFromWorker();
  runInterpret(f, text, true);
}

void nativeOnLoad(RunFrame* f, const TypeObjPair& p) {
  requireShell(p);
  std::string path = host::sendEventText(popEventIfAny(f));
  if (path.empty()) return clearBusyFromWorker();
  Result<std::string> script = host::compilePathScript(path);
  if (script) return runInterpret(f, script.value(), true);
  // A file that gives no script skips runInterpret, so its usual steps are done here by hand:
  // history, error text, busy flag.
  appendHistory(path);
  appendResponse("", script.error());
  clearBusyFromWorker();
}

void nativeOnQuit(RunFrame* f, const TypeObjPair& p) {
  requireShell(p);
  (void)popEventIfAny(f);
  // From the queue's only reader: the closing entry goes in even when the
  // queue is full.
  TextOutcome r = InterpretInFrame(f, "EventLoop.inst.close^");
  // If the close fails, the error is shown and the shell stays open, because Quit() is not
  // reached.
  if (!r.err.ok()) return appendResponse("", r.err);
  Quit();
}

void nativeOnWords(RunFrame* f, const TypeObjPair& p) {
  requireShell(p);
  (void)popEventIfAny(f);
  runInterpret(f, "list", false);
}

void nativeOnAbout(RunFrame* f, const TypeObjPair& p) {
  requireShell(p);
  (void)popEventIfAny(f);
  lumo::postToGuiThread([text = aboutText()] {
    if (Shell().win) Shell().win->showInformation("About", text);
  });
}

constexpr NativeMember kWexelGuiMethods[] = {
    {"onSend", nativeOnSend},   {"onLoad", nativeOnLoad},   {"onQuit", nativeOnQuit},
    {"onWords", nativeOnWords}, {"onAbout", nativeOnAbout},
};

void registerWexelGui(Type* t) {
  // The release store pairs with the acquire load in WexelType().
  Shell().typ.store(t, std::memory_order_release);
  t->registerNativeClassMethod("instance", nativeInstance);
  t->registerNativeMethods(kWexelGuiMethods);
}

// A poster for one of the shell's handlers; the failures cannot happen
// after a successful Init.
Result<EventTryPoster> shellPoster(const char* method) {
  Type* t = Shell().typ.load();
  if (!t) return Error("wexelgui: WexelGui type not registered");
  // Checked while connecting, so a handler name missing from the type fails in ConnectChrome and
  // not at the first click.
  if (!t->GetMethodMetadata(method)) return Error(std::string("wexelgui: missing WexelGui#") + method);
  return NewEventTryPoster(ShellValue(), method, 0);
}

}  // namespace

WexelGui& Shell() {
  static WexelGui* g = makeImmortal<WexelGui>();
  return *g;
}

Value ShellValue() { return Value::object(&Shell()); }

TypeReg WexelGuiTypeReg() { return NewTypeReg<WexelGui>("WexelGui", registerWexelGui); }

// ---------------------------------------------------------------- one line

void runInterpret(RunFrame* f, const std::string& text, bool addHistory) {
  makeLogs();
  WexelGui& g = Shell();
  TextOutcome r = InterpretInFrame(f, text);
  // Added after the run and whatever its outcome, so a line that failed is in the history too.
  if (addHistory) appendHistory(text);
  if (!r.output.empty()) g.stdoutLog.WriteString(r.output);
  host::LineOutcome shown = host::describeLine(r.output, r.err);
  // The run's standard output is the Stdout log while the loop runs.
  if (!shown.stdoutReport.empty()) g.stdoutLog.WriteString(shown.stdoutReport);
  showResponseText(shown.response);
  // Must precede the last two steps: the restart signal may leave this function, and the prompt
  // would stay busy. A bye request is tested first, so it wins over an error from the same line.
  clearBusyFromWorker();
  if (TakeByeRequest()) return Quit();
  if (!r.err.ok()) RaiseEventLoopRestart();
}

void appendResponse(const std::string& output, const Status& err) {
  showResponseText(host::describeLine(output, err).response);
}

void appendHistory(const std::string& text) {
  if (text.empty()) return;
  makeLogs();
  WexelGui& g = Shell();
  g.historyLog.WriteLine(text);
  std::string whole = g.historyLog.ToString();
  lumo::postToGuiThread([whole = std::move(whole)] {
    if (Shell().win) Shell().win->setPaneText(lumo::Pane::History, whole, true);
  });
}

void clearBusyFromWorker() {
  // The flag drops at once, while the widgets follow when the GUI thread runs the job.
  Shell().busy.store(false);
  lumo::postToGuiThread([] {
    applyBusyChrome(false);
    if (Shell().win) Shell().win->focusPrompt();
  });
}

void applyBusyChrome(bool busy) {
  if (Shell().win) Shell().win->applyBusy(busy);
}

bool takeBusy() {
  // The exchange tests and sets in one step, so of two callers only one sees false and goes on.
  if (Shell().busy.exchange(true)) return false;
  applyBusyChrome(true);
  return true;
}

void postShellEvent(const EventTryPoster& poster, std::vector<Value> params) {
  if (!poster) return;
  lumo::postFromGui([poster, params = std::move(params)] {
    // False reports the event as not yet posted. This is what holds it behind a key that is still
    // being latched.
    if (latchFeeder().pending()) return false;
    return poster(Value(), params);
  });
}

bool latchEscFnKey(const std::string& keyName) {
  int64_t level = -1;
  if (keyName == "Escape") level = 0;
  else if (keyName.size() >= 2 && keyName.size() <= 3 && keyName[0] == 'F') {
    int n = 0;
    // Any non-digit drives n far below zero, where one more digit cannot bring it back. "F12"
    // gives 1, then 12; "Fx5" gives -100, then -995, and is refused, as is "F13" by the range
    // test. Two digits at most also rule out overflow.
    for (char c : keyName.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -100;
    if (n >= 1 && n <= 12) level = n;
  }
  if (level < 0) return false;
  latchFeeder().feed(level);
  return true;
}

void setChromeView(int view) {
  WexelGui& g = Shell();
  auto updateItems = [&g] {
    // The item of the view already shown is the disabled one: in view 0 that is viewREPLItem.
    const int v = g.chromeView.load();
    if (g.viewREPLItem) g.viewREPLItem->disabled.store(v == 0);
    if (g.viewStreamsItem) g.viewStreamsItem->disabled.store(v == 1);
  };
  // Without a window, or with the pair already showing, only the number and the menu items are
  // brought up to date. Both values are compared because chromeView can be set before any pair is
  // shown.
  if (!g.win || (g.win->shownPanePair() == view && g.chromeView.load() == view)) {
    g.chromeView.store(view);
    return updateItems();
  }
  g.chromeView.store(view);
  if (view == 1) {
    // The panes are filled before showPanePair, so the pair appears with current text. The poller
    // skips the streams while view 0 is chosen, so they may be behind.
    refreshStreamPane(lumo::Pane::Stdout);
    refreshStreamPane(lumo::Pane::Stderr);
  } else {
    g.win->setPaneText(lumo::Pane::Response, g.responseLog.ToString(), true);
    g.win->setPaneText(lumo::Pane::History, g.historyLog.ToString(), true);
  }
  g.win->showPanePair(view);
  updateItems();
}

// ---------------------------------------------------------------- the pane poller

void startStandingPoller() {
  Poller& p = poller();
  std::lock_guard lk(p.mu);
  if (p.running || p.stoppedOnce) return;
  p.running = true;
  std::thread([] {
    Poller& p = poller();
    std::unique_lock lk(p.mu);
    // wait_for returns the predicate's value: false after a full period means poll once more, true
    // means stop was set and the loop ends without waiting out the period.
    while (!p.cv.wait_for(lk, kPollPeriod, [&] { return p.stop; })) {
      // Polling runs unlocked, so stopStandingPoller does not have to wait for it.
      lk.unlock();
      pollStandingPanes();
      lk.lock();
    }
    p.running = false;
  }).detach();
}

void stopStandingPoller() {
  Poller& p = poller();
  std::lock_guard lk(p.mu);
  if (p.stoppedOnce) return;
  p.stoppedOnce = true;
  // The thread is signalled but not joined; a poll already under way may still finish after this
  // returns.
  p.stop = true;
  p.cv.notify_all();
}

// ---------------------------------------------------------------- the program's steps

std::string DisplayProblem() { return lumo::noDisplayReason(); }

Status Init(const ApiSession& session) {
  if (!session) return Error("wexelgui.Init: nil session");
  // Pictures in the formats only this program reads.
  static std::once_flag decoders;
  std::call_once(decoders, registerDesktopImageDecoders);
  Shell().sess = session;
  // Registration comes before the package is compiled, and a failure here returns without
  // compiling it.
  if (Status st = session.RegisterTypes({WexelGuiTypeReg()}); !st) return st;
  return host::CompilePackage(session, "wexelgui", kPackageManifest);
}

namespace {

// What Qt reads from the environment as it starts: the UI scale, and a
// session bus address that keeps it from starting a bus of its own.
void prepareToolkitEnv() {
  // The preferences may be read before the registration list names the
  // application (it may still be running on the language's thread).
  lumo::setAppId(kAppId);
  applyStoredScaleEnv();
  lumo::keepSessionBusFromAutolaunch();
}

}  // namespace

void PrepareToolkit() {
  prepareToolkitEnv();
  lumo::prewarmFonts();
}

void BuildChrome() {
  // Repeated from PrepareToolkit, so the environment is set before startApp even if that function
  // was not called.
  prepareToolkitEnv();
  lumo::startApp();
  WexelGui& g = Shell();
  g.win = lumo::ShellView::build("Wexel", buildMenuBar(), shellHooks());
  g.win->resize(720, 560);
  setChromeView(0);
  lumo::onStarted(onAppStarted);
}

Status ConnectChrome() {
  makeLogs();
  WexelGui& g = Shell();
  for (auto [poster, method] : {std::pair{&g.sendPoster, "onSend"}, std::pair{&g.loadPoster, "onLoad"},
                                std::pair{&g.quitPoster, "onQuit"}, std::pair{&g.wordsPoster, "onWords"},
                                std::pair{&g.aboutPoster, "onAbout"}}) {
    // The first handler that cannot be bound ends the connection with its error, before the poller
    // is started.
    Result<EventTryPoster> p = shellPoster(method);
    if (!p) return p.error();
    *poster = p.value();
  }
  startStandingPoller();
  return {};
}

Status Run(const ApiSession& session) {
  if (!session) return Error("wexelgui.Run: nil session");
  makeLogs();
  WexelGui& g = Shell();
  session.SetStdout(g.stdoutLog.sink());
  session.SetStderr(g.stderrLog.sink());
  // Reports can come from a child task's thread. showResponseText copes with that: the log is
  // synchronised and the widget change is posted. The hook is in place before the loop starts and
  // removed once Wait returns.
  SetFaultReportHook([](const std::string& report) { showResponseText(report); });
  EventLoopThread loop = session.StartEventLoop("guiRoot");
  Status st = loop.Wait();
  SetFaultReportHook(nullptr);
  return st;
}

void RunWindow() {
  if (Shell().win) Shell().win->show();
  lumo::runLoop();
}

void Stop() {
  SetFaultReportHook(nullptr);
  stopStandingPoller();
  // On the onQuit path the script has already closed the loop, so it is not closed twice.
  if (!EventLoopClosed()) CloseEventLoop();
}

void CloseGames() { closeAllSimGameFrames(); }

void SavePreferences() { lumo::PrefsStore::flushApp(); }

void Quit() {
  Stop();
  lumo::quitApp();
}

}  // namespace wexel::gui
