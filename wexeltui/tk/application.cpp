/*
 * Runs a one-threaded screen loop: each turn applies queued updates, redraws if something changed,
 * then waits for one event and routes it to the widgets. Other threads meet the loop only through
 * updates_, stopped_ and each waiter's Completion, all guarded by mu_, and call wake() so that a
 * waiting poll ends early. The remaining state has no lock and belongs to the screen thread. Keys
 * follow the focus, while mouse events enter at the root unless a widget holds the grab. Handling
 * an event or running an update marks the screen dirty, and draw() then sends the backend just the
 * cells that differ.
 */
#include "wexeltui/tk/application.h"

#include <algorithm>

namespace wexel::tui::tk {

// Shared by the waiting caller and its queued update, so it lives until both have let go; ran is
// read and written under mu_.
struct Completion {
  bool ran = false;
};

Application::Application(Backend& backend)
    : backend_(backend), clock_([] { return std::chrono::steady_clock::now(); }) {}

Application::~Application() {
  stop();
  // The root is shared and may outlive the application, so its back pointer must not be left
  // dangling.
  if (root_) root_->app_ = nullptr;
}

void Application::setRoot(Widget::Ptr root, bool fullscreen) {
  if (root_) root_->app_ = nullptr;
  root_ = std::move(root);
  fullscreen_ = fullscreen;
  if (root_) root_->app_ = this;
  dirty_ = true;
  if (!focused() && root_) setFocus(root_.get());
}

Widget* Application::focused() const { return focus_.lock().get(); }

// The focus is held weakly, so a destroyed widget simply reads as no focus. The limit of 64 steps
// ends the search if focus targets form a cycle.
void Application::setFocus(Widget* w) {
  // Follow the focus targets down to the widget that takes it.
  for (int guard = 0; w && guard < 64; ++guard) {
    Widget* next = w->focusTarget();
    if (!next || next == w) break;
    w = next;
  }
  Widget* old = focused();
  if (old == w) return;
  // Stored before the two notifications, so a callback that asks focused() already sees the new
  // widget.
  focus_ = w ? w->weak_from_this() : std::weak_ptr<Widget>();
  if (old) old->focusChanged(false);
  if (w) w->focusChanged(true);
  dirty_ = true;
}

void Application::grabMouse(Widget* w) { mouseGrab_ = w->weak_from_this(); }
void Application::releaseMouse(Widget* w) {
  if (mouseGrab_.lock().get() == w) mouseGrab_.reset();
}

bool Application::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

// Only the first call has an effect. The lock is given up before releaseWaiters(), which takes the
// same non-recursive mutex.
void Application::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  releaseWaiters();
  backend_.wake();
}

void Application::releaseWaiters() {
  std::deque<Update> dropped;
  {
    std::lock_guard lock(mu_);
    // Destroying a captured object may call back into the application, which would deadlock if mu_
    // were still held.
    dropped.swap(updates_);
  }
  cv_.notify_all();
  // The dropped functions are destroyed here, outside the lock.
}

void Application::queueUpdate(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    updates_.push_back({std::move(fn), false, nullptr});
  }
  backend_.wake();
}

bool Application::queueUpdateAndWait(std::function<void()> fn) {
  auto done = std::make_shared<Completion>();
  std::unique_lock lock(mu_);
  if (stopped_) return false;
  updates_.push_back({std::move(fn), true, done});
  backend_.wake();
  // All waiters share cv_, so each one checks its own Completion after a wakeup.
  cv_.wait(lock, [&] { return done->ran || stopped_; });
  return done->ran;
}

// Takes one update at a time and runs it without the lock, so an update may queue others; those
// run in this same call. An update that calls stop() ends the loop before the next one.
int Application::runPendingUpdates() {
  int n = 0;
  for (;;) {
    Update u;
    {
      std::lock_guard lock(mu_);
      if (updates_.empty() || stopped_) break;
      u = std::move(updates_.front());
      updates_.pop_front();
    }
    struct Notify {  // tells the waiter also when fn throws
      Application* app;
      std::shared_ptr<Completion> done;
      ~Notify() {
        if (!done) return;
        {
          std::lock_guard lock(app->mu_);
          done->ran = true;
        }
        app->cv_.notify_all();
      }
    } notify{this, u.done};
    if (u.fn) u.fn();
    // The waiter is released when this turn's scope ends, so it may continue before the redraw
    // reaches the screen.
    if (u.draw) dirty_ = true;
    ++n;
  }
  return n;
}

void Application::dispatch(const Event& ev) {
  dirty_ = true;
  if (auto* k = std::get_if<KeyEvent>(&ev)) handleKey(*k);
  else if (auto* m = std::get_if<MouseEvent>(&ev)) handleMouse(*m);
  else if (auto* p = std::get_if<PasteEvent>(&ev)) handlePaste(p->text);
  else if (std::get_if<ResizeEvent>(&ev)) frontValid_ = false;
}

// A filter may pass the key on, replace it, or swallow it by returning nothing. What survives goes
// to the focused widget first, then to its ancestors from the inside out until one reports it
// handled.
void Application::handleKey(const KeyEvent& in) {
  std::optional<KeyEvent> ev = in;
  if (capture_) {
    ev = capture_(*ev);
    if (!ev) return;
  }
  // The focus chain, outside in; kept alive while its filters run.
  std::vector<Widget::Ptr> chain;
  // Built after the first filter, so a focus change made there already applies to this key; a
  // change made by a chain filter does not.
  for (Widget* w = focused(); w; w = w->parent()) chain.push_back(w->shared_from_this());
  std::reverse(chain.begin(), chain.end());
  for (auto& w : chain) {
    if (w->inputCapture()) {
      ev = w->inputCapture()(*ev);
      if (!ev) return;
    }
  }
  if (chain.empty()) return;
  // A disabled widget is passed over, but its ancestors still get the key.
  if (!chain.back()->disabled() && chain.back()->handleKey(*ev)) return;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
    if ((*it)->handleChildKey(*ev)) return;
}

void Application::handleMouse(const MouseEvent& in) {
  std::vector<MouseEvent> events{in};
  if (in.action == MouseAction::Press) {
    pressed_ = true;
    pressButton_ = in.button;
    pressX_ = in.x, pressY_ = in.y;
  } else if (in.action == MouseAction::Release) {
    // A click needs press and release on the same cell. A release may arrive without naming its
    // button, so the click takes the button from the press.
    if (pressed_ && (in.button == pressButton_ || in.button == MouseButton::None) && in.x == pressX_ && in.y == pressY_) {
      MouseEvent click = in;
      click.button = pressButton_;
      const auto now = clock_();
      const bool dbl = haveLastClick_ && lastClickX_ == in.x && lastClickY_ == in.y && now - lastClickAt_ <= doubleClick_;
      click.action = dbl ? MouseAction::DoubleClick : MouseAction::Click;
      // A double click uses up the pair. With the 500 ms default, clicks at 0, 200 and 400 ms on
      // one cell give Click, DoubleClick, Click.
      haveLastClick_ = !dbl;
      lastClickX_ = in.x, lastClickY_ = in.y, lastClickAt_ = now;
      events.push_back(click);
    }
    pressed_ = false;
  }
  for (const auto& ev : events) {
    if (mouseCapture_ && mouseCapture_(ev)) continue;
    // Looked up for each event, because handling the release may end the grab before the click
    // that follows it.
    if (auto grab = mouseGrab_.lock()) {
      grab->deliverMouse(ev);
      continue;
    }
    if (root_) root_->deliverMouse(ev);
  }
}

void Application::handlePaste(const std::string& text) {
  if (Widget* w = focused(); w && !w->disabled()) w->handlePaste(text);
}

void Application::draw() {
  const int w = backend_.width(), h = backend_.height();
  if (w != frontW_ || h != frontH_) {
    back_.resize(w, h);
    front_.assign(static_cast<size_t>(w) * h, Cell{});
    frontW_ = w, frontH_ = h;
    frontValid_ = false;
  }
  back_.clear();
  overlays_.clear();
  // Hidden unless a widget places the cursor during this draw.
  cursorX_ = cursorY_ = -1;
  if (root_) {
    if (fullscreen_) root_->setRect({0, 0, w, h});
    root_->draw(back_);
  }
  // Overlays are drawn after the whole tree to lie on top, each with the full screen as its clip.
  // The index stays valid if drawing one adds another.
  for (size_t i = 0; i < overlays_.size(); ++i) {
    back_.setClip({0, 0, w, h});
    overlays_[i]->drawOverlay(back_);
  }
  back_.setClip({0, 0, w, h});
  const auto& cells = back_.cells();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (frontValid_ && cells[i] == front_[i]) continue;
      front_[i] = cells[i];
      // Rune 0 marks the second cell of a wide rune, which the backend already covers when it
      // writes the first.
      if (cells[i].rune != 0) backend_.setCell(x, y, cells[i]);
    }
  }
  frontValid_ = true;
  backend_.showCursor(cursorX_, cursorY_);
  backend_.present();
  dirty_ = false;
}

// stopped_ is never cleared, so an application can run its loop only once.
bool Application::run() {
  if (!backend_.init()) return false;
  struct Restore {  // also on an exception: release waiters, give the terminal back
    Application& app;
    ~Restore() {
      app.stop();
      app.backend_.fini();
    }
  } restore{*this};
  frontValid_ = false;
  while (!stopped()) {
    if (inputChanged_) {
      backend_.enableInput(input_);
      inputChanged_ = false;
    }
    runPendingUpdates();
    if (stopped()) break;
    if (dirty_) draw();
    // The 250 ms limit also bounds how long the loop sleeps without looking at the queue and the
    // stop flag.
    auto ev = backend_.pollEvent(std::chrono::milliseconds(dirty_ ? 0 : 250));
    if (ev && !stopped()) dispatch(*ev);
  }
  return true;
}

}  // namespace wexel::tui::tk
