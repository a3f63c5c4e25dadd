// A read-only view of styled text, plain or rendered from Markdown by Qt.
// It takes the size of its text: it never scrolls by itself (a Scroll
// around it does).
#pragma once

#include <string>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

class RichText final : public Widget {
 public:
  RichText(std::string text, bool markdown);

  // Queued: the view shows text in the default style, or the Markdown
  // rendered.
  void setText(std::string text);
  void setMarkdown(std::string markdown);

 private:
  QWidget* build() override;
  void show(std::string text, bool markdown);  // GUI thread

  std::string text_;  // GUI thread once made
  bool markdown_;
};

}  // namespace wexel::lumo
