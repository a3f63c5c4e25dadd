// The desktop front-end as its program's main() drives it: the program's
// own built-in types, then the shell's life, in order:
//   EmbedStartup(TypeFamilies()), a session and Init, while BuildChrome runs
//   beside them; then ConnectChrome, Run on an interpreter thread,
//   RunWindow on the main thread, Stop.
// The main thread is the GUI thread: BuildChrome, ConnectChrome and
// RunWindow run there. The language's start-up and Qt's take about as long,
// so the program runs them side by side.
#pragma once

#include <span>
#include <string>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::gui {

// The language package compiled by Init.
inline constexpr const char* kPackageManifest = "wexelgui/wexel/package.wxlm";
// The application's identifier; it names the preferences' folder.
inline constexpr const char* kAppId = "org.wexel.desktop";

// The desktop program's own built-in types, in their fixed order.
std::span<const ProgramTypeFamily> TypeFamilies();

// One line saying why no window can open (no display and no
// QT_QPA_PLATFORM), or "".
std::string DisplayProblem();

// Records the session, registers WexelGui in it and compiles the package.
// "wexelgui.Init: nil session", RegisterTypes' errors, "wexelgui.Init:
// compile <manifest>: <error>".
Status Init(const ApiSession& session);
// Before any other thread starts: the stored UI scale into Qt's scale
// variable unless the environment sets one, and a session bus address when
// no bus can be found, so that Qt does not autolaunch one (BuildChrome does
// both too, when this was not called); then the toolkit's font set-up begun
// beside the rest of the start-up.
void PrepareToolkit();
// Applies the stored UI scale, starts the toolkit and builds the shell
// window (not shown). GUI thread; needs nothing of the language, so it may
// run while Init does.
void BuildChrome();
// After Init and BuildChrome: the panes' logs and the posters of the
// shell's events. "wexelgui: WexelGui type not registered", "wexelgui:
// missing WexelGui#<method>" (neither happens after a successful Init).
Status ConnectChrome();
// Runs the session's event loop on guiRoot until it ends; the panes show
// its output and faults meanwhile. Blocks: call it on a thread of its own.
Status Run(const ApiSession& session);
// Shows the window and runs the toolkit's loop until the application
// quits. GUI thread.
void RunWindow();
// Ends the pane poller and the event loop; a second call does nothing more.
void Stop();
// Stop, then the application's quit (queued to the GUI thread).
void Quit();
// Closes every game still open (clock, engine and frame timer threads end);
// the program calls it once the interpreter has finished, before it closes
// the session.
void CloseGames();
// Writes the preferences' changes that are still waiting for their write;
// the program calls it before it exits (also on a terminate signal).
void SavePreferences();

}  // namespace wexel::gui
