// The application: owns the screen loop, the focus, the key-filter chain,
// the queue of updates from other threads, and click synthesis.
//
// Threads: everything except queueUpdate*, stop() and stopped() runs on
// the screen thread (the one inside run(), or the test driving dispatch()
// and draw()). Callbacks run on the screen thread; exceptions thrown by
// them propagate out of run() on that thread only, after the terminal has
// been restored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wexeltui/tk/backend.h"
#include "wexeltui/tk/canvas.h"
#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

class Application {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Application(Backend& backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The root widget; fullscreen makes it fill the screen at every draw.
  void setRoot(Widget::Ptr root, bool fullscreen = true);
  Widget* root() const { return root_.get(); }

  // Gives the focus to w (or to its focusTarget); nullptr clears it.
  void setFocus(Widget* w);
  Widget* focused() const;

  // The first key filter, before the focus chain's filters.
  void setInputCapture(Widget::KeyFilter f) { capture_ = std::move(f); }
  // Sees every mouse event first (after click synthesis); true swallows.
  void setMouseCapture(std::function<bool(const MouseEvent&)> f) { mouseCapture_ = std::move(f); }
  void enableMouse(bool on) { input_.mouse = on; inputChanged_ = true; }
  void enablePaste(bool on) { input_.paste = on; inputChanged_ = true; }
  // Two clicks within this interval at the same cell make a double click.
  void setDoubleClickInterval(std::chrono::milliseconds d) { doubleClick_ = d; }
  void setClock(Clock c) { clock_ = std::move(c); }

  // Runs the loop on the calling thread until stop(); the terminal is
  // given back when it ends, also by an exception. False when the backend
  // could not take the terminal.
  bool run();
  // Ends run() (any thread). Updates still queued never run; callers
  // waiting in queueUpdateAndWait are released.
  void stop();
  bool stopped() const;

  // Runs fn on the screen thread (any thread may call).
  void queueUpdate(std::function<void()> fn);
  // Queues fn (with a redraw) and waits until it has run; false when the
  // application stopped before it ran (it then never runs). Must not be
  // called on the screen thread.
  bool queueUpdateAndWait(std::function<void()> fn);

  // ---- one step at a time (tests, and run() itself)
  // Handles one event as run() would.
  void dispatch(const Event& ev);
  // Runs the queued updates; returns how many ran.
  int runPendingUpdates();
  // Draws the tree and writes the changed cells to the backend.
  void draw();
  // Forgets what the screen shows, so the next draw writes every cell.
  void sync() { frontValid_ = false; }
  // Asks for a redraw at the next step of run().
  void requestDraw() { dirty_ = true; }

  // ---- used by widgets while drawing
  void addOverlay(Widget* w) { overlays_.push_back(w); }
  void setCursor(int x, int y) { cursorX_ = x, cursorY_ = y; }
  // A widget that takes every mouse event until released (an open list).
  void grabMouse(Widget* w);
  void releaseMouse(Widget* w);

 private:
  struct Update {
    std::function<void()> fn;
    bool draw = false;
    std::shared_ptr<struct Completion> done;
  };
  void handleKey(const KeyEvent& ev);
  void handleMouse(const MouseEvent& ev);
  void handlePaste(const std::string& text);
  void releaseWaiters();

  Backend& backend_;
  Widget::Ptr root_;
  bool fullscreen_ = true;
  std::weak_ptr<Widget> focus_;
  std::weak_ptr<Widget> mouseGrab_;
  Widget::KeyFilter capture_;
  std::function<bool(const MouseEvent&)> mouseCapture_;
  MouseEnable input_;
  bool inputChanged_ = true;
  Clock clock_;
  std::chrono::milliseconds doubleClick_{500};

  Canvas back_;
  std::vector<Cell> front_;
  bool frontValid_ = false;
  int frontW_ = -1, frontH_ = -1;
  bool dirty_ = true;
  std::vector<Widget*> overlays_;
  int cursorX_ = -1, cursorY_ = -1;

  // click synthesis
  bool pressed_ = false;
  MouseButton pressButton_ = MouseButton::None;
  int pressX_ = 0, pressY_ = 0;
  bool haveLastClick_ = false;
  int lastClickX_ = 0, lastClickY_ = 0;
  std::chrono::steady_clock::time_point lastClickAt_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Update> updates_;
  bool stopped_ = false;
};

}  // namespace wexel::tui::tk
