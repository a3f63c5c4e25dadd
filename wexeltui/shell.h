// The full-screen text-mode shell: one window with a menu bar, the
// Response/History or Stdout/Stderr panes over bounded line buffers, a
// multi-line prompt with a Send button and a status legend; the dialog
// pages, the file browser and the About box lie behind the main page.
//
// Threads:
//   - the screen thread runs the widget loop (Run) and is the only one that
//     touches widgets or the Response and History buffers;
//   - the interpreter thread runs the session's event loop on `tuiRoot`; its
//     handlers reach the screen only through queued updates they wait for;
//   - the poster thread posts events (sent lines, quit, Esc/function keys) on
//     behalf of the screen thread, so the screen never waits on a full event
//     queue while a handler waits for the screen;
//   - the pane poller looks for new Stdout/Stderr output every 250 ms;
//   - the dialog drain thread moves dialog requests to the screen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wexelembed/embed.h"
#include "wexelembed/output_log.h"
#include "wexeltui/clipboard.h"
#include "wexeltui/tk/tk.h"
#include "wexeltui/tui_types.h"

namespace wexel::tui {

enum ChromeView : int { ViewPromptHistory = 0, ViewStreams = 1 };

// Line limits of the pane buffers.
constexpr int64_t kResponseLines = 160;
constexpr int64_t kHistoryLines = 24;
constexpr int64_t kStreamLines = 160;

// The status legend; busy adds a red BUSY, a missing clipboard the
// "clipboard off" notice.
std::string shortcutLegend(bool busy, bool clipboardOK);

// Scroll rules of the stream panes.
bool textAreaAtBottom(tk::TextArea* area);
bool setTextAreaStickBottom(tk::TextArea* area, const std::string& text, bool atBottom);

// Runs functions one after another on a thread of its own: the screen
// thread's posts to the event queue, which may wait while the queue is full.
class Poster {
 public:
  Poster();
  ~Poster();
  void post(std::function<void()> fn);
  // Runs nothing more and ends the thread. A post still waiting on a queue
  // that nobody drains any more is left behind (its thread is detached),
  // so the shell's end never waits for it.
  void stop();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopped = false;
    bool running = false;  // a job is running
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
  std::thread thread_;
};

struct MenuItem {
  std::string label;
  std::string shortcut;
  bool separator = false;
  std::function<void()> action;
};

class MenuDropDown;
class Browser;

class AppUI final : public ShellChrome, public std::enable_shared_from_this<AppUI> {
 public:
  // Builds the window on the given screen (newAppUI). The session may be
  // null in tests that only exercise the widgets.
  AppUI(ApiSession sess, tk::Backend& backend);
  ~AppUI() override;

  // The widget loop on the calling thread until stopped.
  Status Run();
  // Stops the widget loop (any thread).
  void stopLoop() { app.stop(); }

  // ---- panes (screen thread)
  void appendResponse(std::string_view text);
  void appendHistory(std::string_view text);
  void replayStdout(std::string_view text);
  void setChromeView(int view);
  void refreshREPLPanes();
  void refreshStreamPanes();
  // The screen update that ends one sent line: History, Stdout, Response,
  // then out of the busy state.
  void showInterpretOutcome(const std::string& text, bool addHistory, const std::string& output, const Status& err);

  // ---- pane poller
  void startStandingPoller();
  void stopStandingPoller();
  void pollStandingPanes();
  bool stdoutNeedsBlit() const;
  bool stderrNeedsBlit() const;
  void blitStdoutPane(bool atBottom);
  void blitStderrPane(bool atBottom);

  // ---- prompt, keys and commands (screen thread)
  void submit();
  void sendScript(const std::string& text, bool clearPrompt);
  void setBusy(bool b);
  void requestBreak();
  void requestQuit();
  std::optional<tk::KeyEvent> globalCapture(const tk::KeyEvent& ev);
  std::optional<tk::KeyEvent> promptCapture(const tk::KeyEvent& ev);
  std::optional<tk::KeyEvent> readOnlyCapture(const tk::KeyEvent& ev);
  void insertNewline(tk::TextArea* area);
  void scrollCursorIntoView(tk::TextArea* area);
  void wireOSClipboard(tk::TextArea* area);
  void trackEditTarget(tk::Widget* w);
  // Posts through the poster thread (or runs at once before startPoster).
  void postLater(std::function<void()> fn);
  void startPoster();

  // ---- ShellChrome (interpreter thread)
  void runInterpret(RunFrame* f, const std::string& text, bool addHistory) override;
  void quitHandled(const std::optional<Error>& err) override;

  // ---- menus and About (menu_bar.cpp)
  tk::Widget::Ptr buildMenuBar();
  std::vector<MenuItem> viewMenuItems();
  void refreshViewMenu();
  void helpWords();
  void editCopy();
  void editCut();
  void editPaste();
  void focusAfterEditMenu();
  bool isReadOnlyPane(const tk::Widget* w) const;
  tk::Widget::Ptr buildAboutPage();
  void showAbout();
  void dismissAbout();

  // ---- dialog pages (dialog_pages.cpp)
  void startUIReqDrain();
  void dispatchUIReq(const host::UiRequestPtr& req);
  tk::Widget::Ptr buildPromptPage();
  tk::Widget::Ptr buildFieldsPage();
  void showPromptReq(const host::UiRequestPtr& req);
  void showFieldReq(const host::UiRequestPtr& req);
  void finishPrompt(int64_t choice);
  void finishFields(int64_t choice, Ref<DynamicObject> fields);
  void acceptFields();
  void cancelDialogIfOpen();

  // ---- file browser (browser_page.cpp)
  tk::Widget::Ptr buildBrowsePage(const std::string& startDir);
  std::shared_ptr<Browser> newLoadBrowser();
  void showBrowseLoad();
  void hideBrowse();
  void loadChosenPath(const std::string& path);

  // The page on screen ("main", "browse", "prompt", "fields", "about").
  std::string frontPage() const { return pages ? pages->frontPage() : ""; }
  void showMainPage();

  // ---- fields, in the order of the window's description
  tk::Application app;
  ApiSession sess;
  std::shared_ptr<tk::Pages> pages;
  std::atomic<int> chromeView{ViewPromptHistory};
  std::shared_ptr<tk::Pages> upperPages;
  std::shared_ptr<tk::TextArea> response, history, stdoutPane, stderrPane;
  OutputLog responseWriter, historyWriter, stdoutLog, stderrLog;
  std::atomic<int64_t> stdoutLastBlit{0}, stderrLastBlit{0};
  std::shared_ptr<tk::TextArea> prompt;
  std::shared_ptr<tk::TextView> status;
  std::shared_ptr<tk::Button> sendBtn;
  std::shared_ptr<MenuDropDown> viewDD;
  std::vector<std::shared_ptr<MenuDropDown>> menus;
  EventPoster sendFn, quitFn;

  // dialog pages
  std::shared_ptr<tk::Flex> promptForm;
  std::shared_ptr<tk::TextView> promptBody;
  std::shared_ptr<tk::Button> promptOk, promptCancel;
  bool promptFocusOk = true;
  uint64_t promptReqId = 0;  // the request the prompt page shows
  std::shared_ptr<tk::Flex> fieldsRoot;
  std::shared_ptr<tk::TextView> fieldsInstr;
  std::shared_ptr<tk::Form> fieldsForm;
  std::shared_ptr<tk::TextView> fieldsError;
  std::shared_ptr<tk::Button> fieldsOk, fieldsCancel;
  std::vector<host::FieldSpec> fieldsSpecs;
  struct FieldCtrl {
    host::FieldSpec spec;
    std::shared_ptr<tk::InputField> input;
    std::shared_ptr<tk::Checkbox> check;
  };
  std::vector<FieldCtrl> fieldsCtrls;
  uint64_t fieldsReqId = 0;  // the request the field page shows

  std::shared_ptr<tk::Button> aboutOk;
  std::shared_ptr<Browser> browser;
  std::string lastChooserPath;
  tk::Widget* editTarget = nullptr;
  bool clipboardOK = false;
  std::atomic<bool> busy{false};

  OsClipboard clipboard;

 private:
  struct StopSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
  };
  std::shared_ptr<StopSignal> standingStop_;  // screen/owner thread only
  std::thread poller_;
  std::unique_ptr<Poster> poster_;
  friend Status RunShell(const ApiSession& session, const std::shared_ptr<AppUI>& ui);
  friend class ShellTest;
};

// Builds the window on the terminal, runs the shell until the user quits,
// and returns the widget loop's error.
Status RunTUI(const ApiSession& session);
// The shell's run on a window already built on a screen (RunTUI's, or the
// tests' in-memory one): binds the session's streams and the window, runs
// the session's event loop on `tuiRoot` on an interpreter thread and the
// widget loop on the calling thread until the user quits; returns the
// widget loop's error.
Status RunShell(const ApiSession& session, const std::shared_ptr<AppUI>& ui);

// Restores the terminal from any thread just before the process ends
// without unwinding (a terminate signal).
void restoreTerminalForExit();

}  // namespace wexel::tui
