// Turns the bytes a terminal sends into key, mouse and paste events:
// UTF-8 text, control keys, CSI and SS3 cursor/function keys with xterm
// modifiers, keys reported with modifiers as CSI 27;m;code~ or CSI code;m u
// (Shift+Enter), SGR mouse reports (ESC [ < b ; x ; y M/m) and bracketed paste
// (ESC [ 200 ~ ... ESC [ 201 ~).
#pragma once

#include <string>
#include <vector>

#include "wexeltui/tk/event.h"

namespace wexel::tui::tk {

class InputParser {
 public:
  // Adds bytes; complete events are appended to out. An incomplete escape
  // sequence or UTF-8 rune stays buffered for the next call.
  void feed(std::string_view bytes, std::vector<Event>& out);
  // Called when no more bytes came for a while: a lone buffered Esc (or an
  // unfinished sequence) is reported as the Esc key.
  void flushPending(std::vector<Event>& out);
  bool hasPending() const { return !buf_.empty(); }

 private:
  // Parses one event at the start of buf_; returns bytes used, 0 when more
  // bytes are needed.
  size_t parseOne(std::vector<Event>& out, bool final);
  std::string buf_;
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace wexel::tui::tk
