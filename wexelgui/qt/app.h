// lumo, our desktop toolkit layer: the one folder that includes Qt. This
// header is the application and its GUI thread, in terms that know nothing
// of the language: the rest of wexelgui/ hands it plain functions.
//
// Threads: the thread that calls startApp() is the GUI thread; other
// threads reach it through gui_thread.h. Code on the GUI thread that must
// hand work to a queue which may be full uses postFromGui, which never
// waits.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace wexel::lumo {

// The variable through which Qt takes a UI scale factor at start; it must
// be set before startApp().
inline constexpr const char* kScaleEnvVar = "QT_SCALE_FACTOR";

// The application's identifier (reverse-domain); it also names the folder
// of the preferences store. Set once, before the store or the app is used.
void setAppId(std::string id);
std::string appId();

// Why Qt could not open a display, in one line, or "" when it can: neither
// QT_QPA_PLATFORM nor a display (DISPLAY, WAYLAND_DISPLAY) is set. Qt
// itself would abort the process in that case.
std::string noDisplayReason();

// Qt reaches for the session bus as soon as the first widget is made (the
// accessibility bridge asks it for the accessibility bus), and waits for the
// answer on the GUI thread. When no bus can be found, libdbus "autolaunches"
// one: it forks from Qt's bus thread and runs code in the child before its
// exec. In a process whose other threads are running, that child can inherit
// a lock another thread held at the fork and wait on it for good (the
// allocator's, under the sanitizers); the parent then never hears back and
// the window never appears. A bus started that way would serve nobody else
// anyway.
//
// The session bus address that makes a missing bus simply absent ("disabled:",
// which libdbus refuses at once), or none when an address is set or the
// per-user bus socket ($XDG_RUNTIME_DIR/bus) exists. The arguments are the
// variables' values, null when unset.
std::optional<std::string> sessionBusFallback(const char* busAddress, const char* runtimeDir);
inline constexpr const char* kSessionBusVar = "DBUS_SESSION_BUS_ADDRESS";
// Puts that fallback into the environment. Call it before any other thread
// starts (it may set a variable); later calls change nothing.
void keepSessionBusFromAutolaunch();

// Starts the toolkit's font set-up on a thread of its own, to overlap the
// rest of the program's start-up; startApp() waits for it. Optional; call
// it first thing, from the thread that will call startApp().
void prewarmFonts();

// Makes the Qt application on the calling thread, which becomes the GUI
// thread. Once per process; later calls do nothing. Work posted before it
// runs once the loop does.
void startApp();

// Runs the event loop until quitApp(); returns its exit code. The started
// callbacks run at its first turn. Afterwards callOnGuiThread fails and
// queued work is dropped.
int runLoop();
// Any thread: ends the loop (queued behind earlier posted work).
void quitApp();
// Runs once, on the GUI thread, when the loop first turns.
void onStarted(std::function<void()> fn);

// GUI thread: delivers through `attempt`, which answers false when its
// queue is full. Attempts that fail wait in an ordered overflow queue that
// a timer retries from the front; nothing is dropped and order is kept.
// Called elsewhere, the attempt is first moved to the GUI thread.
void postFromGui(std::function<bool()> attempt);
// Attempts still waiting (GUI thread).
size_t overflowLength();

// For tests and tools driving the toolkit without runLoop(): turns the
// loop until cond() holds (true) or timeoutMs passes (false). GUI thread.
bool processEventsUntil(const std::function<bool()>& cond, int timeoutMs);

// The width in pixels of the primary monitor's current video mode, read
// through GLFW (opened on this first use); none when GLFW or its monitor is
// missing (no display). GUI thread.
std::optional<int> primaryMonitorPixelWidth();

}  // namespace wexel::lumo
