// The desktop shell: the one WexelGui object, the language type of the same
// name whose methods receive the shell's events on the interpreter thread,
// and the operations its menus, panes and handlers share.
//
// Threads: the GUI thread builds and changes the window (through the lumo
// layer); the interpreter thread runs the handlers and hands every widget
// change to the GUI thread; the pane poller reads the stream logs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/core/value/error.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/object.h"
#include "wexelembed/embed.h"
#include "wexelembed/output_log.h"
#include "wexelgui/qt/menus.h"
#include "wexelgui/qt/shell_view.h"

namespace wexel {
struct RunFrame;
class Type;
}  // namespace wexel

namespace wexel::gui {

class WexelGui final : public Object {
 public:
  static constexpr const char* kHostName = "WexelGui";
  WexelGui() noexcept : Object(classIdOf<WexelGui>(), kCapTyped) {}
  Type* WexelType() const override { return typ.load(std::memory_order_acquire); }

  std::atomic<Type*> typ{nullptr};
  ApiSession sess;
  std::unique_ptr<lumo::ShellView> win;  // GUI thread; set once by BuildChrome
  std::atomic<int> chromeView{0};
  std::shared_ptr<lumo::MenuItem> viewREPLItem, viewStreamsItem;
  std::atomic<bool> busy{false};
  // The texts behind the panes; all four synchronised, since the run-fault
  // hook writes Response from a child task's thread and the GUI thread reads.
  OutputLog responseLog, historyLog, stdoutLog, stderrLog;
  std::atomic<int64_t> stdoutLastBlit{0}, stderrLastBlit{0};
  std::string lastFileLoadPath;  // GUI thread

  // Posters of the shell's own events (made by BuildChrome).
  EventTryPoster sendPoster, loadPoster, quitPoster, wordsPoster, aboutPoster;
};

// The shell object (immortal).
WexelGui& Shell();
Value ShellValue();

// The record handed to RegisterTypes.
TypeReg WexelGuiTypeReg();

// ---------------------------------------------------------------- shared operations

// Interpreter thread. May run script code; may raise the event-loop
// restart signal.
void runInterpret(RunFrame* f, const std::string& text, bool addHistory);
// Composes the Response text of an output and an error and shows it.
void appendResponse(const std::string& output, const Status& err);
void appendHistory(const std::string& text);
void clearBusyFromWorker();

// GUI thread.
void applyBusyChrome(bool busy);
void setChromeView(int view);
// Sets busy and shows it; false (nothing changed) when already busy.
bool takeBusy();
// Posts one of the shell's events from the GUI thread: never waits, keeps
// order with the keys latched before it.
void postShellEvent(const EventTryPoster& poster, std::vector<Value> params);
// Escape and F1..F12: stores the level in the Esc/function-key latch.
bool latchEscFnKey(const std::string& keyName);

void startStandingPoller();
void stopStandingPoller();

// The menus (shell_menus.cpp): built once by BuildChrome.
std::shared_ptr<lumo::MenuBar> buildMenuBar();
lumo::ShellHooks shellHooks();
void requestQuit();
void requestBreak();
void requestAbout();
void openLoadDialog();
std::string aboutText();

}  // namespace wexel::gui
