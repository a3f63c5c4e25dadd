// An in-memory backend for tests: a cell grid, a queue of injected events,
// and a count of the cells written.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "wexeltui/tk/backend.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

class MemoryBackend : public Backend {
 public:
  MemoryBackend(int width, int height);

  bool init() override;
  void fini() override;
  int width() const override;
  int height() const override;
  void enableInput(MouseEnable e) override { input_ = e; }
  void setCell(int x, int y, const Cell& cell) override;
  void showCursor(int x, int y) override { cursorX_ = x, cursorY_ = y; }
  void present() override { ++presents_; }
  std::optional<Event> pollEvent(std::chrono::milliseconds timeout) override;
  void wake() override;

  // Test side (any thread): changes the size and queues the resize event.
  void resize(int width, int height);

  const Cell& cell(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  // The text of row y (continuation cells skipped, trailing blanks kept).
  std::string row(int y) const;
  // All rows joined by line feeds, trailing blanks of each row removed.
  std::string text() const;
  // Column of the first occurrence of needle in row y, or -1.
  int find(int y, std::string_view needle) const;
  long cellsWritten() const { return cellsWritten_; }
  void resetCount() { cellsWritten_ = 0; }
  int cursorX() const { return cursorX_; }
  int cursorY() const { return cursorY_; }
  bool initialised() const { return initialised_; }
  MouseEnable inputEnabled() const { return input_; }

 private:
  int width_, height_;
  std::vector<Cell> cells_;
  long cellsWritten_ = 0;
  long presents_ = 0;
  int cursorX_ = -1, cursorY_ = -1;
  bool initialised_ = false;
  MouseEnable input_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  bool woken_ = false;
};

}  // namespace wexel::tui::tk
