#include "wexeltui/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "wexelhost/host_mode.h"
#include "wexeltui/browser.h"
#include "wexeltui/menu_bar.h"
#include "wexeltui/tk/ncurses_backend.h"

namespace wexel::tui {

namespace {

using namespace tk;

constexpr auto kPollInterval = std::chrono::milliseconds(250);
const Color kLightGrey = Color::rgb(0xD3D3D3);

}  // namespace

std::string shortcutLegend(bool busy, bool clipboardOK) {
  const char* state = busy ? "[red]BUSY[-]  ^B break" : "idle";
  std::string s = " ";
  s += state;
  if (clipboardOK) s += "  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X cut  ^C copy  ^V paste ";
  else s += "  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  clipboard off \u2014 use terminal paste ";
  return s;
}

// ---------------------------------------------------------------- Poster

Poster::Poster() {
  thread_ = std::thread([st = st_] {
    std::unique_lock lk(st->mu);
    for (;;) {
      st->cv.wait(lk, [&] { return st->stopped || !st->jobs.empty(); });
      if (st->stopped) return;
      std::function<void()> fn = std::move(st->jobs.front());
      st->jobs.pop_front();
      st->running = true;
      lk.unlock();
      fn();
      lk.lock();
      st->running = false;
    }
  });
}

Poster::~Poster() { stop(); }

void Poster::post(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->mu);
    if (st_->stopped) return;
    st_->jobs.push_back(std::move(fn));
  }
  st_->cv.notify_one();
}

void Poster::stop() {
  bool busy;
  {
    std::lock_guard lk(st_->mu);
    st_->stopped = true;
    st_->jobs.clear();
    busy = st_->running;
  }
  st_->cv.notify_all();
  if (!thread_.joinable()) return;
  if (busy) thread_.detach();
  else thread_.join();
}

// ---------------------------------------------------------------- scroll rules

namespace {

// The cursor's row counted as the panes count rows: a cursor at
// the very end of a full wrapped row stands on the row below.
int cursorRowForView(TextArea* area) {
  TextArea::Position pos = area->cursorPosition();
  int row = pos.row;
  if (pos.column >= area->innerRect().width) ++row;
  return row;
}

}  // namespace

bool textAreaAtBottom(TextArea* area) {
  if (!area) return true;
  const Rect r = area->innerRect();
  if (r.height <= 0) return true;
  if (area->hasSelection()) return false;
  if (area->cursorOffset() != area->text().size()) return false;
  const int row = cursorRowForView(area);
  const int first = area->offset().row;
  return row >= first && row < first + r.height;
}

bool setTextAreaStickBottom(TextArea* area, const std::string& text, bool atBottom) {
  if (!area) return true;
  if (atBottom) {
    area->setText(text, true);
    return true;
  }
  if (area->hasSelection()) return false;
  TextArea::Position off = area->offset();
  area->setText(text, true);
  area->setOffset(off.row, off.column);
  return true;
}

// ---------------------------------------------------------------- the window

AppUI::AppUI(ApiSession s, Backend& backend) : app(backend), sess(std::move(s)) {
  useDoubleBordersAlways();
  responseWriter = OutputLog::New(kResponseLines);
  historyWriter = OutputLog::New(kHistoryLines);
  stdoutLog = OutputLog::NewSync(kStreamLines);
  stderrLog = OutputLog::NewSync(kStreamLines);
  clipboardOK = clipboard.init();

  auto newReadOnlyArea = [this](const std::string& title) {
    auto a = std::make_shared<TextArea>();
    a->setWrap(true);
    a->setWordWrap(true);
    a->setBorder(true);
    a->setTitle(title);
    wireOSClipboard(a.get());
    a->setInputCapture([this](const KeyEvent& ev) { return readOnlyCapture(ev); });
    trackEditTarget(a.get());
    return a;
  };
  response = newReadOnlyArea(" Response ");
  history = newReadOnlyArea(" History ");
  stdoutPane = newReadOnlyArea(" $, Errors (Stdout) ");
  stderrPane = newReadOnlyArea(" $$ (Stderr) ");

  prompt = std::make_shared<TextArea>();
  prompt->setWrap(true);
  prompt->setWordWrap(true);
  wireOSClipboard(prompt.get());
  prompt->setInputCapture([this](const KeyEvent& ev) { return promptCapture(ev); });
  trackEditTarget(prompt.get());
  editTarget = prompt.get();

  const Style buttonStyle{colors::White, colors::Blue};
  sendBtn = std::make_shared<Button>("Send");
  sendBtn->setStyles(buttonStyle, buttonStyle);
  sendBtn->setDisabledStyle(Style{kLightGrey, colors::Navy});
  sendBtn->setSelectedFunc([this] { submit(); });

  status = std::make_shared<TextView>();
  status->setDynamicColors(true);
  status->setWrap(false);
  status->setText(shortcutLegend(false, clipboardOK));

  // The upper area: Response over History, or Stdout over Stderr. On a
  // short terminal History gives its rows up first (and is hidden when it
  // cannot keep a border and one line), so that Response keeps two lines:
  // the last line of an answer and the empty line after it where the cursor
  // stands. Only then does the prompt area shrink, to one line.
  constexpr int kResponseMinRows = 4, kPaneMinRows = 3;
  auto repl = std::make_shared<Flex>(Flex::Direction::Column);
  repl->addItem(response, 0, 1).addItem(history, 7, 0);
  repl->setMinSize(response.get(), kResponseMinRows).setMinSize(history.get(), kPaneMinRows, true);
  auto streams = std::make_shared<Flex>(Flex::Direction::Column);
  streams->addItem(stdoutPane, 0, 1).addItem(stderrPane, 0, 1);
  upperPages = std::make_shared<Pages>();
  upperPages->addPage("repl", repl, true, true);
  upperPages->addPage("streams", streams, true, false);

  // The prompt area: the bordered prompt box and the Send column.
  auto marker = std::make_shared<TextView>();
  marker->setText(">");
  marker->setTextAlign(Align::Left);
  auto promptBox = std::make_shared<Flex>(Flex::Direction::Row);
  promptBox->setBorder(true);
  promptBox->setTitle(" Prompt ");
  promptBox->addItem(marker, 2, 0).addItem(prompt, 0, 1, true);
  auto sendColumn = std::make_shared<Flex>(Flex::Direction::Column);
  sendColumn->addItem(nullptr, 0, 1).addItem(sendBtn, 3, 0).addItem(nullptr, 0, 1);
  auto promptArea = std::make_shared<Flex>(Flex::Direction::Row);
  promptArea->addItem(promptBox, 0, 1, true).addItem(sendColumn, 12, 0);

  auto main = std::make_shared<Flex>(Flex::Direction::Column);
  main->addItem(buildMenuBar(), 1, 0)
      .addItem(upperPages, 0, 1)
      .addItem(promptArea, 7, 0, true)
      .addItem(status, 1, 0);
  main->setMinSize(upperPages.get(), kResponseMinRows).setMinSize(promptArea.get(), kPaneMinRows);

  pages = std::make_shared<Pages>();
  pages->addPage("main", main, true, true);
  pages->addPage("browse", buildBrowsePage(Browser::startDir()), true, false);
  pages->addPage("prompt", buildPromptPage(), true, false);
  pages->addPage("fields", buildFieldsPage(), true, false);
  pages->addPage("about", buildAboutPage(), true, false);

  app.setRoot(pages, true);
  app.enableMouse(true);
  app.enablePaste(true);
  app.setInputCapture([this](const KeyEvent& ev) { return globalCapture(ev); });
  app.setFocus(prompt.get());
}

AppUI::~AppUI() {
  app.stop();  // releases a poll waiting for the screen
  stopStandingPoller();
  if (poster_) poster_->stop();
}

Status AppUI::Run() {
  if (!app.run()) return Error("wexeltui: no terminal to draw the shell on");
  return {};
}

void AppUI::startPoster() {
  if (!poster_) poster_ = std::make_unique<Poster>();
}

void AppUI::postLater(std::function<void()> fn) {
  if (poster_) poster_->post(std::move(fn));
  else fn();
}

void AppUI::showMainPage() {
  pages->switchToPage("main");
  app.setFocus(prompt.get());
}

// ---------------------------------------------------------------- pane updates

void AppUI::appendResponse(std::string_view text) {
  responseWriter.WriteString(text);
  if (response && chromeView.load() == ViewPromptHistory) response->setText(responseWriter.ToString(), true);
}

void AppUI::appendHistory(std::string_view text) {
  if (text.empty()) return;
  historyWriter.WriteLine(text);
  if (history && chromeView.load() == ViewPromptHistory) history->setText(historyWriter.ToString(), true);
}

void AppUI::replayStdout(std::string_view text) {
  if (text.empty()) return;
  stdoutLog.WriteString(text);
  if (chromeView.load() == ViewStreams) refreshStreamPanes();
}

void AppUI::refreshREPLPanes() {
  response->setText(responseWriter.ToString(), true);
  history->setText(historyWriter.ToString(), true);
}

void AppUI::refreshStreamPanes() {
  blitStdoutPane(textAreaAtBottom(stdoutPane.get()));
  blitStderrPane(textAreaAtBottom(stderrPane.get()));
}

void AppUI::setChromeView(int view) {
  if (chromeView.load() == view) return;
  chromeView.store(view);
  if (view == ViewStreams) {
    upperPages->switchToPage("streams");
    app.draw();  // the panes need their sizes before they are scrolled
    blitStdoutPane(true);
    blitStderrPane(true);
    app.requestDraw();  // the draw above cleared the request of this event
  } else {
    upperPages->switchToPage("repl");
    refreshREPLPanes();
  }
  refreshViewMenu();
}

// ---------------------------------------------------------------- pane poller

bool AppUI::stdoutNeedsBlit() const {
  return chromeView.load() == ViewStreams && stdoutLog && stdoutPane && stdoutLog.Tick() != stdoutLastBlit.load();
}

bool AppUI::stderrNeedsBlit() const {
  return chromeView.load() == ViewStreams && stderrLog && stderrPane && stderrLog.Tick() != stderrLastBlit.load();
}

namespace {

void blitPane(const OutputLog& log, TextArea* pane, std::atomic<int64_t>& last, bool atBottom) {
  if (!log || !pane) return;
  // The tick before the text: a change between the two reads leaves the
  // pane due for another blit.
  const int64_t tick = log.Tick();
  if (setTextAreaStickBottom(pane, log.ToString(), atBottom)) last.store(tick);
}

}  // namespace

void AppUI::blitStdoutPane(bool atBottom) { blitPane(stdoutLog, stdoutPane.get(), stdoutLastBlit, atBottom); }
void AppUI::blitStderrPane(bool atBottom) { blitPane(stderrLog, stderrPane.get(), stderrLastBlit, atBottom); }

void AppUI::pollStandingPanes() {
  if (!stdoutNeedsBlit() && !stderrNeedsBlit()) return;
  app.queueUpdateAndWait([this] {
    if (stdoutNeedsBlit()) blitStdoutPane(textAreaAtBottom(stdoutPane.get()));
    if (stderrNeedsBlit()) blitStderrPane(textAreaAtBottom(stderrPane.get()));
  });
}

void AppUI::startStandingPoller() {
  if (standingStop_) return;
  auto stop = std::make_shared<StopSignal>();
  standingStop_ = stop;
  poller_ = std::thread([this, stop] {
    std::unique_lock lk(stop->mu);
    for (;;) {
      if (stop->cv.wait_for(lk, kPollInterval, [&] { return stop->closed; })) return;
      lk.unlock();
      pollStandingPanes();
      lk.lock();
    }
  });
}

void AppUI::stopStandingPoller() {
  std::shared_ptr<StopSignal> stop = std::move(standingStop_);
  if (!stop) return;
  {
    std::lock_guard lk(stop->mu);
    stop->closed = true;
  }
  stop->cv.notify_all();
  // A poll waiting for the screen is released once the widget loop stopped.
  if (poller_.joinable()) poller_.join();
}

// ---------------------------------------------------------------- RunTUI

namespace {

// The ncurses screen of the running shell, for restoring the terminal on a
// terminate signal.
std::atomic<bool> gShellOnScreen{false};

// While the shell runs the terminal is its own: it reads the keys through
// its own descriptor of the controlling terminal. Standard input is
// /dev/null meanwhile, so whatever reads it (the session's reader, a
// script's "/dev/stdin", a child process) meets the end of input at once
// instead of waiting for keys that never reach it. The program's standard
// input is given back when the shell ends.
class StdinDetached {
 public:
  StdinDetached() {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Standard input was closed: /dev/null took its place and stays.
    if (null <= STDIN_FILENO) return;
    saved_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(null, STDIN_FILENO) < 0) {
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
    }
    close(null);
  }
  ~StdinDetached() {
    if (saved_ < 0) return;
    (void)dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinDetached(const StdinDetached&) = delete;
  StdinDetached& operator=(const StdinDetached&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

void restoreTerminalForExit() {
  if (gShellOnScreen.exchange(false)) tk::restoreTerminalNow();
}

Status RunTUI(const ApiSession& session) {
  StdinDetached stdinDetached;
  NcursesBackend backend;
  return RunShell(session, std::make_shared<AppUI>(session, backend));
}

Status RunShell(const ApiSession& session, const std::shared_ptr<AppUI>& ui) {
  ui->startPoster();
  ui->startUIReqDrain();

  Dialogs().arm();
  bindChrome(ui);
  session.SetStdout(ui->stdoutLog.sink());
  session.SetStderr(ui->stderrLog.sink());
  ui->startStandingPoller();
  std::weak_ptr<AppUI> weak = ui;
  SetFaultReportHook([weak](const std::string& report) {
    std::shared_ptr<AppUI> shell = weak.lock();
    if (!shell) return;
    shell->app.queueUpdateAndWait([shell, report] { shell->appendResponse(report); });
  });

  Value tui = Value::object(TuiInstance());
  ui->sendFn = NewEventPoster(tui, "onSend", 0);
  ui->quitFn = NewEventPoster(tui, "onQuit", 0);

  // While the shell runs, scripts see EventLoop.running as true: handlers,
  // dialogs and the panes are there.
  (void)session.GetSender().Send("true EventLoop._running!", host::kHostSendTimeoutS);
  EventLoopThread loop = session.StartEventLoop("tuiRoot");

  gShellOnScreen.store(true);
  Status ran;
  try {
    ran = ui->Run();
  } catch (const std::exception& e) {
    ran = Error(std::string("wexeltui: ") + e.what());
  }
  gShellOnScreen.store(false);

  // Let tuiRoot return: close the queue; a handler still running (the
  // widget loop failed under it) is broken off.
  if (!EventLoopClosed()) {
    CloseEventLoop();
    session.Break();
  }
  (void)loop.Wait();
  (void)session.GetSender().Send("false EventLoop._running!", host::kHostSendTimeoutS);
  ui->poster_->stop();
  SetFaultReportHook(nullptr);
  ui->stopStandingPoller();
  unbindChrome();
  return ran;
}

}  // namespace wexel::tui
