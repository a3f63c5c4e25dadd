// A read-only view of text with optional colour tags ("[red]BUSY[-]"),
// wrapping, alignment and scrolling. The laid-out lines are cached per
// width, so a long text scrolls by drawing only its visible rows.
#pragma once

#include <string>
#include <vector>

#include "wexeltui/tk/text.h"
#include "wexeltui/tk/widget.h"

namespace wexel::tui::tk {

class TextView : public Widget {
 public:
  void setText(std::string text);
  const std::string& text() const { return text_; }
  // Interprets colour tags (off by default).
  void setDynamicColors(bool on) { tags_ = on; invalidate(); }
  void setWrap(bool on) { wrap_ = on; invalidate(); }
  void setWordWrap(bool on) { wordWrap_ = on; invalidate(); }
  void setTextAlign(Align a) { align_ = a; }
  void setTextStyle(Style s) { textStyle_ = s; invalidate(); }
  // Scrolling: first visible row and column.
  void scrollTo(int row, int column) { row_ = std::max(0, row), col_ = std::max(0, column); follow_ = false; }
  void scrollToEnd() { follow_ = true; }
  int scrollRow() const { return row_; }
  // Rows of the text laid out at the current width.
  int lineCount();

  bool handleKey(const KeyEvent& ev) override;
  bool handleMouse(const MouseEvent& ev) override;

 protected:
  void drawContent(Canvas& c) override;

 private:
  void invalidate() { laidWidth_ = -1; }
  void layout(int width);
  std::string text_;
  bool tags_ = false, wrap_ = true, wordWrap_ = false, follow_ = false;
  Align align_ = Align::Left;
  std::optional<Style> textStyle_;
  int row_ = 0, col_ = 0;
  int laidWidth_ = -1;
  std::vector<StyledLine> lines_;
};

}  // namespace wexel::tui::tk
