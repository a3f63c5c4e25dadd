/*
 * Stands in for a terminal with a row-major cell grid. pollEvent sleeps on a condition variable
 * until resize queues an event, wake sets its flag or the time runs out, while row, text and find
 * read the grid back as UTF-8.
 */
#include "wexeltui/tk/memory_backend.h"

namespace wexel::tui::tk {

MemoryBackend::MemoryBackend(int width, int height)
    : width_(width), height_(height), cells_(static_cast<size_t>(width) * height) {}

bool MemoryBackend::init() {
  initialised_ = true;
  return true;
}
void MemoryBackend::fini() { initialised_ = false; }

int MemoryBackend::width() const {
  std::lock_guard lock(mu_);
  return width_;
}
int MemoryBackend::height() const {
  std::lock_guard lock(mu_);
  return height_;
}

void MemoryBackend::setCell(int x, int y, const Cell& cell) {
  // Cells outside the grid are dropped and not counted.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[static_cast<size_t>(y) * width_ + x] = cell;
  ++cellsWritten_;
}

std::optional<Event> MemoryBackend::pollEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The flag keeps a wake that arrives before the wait starts; it ends one poll and is then
  // cleared, even if an event is returned.
  cv_.wait_for(lock, timeout, [&] { return !events_.empty() || woken_; });
  woken_ = false;
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void MemoryBackend::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void MemoryBackend::resize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    width_ = width;
    height_ = height;
    // Old content is discarded. The event is queued under the same lock, so a poller receives it
    // after the size has changed.
    cells_.assign(static_cast<size_t>(width) * height, Cell{});
    events_.emplace_back(ResizeEvent{width, height});
  }
  cv_.notify_all();
}

std::string MemoryBackend::row(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) {
    char32_t r = cell(x, y).rune;
    if (r != 0) encodeRune(out, r);
  }
  return out;
}

std::string MemoryBackend::text() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    std::string r = row(y);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    out += r;
    if (y + 1 < height_) out += '\n';
  }
  return out;
}

int MemoryBackend::find(int y, std::string_view needle) const {
  // Columns, not bytes: walk cells and compare the text from each column.
  for (int x = 0; x < width_; ++x) {
    std::string s;
    for (int k = x; k < width_ && s.size() < needle.size(); ++k)
      if (cell(k, y).rune != 0) encodeRune(s, cell(k, y).rune);
    // Compares only the needle's length, since s may end in a multi-byte rune that overshoots it.
    // "x" after "é" is found at column 1, though it is byte 2.
    if (s.compare(0, needle.size(), needle) == 0) return x;
  }
  return -1;
}

}  // namespace wexel::tui::tk
