/*
 * Keeps a row-by-row grid of cells and writes text into it, measured in screen cells rather than
 * bytes. The clip always lies within the grid, and the drawing calls rely on it as their only
 * bounds check. A wide rune fills two cells, the second holding rune 0, which Application::draw()
 * does not send to the backend.
 */
#include "wexeltui/tk/canvas.h"

#include <algorithm>

namespace wexel::tui::tk {

// {0,0,10,5} and {8,3,10,10} give {8,3,2,2}; rectangles that merely touch give zero size.
Rect Rect::intersect(const Rect& o) const {
  const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const int x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

void Canvas::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  cells_.assign(static_cast<size_t>(width_) * height_, Cell{});
  clip_ = {0, 0, width_, height_};
}

void Canvas::clear(Style style) { std::fill(cells_.begin(), cells_.end(), Cell{U' ', style}); }

// Replaces the previous clip instead of narrowing it.
void Canvas::setClip(const Rect& r) { clip_ = r.intersect({0, 0, width_, height_}); }

int Canvas::put(int x, int y, char32_t rune, Style style) {
  const int w = runeWidth(rune);
  if (w == 0) return 0;
  if (!clip_.contains(x, y)) return 0;
  // Half a wide rune cannot be shown, so a space takes the one cell left inside the clip.
  if (w == 2 && !clip_.contains(x + 1, y)) {
    cells_[static_cast<size_t>(y) * width_ + x] = Cell{U' ', style};
    return 1;
  }
  cells_[static_cast<size_t>(y) * width_ + x] = Cell{rune, style};
  if (w == 2) cells_[static_cast<size_t>(y) * width_ + x + 1] = Cell{0, style};
  return w;
}

void Canvas::fill(const Rect& r, char32_t rune, Style style) {
  const Rect c = r.intersect(clip_);
  for (int y = c.y; y < c.y + c.height; ++y)
    for (int x = c.x; x < c.x + c.width; ++x) cells_[static_cast<size_t>(y) * width_ + x] = Cell{rune, style};
}

int Canvas::print(int x, int y, std::string_view text, Style style, int maxWidth) {
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = decodeRune(text, i, len);
    i += len;
    const int w = runeWidth(r);
    if (w == 0) continue;
    // A wide rune is not split: with maxWidth 3, two of them print one and return 2.
    if (used + w > maxWidth) break;
    // Clipped runes still advance the position, so the result counts cells laid out, not cells
    // visible.
    put(x + used, y, r, style);
    used += w;
  }
  return used;
}

int Canvas::printLine(int x, int y, const StyledLine& line, int maxWidth, int skipCells) {
  int used = 0, skipped = 0;
  for (const auto& seg : line) {
    for (size_t i = 0; i < seg.text.size();) {
      size_t len;
      char32_t r = decodeRune(seg.text, i, len);
      i += len;
      const int w = runeWidth(r);
      if (w == 0) continue;
      // Both counters run on across segments, so the skip may end inside a later one.
      if (skipped < skipCells) {
        skipped += w;
        continue;
      }
      if (used + w > maxWidth) return used;
      put(x + used, y, r, seg.style);
      used += w;
    }
  }
  return used;
}

}  // namespace wexel::tui::tk
