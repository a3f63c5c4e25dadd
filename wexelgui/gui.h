// The desktop front-end as its program's main() drives it: the program's
// own built-in types, then the shell's life, in order:
//   EmbedStartup(TypeFamilies()), a session, Init, BuildChrome, Run on an
//   interpreter thread, RunWindow on the main thread, Stop.
// The main thread is the GUI thread: BuildChrome and RunWindow run there.
#pragma once

#include <span>
#include <string>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::gui {

// The program's version ("-version", the About text).
inline constexpr const char* kVersion = "0.0.10";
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
// Applies the stored UI scale, starts the toolkit and builds the shell
// window (not shown). GUI thread.
Status BuildChrome();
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

}  // namespace wexel::gui
