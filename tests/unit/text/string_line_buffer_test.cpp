/*
 * Exercises an atomic 64-bit counter and a text buffer that keeps only its newest lines. A line
 * counts once its newline has arrived, so text after the last newline is held on top of maxLines.
 * The counter is tested alone; the buffer tests go from single appends through ticks and helper
 * functions to a writer thread and a polling reader that share one synchronised buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "internal/core/text/string_line_buffer.h"
#include "internal/core/value/error.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

TEST(AtomicIntTest, WrapsAndPrints) {
  auto a = NewAtomicInt();
  // The arithmetic calls return the value after the change, so Sub(3) on 1 gives -2. Overflow
  // wraps instead of failing: INT64_MAX plus INT64_MIN comes to -1.
  EXPECT_EQ(a->Inc(), 1);
  EXPECT_EQ(a->Sub(3), -2);
  a->Set(INT64_MAX);
  EXPECT_EQ(a->Inc(), INT64_MIN);
  EXPECT_EQ(a->Dec(), INT64_MAX);
  EXPECT_EQ(a->Add(INT64_MIN), -1);
  EXPECT_EQ(a->NaturalString(), "-1");
}

TEST(StringLineBufferTest, AppendCases) {
  struct Case {
    int64_t maxLines;
    std::vector<std::string> appends;
    std::string want;
    int64_t lines;
    int64_t ticks;
  } cases[] = {
      {3, {"a\n", "b\n", "c\n", "d\n"}, "b\nc\nd\n", 3, 4},
      {3, {"a\nb\nc\n", "d"}, "a\nb\nc\nd", 3, 2},
      {3, {"a\nb\nc\n", "d", "\n"}, "b\nc\nd\n", 3, 3},
      {2, {"p\nq\nr", "s\nt\n"}, "rs\nt\n", 2, 2},
      {2, {"x", "a\nb\nc\n"}, "b\nc\n", 2, 2},   // the partial line goes with the dropped ones
      {2, {"a\nb\nc\nd"}, "b\nc\nd", 2, 1},
      {2, {"a", "", "b"}, "ab", 0, 2},           // empty text: no change, no tick
      {2, {"a\r\n", "b\r\n", "c\r\n"}, "b\r\nc\r\n", 2, 3},
      {1, {"a\nb\nc"}, "b\nc", 1, 1},
      {1, {"a\n", "b\n", "c"}, "b\nc", 1, 3},
  };
  // With maxLines 2, "p\nq\nr" holds two ended lines and the open "r". Adding "s\nt\n" makes four
  // newlines, so the first two lines go and "rs\nt\n" stays. Ticks count the appends that carried
  // text, not the lines.
  for (const auto& c : cases) {
    auto b = NewStringLineBuffer(c.maxLines);
    for (const auto& a : c.appends) b->Append(a);
    EXPECT_EQ(b->ToString(), c.want) << c.want;
    EXPECT_EQ(b->Lines(), c.lines) << c.want;
    EXPECT_EQ(b->GetTick(), c.ticks) << c.want;
  }
}

TEST(StringLineBufferTest, AppendLineTicksAndSnapshots) {
  auto b = NewStringLineBuffer(5);
  b->AppendLine("");
  EXPECT_EQ(b->ToString(), "\n");
  // AppendLine ticks once for its text and once for the newline. Empty text adds no tick, so the
  // first call gives 1 and the second brings it to 3.
  EXPECT_EQ(b->GetTick(), 1);
  b->AppendLine("x");
  EXPECT_EQ(b->GetTick(), 3);
  std::string snap = b->ToString();
  b->Append("more");
  EXPECT_EQ(snap, "\nx\n");
  EXPECT_EQ(b->ToString(), "\nx\nmore");
}

TEST(StringLineBufferTest, MaxLinesBelowOneIsRefused) {
  for (int64_t n : {0, -1}) {
    EXPECT_EQ(faultOf([&] { NewStringLineBuffer(n); }), "maxLines must be at least 1");
    EXPECT_EQ(faultOf([&] { NewStringLineBufferSync(n); }), "maxLines must be at least 1");
  }
}

TEST(StringLineBufferTest, Helpers) {
  EXPECT_EQ(indexAfterNthNLString("a\nb\nc", 0), 0u);
  EXPECT_EQ(indexAfterNthNLString("a\nb\nc", -3), 0u);
  EXPECT_EQ(indexAfterNthNLString("a\nb\nc", 2), 4u);
  EXPECT_EQ(faultOf([] { indexAfterNthNLString("a\nb", 2); }), "StringLineBuffer: newline count mismatch");
  std::string s = "one\ntwo\nthree";
  s.reserve(64);
  // Dropping lines must work inside the existing allocation, so the capacity is compared as well
  // as the text.
  const size_t cap = s.capacity();
  dropLeadingLines(s, 1);
  EXPECT_EQ(s, "two\nthree");
  EXPECT_EQ(s.capacity(), cap);
}

// A reader that has seen a tick and then reads the text sees that change:
// the text always holds at most maxLines lines and the last line seen with
// the final tick is the last one written.
TEST(StringLineBufferTest, SyncWriterAndPoller) {
  auto b = NewStringLineBufferSync(3);
  constexpr int kLines = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) b->AppendLine(std::to_string(i));
    done = true;
  });
  int64_t last = -1;
  bool bad = false;
  while (!done.load()) {
    int64_t t = b->GetTick();
    if (t == last) continue;
    last = t;
    std::string s = b->ToString();
    if (std::count(s.begin(), s.end(), '\n') > 3) bad = true;
  }
  // The poller may leave its loop without having seen the last tick, so the final state is checked
  // only after the join.
  writer.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(b->GetTick(), 2 * kLines);
  EXPECT_EQ(b->ToString(), "1997\n1998\n1999\n");
  EXPECT_EQ(b->Lines(), 3);
}

}  // namespace
}  // namespace wexel
