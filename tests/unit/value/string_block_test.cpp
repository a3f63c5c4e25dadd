#include <gtest/gtest.h>

#include <string>

#include "internal/core/value/string_block.h"

namespace wexel {
namespace {

// A text read into a block becomes the String without a copy: the String's
// bytes are the block's own (the same address) when its room fits the
// text; a short text goes into the value itself and the block keeps its
// room for the next; room far past the text is given back. Afterwards the
// block is empty and takes a new text.
// Where a String's bytes are after take: the block's own, the block's
// maybe moved, in the value itself.
enum class Bytes { Same, Given, Inline };

TEST(StringBlock, TheStringTakesTheBlock) {
  const struct {
    const char* what;
    size_t room;  // reserved first
    size_t len;   // bytes appended
    Bytes bytes;
  } cases[] = {
      {"room that fits", 1 << 20, 1 << 20, Bytes::Same},
      {"a byte of room more (a file's size and one)", 1001, 1000, Bytes::Same},
      {"room past a quarter more", 4000, 1000, Bytes::Given},
      {"a short text", 64, 10, Bytes::Inline},
  };
  for (const auto& c : cases) {
    StringBlock b;
    b.reserve(c.room);
    std::string want;
    for (size_t i = 0; i < c.len; ++i) want.push_back(char('a' + i % 26));
    b.append(want);
    const char* at = b.data();
    Value v = b.take();
    ASSERT_TRUE(v.isString()) << c.what;
    EXPECT_EQ(v.asString(), want) << c.what;
    EXPECT_EQ(v.asString().data()[c.len], '\0') << c.what;  // C callers read up to the NUL
    if (c.bytes != Bytes::Given) {
      EXPECT_EQ(v.asString().data() == at, c.bytes == Bytes::Same) << c.what;
    }
    EXPECT_TRUE(b.empty()) << c.what;
    EXPECT_EQ(b.capacity() > 0, c.len <= Value::kInlineMax) << c.what;  // a short text leaves the room
    b.append("next", 4);
    EXPECT_EQ(b.take().asString(), "next") << c.what;
    EXPECT_EQ(v.asString(), want) << c.what;  // the String is its own
  }
}

// Runes are written as UTF-8, an invalid code point as U+FFFD; a block
// grown byte by byte keeps every byte.
TEST(StringBlock, AppendsRunesAndGrows) {
  StringBlock b;
  for (int32_t r : {0x41, 0xE9, 0x20AC, 0x1F600, -1, 0xD800, 0x110000}) b.appendRune(r);
  EXPECT_EQ(b.view(), "A\u00e9\u20ac\U0001F600\uFFFD\uFFFD\uFFFD");
  b.clear();
  std::string want;
  for (int i = 0; i < 100000; ++i) {
    const char c = char('0' + i % 10);
    b.append(&c, 1);
    want.push_back(c);
  }
  b.pop_back();
  want.pop_back();
  EXPECT_EQ(b.take().asString(), want);
}

}  // namespace
}  // namespace wexel
