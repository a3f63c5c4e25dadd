#include <gtest/gtest.h>

#include "internal/core/value/args.h"
#include "internal/core/value/string_builder.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

TEST(StringBuilderTest, PrettyOffIsCompact) {
  auto sb = NewStringBuilder();
  sb->Nest();
  sb->Nest();
  sb->WriteStringPretty("x");
  sb->WriteSpacePretty();
  sb->WriteWhitespacePretty();
  sb->WriteLine("ab");
  EXPECT_EQ(sb->ToString(), "x ab\n");
  EXPECT_FALSE(sb->Pretty());
  EXPECT_EQ(sb->IndentString(), "");
}

TEST(StringBuilderTest, PrettyIndentsOnlyWriteStringPretty) {
  auto sb = NewStringBuilderWithPretty("  ");
  for (int i = 0; i < 3; ++i) sb->Nest();
  sb->WriteStringPretty("x");
  sb->WriteString("y");
  sb->WriteLine("ab");  // no indentation in pretty mode either
  sb->WriteRune('z');
  sb->WriteSpacePretty();
  sb->WriteWhitespacePretty();
  EXPECT_EQ(sb->ToString(), "      xyab\nz \n");

  auto empty = NewStringBuilderWithPretty("");
  empty->Nest();
  empty->WriteStringPretty("x");
  empty->WriteWhitespacePretty();
  EXPECT_EQ(empty->ToString(), "x\n");
}

TEST(StringBuilderTest, NestingNeverGoesBelowZero) {
  auto sb = NewStringBuilderWithPretty("-");
  sb->Unnest();
  EXPECT_EQ(sb->NestingLevel(), 0);
  sb->Nest();
  sb->Unnest();
  sb->Unnest();
  sb->Nest();
  EXPECT_EQ(sb->NestingLevel(), 1);
  sb->WriteStringPretty("a");
  EXPECT_EQ(sb->ToString(), "-a");
}

TEST(StringBuilderTest, WriteRuneMapsInvalidCodePoints) {
  struct Case {
    Rune r;
    const char* want;
  } cases[] = {
      {65, "A"},          {0xE9, "\xC3\xA9"},         {0x1F600, "\xF0\x9F\x98\x80"},
      {-1, "\xEF\xBF\xBD"}, {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
      // The language member passes the low 32 bits of an Int.
      {Rune(int64_t(0x100000041) & 0xFFFFFFFF), "A"},
  };
  for (const auto& c : cases) {
    auto sb = NewStringBuilder();
    sb->WriteRune(c.r);
    EXPECT_EQ(sb->ToString(), c.want) << c.r;
  }
}

TEST(StringBuilderTest, ToStringKeepsTextAndIsATextSink) {
  auto sb = NewStringBuilder();
  sb->WriteString("ab");
  EXPECT_EQ(sb->ToString(), "ab");
  EXPECT_EQ(sb->ToString(), "ab");
  sb->WriteString("c");
  EXPECT_EQ(sb->ToString(), "abc");
  EXPECT_TRUE(sb->has(kCapTextWrite));
  EXPECT_EQ(sb->asTextWrite(), static_cast<TextWrite*>(sb.get()));
  EXPECT_FALSE(sb->has(kCapCloseable));
  EXPECT_FALSE(sb->has(kCapFlushable));
}

// Every member that writes to a builder grows it through the allocation
// check, the one-rune and one-byte writers too: with the limit lowered to
// 1000 bytes and 999 written, each refuses what would pass it, a throw a
// script may catch, and leaves the builder as it was.
TEST(StringBuilderTest, EveryWriterGrowsThroughTheAllocationCheck) {
  test::Script run;  // the environment is built before the limit is lowered
  struct Lowered {
    Lowered() { setScriptAllocationLimit(1000); }
    ~Lowered() { setScriptAllocationLimit(0); }
  } lowered;
  EXPECT_EQ(run(R"(
      "  " StringBuilder.newWithPretty^ >xs "a" 999 str::repeat x:.writeString^
      : writes try 65 x:.writeRune^ catch $ nl /try
        x:.writeSpacePretty^ try x:.writeWhitespacePretty^ catch $ nl /try
        try "b" x:.writeString^ catch $ nl /try
        x:.nest^ try "" x:.writeStringPretty^ catch $ nl /try ;
      writes x:.toString^ str::len $)"),
            "StringBuilder: cannot allocate 1003 bytes\n"
            "StringBuilder: cannot allocate 1001 bytes\n"
            "StringBuilder: cannot allocate 1002 bytes\n"
            "StringBuilder: cannot allocate 1003 bytes\n1000");
}

}  // namespace
}  // namespace wexel
