// The terminal backend over ncursesw: UTF-8 output, 256 colours (24-bit
// colours mapped to the nearest palette entry), SGR mouse reports,
// bracketed paste and resize. ncurses draws; the input bytes are read and
// decoded by InputParser, so mouse and paste work alike on every terminal.
//
// The terminal is restored by fini(), and also when the process dies of a
// fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, and SIGTERM,
// SIGHUP, SIGQUIT when nothing else handles them): the handler puts the
// saved terminal modes back, leaves the alternate screen, turns mouse and
// paste reporting off, then lets the signal take its course.
#pragma once

#include <memory>

#include "wexeltui/tk/backend.h"

namespace wexel::tui::tk {

class NcursesBackend : public Backend {
 public:
  // Uses the controlling terminal (/dev/tty), so standard input and output
  // may be redirected.
  NcursesBackend();
  ~NcursesBackend() override;

  bool init() override;
  void fini() override;
  int width() const override;
  int height() const override;
  void enableInput(MouseEnable e) override;
  void setCell(int x, int y, const Cell& cell) override;
  void showCursor(int x, int y) override;
  void present() override;
  std::optional<Event> pollEvent(std::chrono::milliseconds timeout) override;
  void wake() override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Gives the terminal back from any thread (or a signal handler) when the
// process is about to end without unwinding; does nothing when no backend
// holds the terminal. Only tcsetattr and write are used.
void restoreTerminalNow();

}  // namespace wexel::tui::tk
