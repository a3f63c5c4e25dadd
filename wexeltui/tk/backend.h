// The screen a toolkit application draws on and reads events from.
#pragma once

#include <chrono>
#include <optional>

#include "wexeltui/tk/event.h"
#include "wexeltui/tk/style.h"

namespace wexel::tui::tk {

struct MouseEnable {
  bool mouse = false;
  bool paste = false;
};

// A backend is used by one thread (the screen thread), except wake(),
// which any thread may call.
class Backend {
 public:
  virtual ~Backend() = default;
  // Takes over the terminal; false when it cannot. fini() gives it back;
  // it is safe to call twice.
  virtual bool init() = 0;
  virtual void fini() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Turns mouse reporting and bracketed paste on or off.
  virtual void enableInput(MouseEnable e) = 0;
  // Writes one cell; shown at the next present().
  virtual void setCell(int x, int y, const Cell& cell) = 0;
  // Places the cursor, or hides it when x or y is negative.
  virtual void showCursor(int x, int y) = 0;
  virtual void present() = 0;
  // Waits up to timeout for the next event; nothing on timeout or wake().
  virtual std::optional<Event> pollEvent(std::chrono::milliseconds timeout) = 0;
  // Makes a waiting pollEvent return early.
  virtual void wake() = 0;
};

}  // namespace wexel::tui::tk
