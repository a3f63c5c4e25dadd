// A grid of cells that widgets draw into, with a clip rectangle.
#pragma once

#include <string_view>
#include <vector>

#include "wexeltui/tk/style.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  Rect intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Canvas {
 public:
  void resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  void clear(Style style = {});

  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Drawing is clipped to clip() (itself within the canvas).
  void setClip(const Rect& r);
  Rect clip() const { return clip_; }

  // Sets one rune; a wide rune also takes the next cell. Returns the width
  // used (0 when clipped away).
  int put(int x, int y, char32_t rune, Style style);
  void fill(const Rect& r, char32_t rune, Style style);
  // Prints plain text from (x, y), at most maxWidth cells; returns the
  // cells used.
  int print(int x, int y, std::string_view text, Style style, int maxWidth);
  // Prints a styled line likewise.
  int printLine(int x, int y, const StyledLine& line, int maxWidth, int skipCells = 0);

 private:
  int width_ = 0, height_ = 0;
  Rect clip_;
  std::vector<Cell> cells_;
};

}  // namespace wexel::tui::tk
