// Colour tags, wrapping and the terminal input decoder.
#include <gtest/gtest.h>

#include "wexeltui/tk/input_parser.h"
#include "wexeltui/tk/text.h"

namespace wexel::tui::tk {
namespace {

// A tag styles the text after it, and [-] goes back to the base foreground: "[red]BUSY[-] x" gives
// a red "BUSY" and a white " x". Brackets without a known colour, such as [nosuch] or [], stay in
// the text, and [[ gives one bracket.
TEST(TkTags, SegmentsAndStyles) {
  const Style base{colors::White, colors::Black};
  struct Case {
    const char* in;
    std::vector<std::pair<std::string, Color>> want;  // text, foreground
  };
  const Case cases[] = {
      {"[red]BUSY[-] x", {{"BUSY", colors::Red}, {" x", colors::White}}},
      {"plain", {{"plain", colors::White}}},
      {"[#00ff00]g[-]", {{"g", Color::rgb(0x00FF00)}}},
      {"[nosuch]x", {{"[nosuch]x", colors::White}}},
      {"a[[b]", {{"a[b]", colors::White}}},
      {"[yellow]No file selected[-]", {{"No file selected", colors::Yellow}}},
      {"[]x", {{"[]x", colors::White}}},
  };
  for (const auto& c : cases) {
    auto segs = parseTags(c.in, base);
    // Asserted, since the loop indexes the wanted list by segment and would run past its end on
    // extra segments.
    ASSERT_EQ(segs.size(), c.want.size()) << c.in;
    for (size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].text, c.want[i].first) << c.in;
      EXPECT_EQ(segs[i].style.fg, c.want[i].second) << c.in;
    }
  }
  // The fields of a tag are foreground, background and attributes, and a dash puts a field back to
  // the base. Whole styles are compared here; the table checks the foreground only.
  auto bg = parseTags("[white:blue:b]M[-:-:-]n", base);
  ASSERT_EQ(bg.size(), 2u);
  EXPECT_EQ(bg[0].style, (Style{colors::White, colors::Blue, AttrBold}));
  EXPECT_EQ(bg[1].style, base);
  EXPECT_EQ(stripTags("[red]BUSY[-]  ^B break"), "BUSY  ^B break");
}

TEST(TkWrap, CharacterAndWordWrap) {
  StyledLine line{{"the quick brown fox", Style{}}};
  auto texts = [](const std::vector<StyledLine>& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) {
      std::string s;
      for (auto& seg : r) s += seg.text;
      out.push_back(s);
    }
    return out;
  };
  // Width 8 cuts the 19 characters after 8 and 16. With word wrap, "the quick" would need 9
  // columns, so the row ends after "the "; the space stays on its row, so no character is lost.
  EXPECT_EQ(texts(wrapLine(line, 8, false)), (std::vector<std::string>{"the quic", "k brown ", "fox"}));
  EXPECT_EQ(texts(wrapLine(line, 8, true)), (std::vector<std::string>{"the ", "quick ", "brown ", "fox"}));
  EXPECT_EQ(stringWidth("界a"), 3);
}

TEST(TkInput, DecodesTerminalBytes) {
  struct Case {
    std::string bytes;
    Event want;
  };
  // The modifier number in a sequence is one more than the modifier bits: 2 is Shift and 5 is
  // Ctrl, so 106;5u is code 106, 'j', with Ctrl.
  const Case cases[] = {
      {"a", KeyEvent::ch(U'a')},
      {"\xc3\xa9", KeyEvent::ch(U'é')},
      {"\r", KeyEvent::of(Key::Enter)},
      {"\n", KeyEvent::ctrl('j')},
      {"\t", KeyEvent::of(Key::Tab)},
      {"\x1b[Z", KeyEvent::of(Key::Backtab, ModShift)},
      {"\x1b[A", KeyEvent::of(Key::Up)},
      {"\x1bOB", KeyEvent::of(Key::Down)},
      {"\x1b[1;2C", KeyEvent::of(Key::Right, ModShift)},
      {"\x1b[3~", KeyEvent::of(Key::Delete)},
      {"\x1b[15~", KeyEvent::of(Key::F5)},
      {"\x7f", KeyEvent::of(Key::Backspace)},
      {"\x02", KeyEvent::ctrl('b')},
      {"\x1b" "x", KeyEvent::ch(U'x', ModAlt)},
      {"\x1b[27;2;13~", KeyEvent::of(Key::Enter, ModShift)},
      {"\x1b[13;2u", KeyEvent::of(Key::Enter, ModShift)},
      {"\x1b[106;5u", KeyEvent{Key::Ctrl, U'j', ModCtrl}},
      {"\x1b[200~two\r\nlines\x1b[201~", PasteEvent{"two\r\nlines"}},
  };
  for (const auto& c : cases) {
    InputParser p;
    std::vector<Event> out;
    p.feed(c.bytes, out);
    ASSERT_EQ(out.size(), 1u) << c.bytes;
    if (auto* k = std::get_if<KeyEvent>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<KeyEvent>(out[0])) << c.bytes;
      EXPECT_EQ(std::get<KeyEvent>(out[0]), *k) << c.bytes;
    } else {
      ASSERT_TRUE(std::holds_alternative<PasteEvent>(out[0]));
      EXPECT_EQ(std::get<PasteEvent>(out[0]).text, std::get<PasteEvent>(c.want).text);
    }
  }
}

TEST(TkInput, MouseSplitSequencesAndLoneEsc) {
  InputParser p;
  std::vector<Event> out;
  p.feed("\x1b[<0;5;3", out);  // split in the middle of a report
  EXPECT_TRUE(out.empty());
  p.feed("M\x1b[<0;5;3m\x1b[<65;1;1M", out);
  ASSERT_EQ(out.size(), 3u);
  // Reports count columns and rows from one, events from zero: 5;3 becomes x 4, y 2. The final
  // letter tells press (M) from release (m).
  auto m = std::get<MouseEvent>(out[0]);
  EXPECT_EQ(m.x, 4);
  EXPECT_EQ(m.y, 2);
  EXPECT_EQ(m.action, MouseAction::Press);
  EXPECT_EQ(std::get<MouseEvent>(out[1]).action, MouseAction::Release);
  EXPECT_EQ(std::get<MouseEvent>(out[2]).action, MouseAction::WheelDown);
  out.clear();
  // A lone ESC may start a longer sequence, so feed holds it back until flushPending hands it out
  // as the Esc key.
  p.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  p.flushPending(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<KeyEvent>(out[0]), KeyEvent::of(Key::Esc));
}

}  // namespace
}  // namespace wexel::tui::tk
