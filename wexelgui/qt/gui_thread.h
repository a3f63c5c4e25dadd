// The GUI thread of our desktop toolkit and how other threads hand it work,
// in terms that know nothing of the language. Below every other file of
// lumo: the application (app.h), the modal dialogs and the widgets all post
// through it.
//
// The thread that starts the application (lumo::startApp) is the GUI
// thread; Qt objects are made and touched only there. Other threads reach
// it through postToGuiThread (queued, in posting order) and callOnGuiThread
// (queued and waited for).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace wexel::lumo {

// True on the GUI thread; false on every thread before the application is
// made.
bool onGuiThread();

// Runs fn on the GUI thread: at once when called there, else queued behind
// earlier posted work. Never waits. Work posted before the application is
// made runs once its loop does; work posted after the loop ended is dropped.
void postToGuiThread(std::function<void()> fn);

// Runs fn on the GUI thread and waits until it has run (at once on the GUI
// thread). An error text instead of a wait when no loop runs, or when the
// loop ends before fn ran: "lumo: GUI loop not running".
std::optional<std::string> callOnGuiThread(std::function<void()> fn);

// The queue's life, which the application (app.cpp) ties to its own.
// Opening, on the thread that has just made the Qt application, makes that
// thread the GUI thread and has the loop run what was posted before.
// Closing, on the GUI thread once its loop has ended, drops posted work
// from then on and answers every caller still waiting in callOnGuiThread
// with the error.
void openGuiThreadQueue();
void closeGuiThreadQueue();

}  // namespace wexel::lumo
