/*
 * Turns the raw byte stream of a terminal into key, mouse and paste events. Bytes collect in buf_,
 * and parseOne() decodes one unit from its front and returns how many bytes it used, with 0
 * meaning that the unit is still incomplete. feed() stops there and waits for more bytes, so a
 * sequence may arrive split over several calls; flushPending() instead forces a decision on what
 * is left. Paste mode outlasts a call through inPaste_ and paste_, and while it is on, bytes are
 * text and not keys.
 */
#include "wexeltui/tk/input_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {

namespace {
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The parameter is 1 plus a bit set, so 2 is Shift, 5 is Ctrl (5 - 1 = 4) and 6 is Shift+Ctrl. A
// missing parameter, read as 0, means no modifiers, and higher bits are ignored.
uint8_t xtermMods(int m) {
  if (m < 2) return ModNone;
  m -= 1;
  uint8_t r = ModNone;
  if (m & 1) r |= ModShift;
  if (m & 2) r |= ModAlt;
  if (m & 4) r |= ModCtrl;
  return r;
}

Key tildeKey(int n) {
  switch (n) {
    case 1: case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4: case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    case 11: return Key::F1; case 12: return Key::F2; case 13: return Key::F3; case 14: return Key::F4;
    case 15: return Key::F5; case 17: return Key::F6; case 18: return Key::F7; case 19: return Key::F8;
    case 20: return Key::F9; case 21: return Key::F10; case 23: return Key::F11; case 24: return Key::F12;
    default: return Key::None;
  }
}

// Serves both the CSI form (ESC [ A) and the ESC O form (ESC O P).
Key letterKey(char c) {
  switch (c) {
    case 'A': return Key::Up; case 'B': return Key::Down; case 'C': return Key::Right; case 'D': return Key::Left;
    case 'H': return Key::Home; case 'F': return Key::End;
    case 'P': return Key::F1; case 'Q': return Key::F2; case 'R': return Key::F3; case 'S': return Key::F4;
    case 'Z': return Key::Backtab;
    default: return Key::None;
  }
}
}  // namespace

void InputParser::feed(std::string_view bytes, std::vector<Event>& out) {
  buf_.append(bytes);
  for (;;) {
    if (buf_.empty()) return;
    size_t used = parseOne(out, false);
    if (used == 0) return;
    buf_.erase(0, used);
  }
}

void InputParser::flushPending(std::vector<Event>& out) {
  while (!buf_.empty()) {
    size_t used = parseOne(out, true);
    // Guarantees progress: the loop ends even if nothing could be decoded.
    if (used == 0) used = buf_.size();
    buf_.erase(0, used);
  }
}

size_t InputParser::parseOne(std::vector<Event>& out, bool final) {
  if (inPaste_) {
    size_t end = buf_.find(kPasteEnd);
    if (end == std::string::npos) {
      // Keep a tail that could be the start of the end marker.
      size_t keep = std::min(buf_.size(), kPasteEnd.size() - 1);
      if (final) keep = 0;
      // The end marker has 6 bytes, so up to 5 stay behind: of 12 bytes without a marker, 7 go to
      // paste_ now. With 5 or fewer nothing is used and the result is 0, unless final is set.
      paste_.append(buf_, 0, buf_.size() - keep);
      if (final) {
        out.push_back(PasteEvent{std::move(paste_)});
        paste_.clear();
        inPaste_ = false;
      }
      return buf_.size() - keep == 0 ? (final ? buf_.size() : 0) : buf_.size() - keep;
    }
    paste_.append(buf_, 0, end);
    out.push_back(PasteEvent{std::move(paste_)});
    paste_.clear();
    inPaste_ = false;
    return end + kPasteEnd.size();
  }
  const unsigned char c = static_cast<unsigned char>(buf_[0]);
  if (c == 0x1b) {
    if (buf_.size() == 1) {
      // A lone ESC is either the Esc key or the start of a sequence; only more bytes or a flush
      // can tell.
      if (!final) return 0;
      out.push_back(KeyEvent::of(Key::Esc));
      return 1;
    }
    const char c1 = buf_[1];
    if (c1 == '[') {
      if (buf_.compare(0, kPasteStart.size(), kPasteStart) == 0) {
        inPaste_ = true;
        return kPasteStart.size();
      }
      // CSI: parameters 0x30-0x3F, then a final byte 0x40-0x7E.
      size_t i = 2;
      while (i < buf_.size() && buf_[i] >= 0x30 && buf_[i] <= 0x3F) ++i;
      if (i >= buf_.size()) {
        if (!final) return 0;
        // Only the ESC is used up here, so the bytes after it are decoded next as ordinary keys.
        out.push_back(KeyEvent::of(Key::Esc));
        return 1;
      }
      const char fin = buf_[i];
      std::string params = buf_.substr(2, i - 2);
      const size_t used = i + 1;
      // SGR mouse report: ESC [ < 0;10;5 M is a left press at x 9, y 4, since the terminal counts
      // from 1. A final m means release. A report that does not parse is used up without an event.
      if (!params.empty() && params[0] == '<' && (fin == 'M' || fin == 'm')) {
        int b = 0, x = 0, y = 0;
        if (std::sscanf(params.c_str() + 1, "%d;%d;%d", &b, &x, &y) == 3) {
          MouseEvent m;
          m.x = x - 1;
          m.y = y - 1;
          if (b & 4) m.mods |= ModShift;
          if (b & 8) m.mods |= ModAlt;
          if (b & 16) m.mods |= ModCtrl;
          // With the modifier bits removed, 64 marks the wheel and 32 motion: 65 is wheel down,
          // and 35 is a move with no button held (35 & 3 = 3).
          const int base = b & ~(4 | 8 | 16);
          if (base & 64) {
            m.action = (base & 1) ? MouseAction::WheelDown : MouseAction::WheelUp;
            m.button = (base & 1) ? MouseButton::WheelDown : MouseButton::WheelUp;
          } else {
            const int btn = base & 3;
            m.button = btn == 0 ? MouseButton::Left : btn == 1 ? MouseButton::Middle : btn == 2 ? MouseButton::Right : MouseButton::None;
            if (base & 32) m.action = MouseAction::Move;
            else m.action = fin == 'M' ? MouseAction::Press : MouseAction::Release;
          }
          out.push_back(m);
        }
        return used;
      }
      int n1 = 0, n2 = 0, n3 = 0;
      const char* p = params.c_str();
      // Parameters that are absent stay 0. ESC [ 1;5C gives n1 = 1 and n2 = 5, which is
      // Ctrl+Right.
      n1 = std::atoi(p);
      if (const char* semi = std::strchr(p, ';')) {
        n2 = std::atoi(semi + 1);
        if (const char* semi2 = std::strchr(semi + 1, ';')) n3 = std::atoi(semi2 + 1);
      }
      uint8_t mods = xtermMods(n2);
      // Keys with modifiers that plain bytes cannot tell apart (Shift+Enter):
      // xterm's "modifyOtherKeys" (CSI 27;mods;code~) and CSI code;mods u.
      const bool otherKey = (fin == '~' && n1 == 27 && n3 > 0) || fin == 'u';
      // ESC [ 27;2;13~ and ESC [ 13;2u both give Shift+Enter. Control codes not listed below are
      // used up without an event.
      if (otherKey) {
        const int code = fin == 'u' ? n1 : n3;
        if (code == 13) out.push_back(KeyEvent::of(Key::Enter, mods));
        else if (code == 9) out.push_back(mods & ModShift ? KeyEvent::of(Key::Backtab, ModShift) : KeyEvent::of(Key::Tab, mods));
        else if (code == 27) out.push_back(KeyEvent::of(Key::Esc, mods));
        else if (code == 127 || code == 8) out.push_back(KeyEvent::of(Key::Backspace, mods));
        else if ((mods & ModCtrl) && code >= 'a' && code <= 'z') out.push_back(KeyEvent{Key::Ctrl, static_cast<char32_t>(code), mods});
        else if (code >= 0x20) out.push_back(KeyEvent::ch(static_cast<char32_t>(code), mods));
        return used;
      }
      Key k = fin == '~' ? tildeKey(n1) : letterKey(fin);
      // ESC [ Z carries no modifier parameter, so Shift is set here to match the Backtab made from
      // code 9 above.
      if (k == Key::Backtab) mods = ModShift;
      if (k != Key::None) out.push_back(KeyEvent::of(k, mods));
      return used;
    }
    if (c1 == 'O') {
      if (buf_.size() < 3) {
        if (!final) return 0;
        out.push_back(KeyEvent::of(Key::Esc));
        return 1;
      }
      Key k = letterKey(buf_[2]);
      if (k != Key::None) out.push_back(KeyEvent::of(k));
      return 3;
    }
    // Alt + key.
    std::vector<Event> inner;
    // Decodes the rest as if the ESC were not there, then puts the buffer back, because the caller
    // erases the bytes from its front. ESC x gives x with Alt and uses 2 bytes; if the rest is
    // incomplete, the ESC waits with it.
    std::string saved = std::move(buf_);
    buf_ = saved.substr(1);
    size_t used = parseOne(inner, final);
    buf_ = std::move(saved);
    if (used == 0) return 0;
    for (auto& e : inner)
      if (auto* k = std::get_if<KeyEvent>(&e)) k->mods |= ModAlt, out.push_back(*k);
    return used + 1;
  }
  if (c == '\r' || c == '\n') {
    // Enter arrives as CR in raw mode; a bare LF is Ctrl+J.
    out.push_back(c == '\r' ? KeyEvent::of(Key::Enter) : KeyEvent::ctrl('j'));
    return 1;
  }
  if (c == '\t') { out.push_back(KeyEvent::of(Key::Tab)); return 1; }
  if (c == 0x7f || c == 0x08) { out.push_back(KeyEvent::of(Key::Backspace)); return 1; }
  if (c == 0) { out.push_back(KeyEvent{Key::Ctrl, U' ', ModCtrl}); return 1; }
  // Byte 1 maps to 'a' and 0x17 to 'w' (Ctrl+W).
  if (c < 0x20) { out.push_back(KeyEvent::ctrl(static_cast<char>('a' + c - 1))); return 1; }
  // UTF-8 text.
  int need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // The lead byte tells the length, so a character split between two reads waits for its remaining
  // bytes; a stray continuation byte counts as 1 and does not wait.
  if (buf_.size() < static_cast<size_t>(need) && !final) return 0;
  size_t len;
  char32_t r = decodeRune(buf_, 0, len);
  out.push_back(KeyEvent::ch(r));
  return len;
}

}  // namespace wexel::tui::tk
