/*
 * Checks lexical path functions against tables of inputs and expected results. Calls without a
 * rules argument expect slash-separated results; the Windows cases pass their rules explicitly, so
 * both sets run in one binary. Only the absolute-path test depends on the process's working
 * directory, and it compares just the parts that directory cannot change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/io/fs/path_rules.h"

namespace wexel {
namespace {

TEST(PathRules, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", "."},
      {"a/b/../c.txt", "a/c.txt", "c.txt"},
      {"/", "/", "/"},
      {"//a//b/", "/a/b", "b"},
      {"/../x", "/x", "x"},
      {"../../a/..", "../..", ".."},
      {"./a/./b/.", "a/b", "."},
      {"a/..", ".", ".."},
      {"abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    // Streaming the input names the failing row, since every row shares this line.
    EXPECT_EQ(pathClean(c.in), c.clean) << c.in;
    // The base comes from the text as given, not from its cleaned form: "a/.." cleans to "." but
    // its base is "..".
    EXPECT_EQ(pathBase(c.in), c.base) << c.in;
  }
  // Dir cleans what stands before the last separator.
  EXPECT_EQ(pathDir("a/b/../c.txt"), "a");
  EXPECT_EQ(pathDir("/x"), "/");
  EXPECT_EQ(pathDir("abc"), ".");
  // The trailing slash is itself the last separator, so the whole of "d/e" stands before it.
  EXPECT_EQ(pathDir("d/e/"), "d/e");
  // Two empty parts stay empty, although cleaning "" alone gives ".".
  EXPECT_EQ(pathJoin("", ""), "");
  EXPECT_EQ(pathJoin("", "b"), "b");
  EXPECT_EQ(pathJoin("a/", "/b/"), "a/b");
  EXPECT_EQ(pathJoin("a", "../.."), "..");
}

TEST(PathRules, SplitAndStemExtension) {
  using V = std::vector<std::string>;
  // Empty input gives no elements, unlike ".", which gives one.
  EXPECT_EQ(pathSplit(""), V{});
  EXPECT_EQ(pathSplit("."), V{"."});
  EXPECT_EQ(pathSplit("a/b"), (V{"a", "b"}));
  EXPECT_EQ(pathSplit("/a/../b"), (V{"/", "b"}));
  EXPECT_EQ(pathSplit("/"), V{"/"});
  EXPECT_EQ(pathSplit("../x/./y/"), (V{"..", "x", "y"}));

  struct Case {
    const char* in;
    const char* stem;
    const char* ext;
  };
  const Case cases[] = {
      {"d/notes.md", "notes", "md"},     {"x/.gitignore", ".gitignore", ""}, {"archive.tar.gz", "archive.tar", "gz"},
      {"name.", "name", ""},             {"..", "..", ""},                   {"/", "/", ""},
      {"", ".", ""},                     {"noext", "noext", ""},
  };
  for (const Case& c : cases) {
    // The last dot splits the name, except a leading one: "archive.tar.gz" gives "archive.tar" and
    // "gz", while ".gitignore" is all stem.
    auto [stem, ext] = pathBaseExt(c.in);
    EXPECT_EQ(stem, c.stem) << c.in;
    EXPECT_EQ(ext, c.ext) << c.in;
  }
}

// The Windows rules run on any host: backslash separator, slash accepted
// on input, drive letters and \\host\share volumes.
TEST(PathRules, WindowsRulesBehindTheSwitch) {
  const PathRules& w = kWindowsPathRules;
  using V = std::vector<std::string>;
  EXPECT_EQ(pathClean("C:/a/../b", w), "C:\\b");
  EXPECT_EQ(pathClean("a/b\\c", w), "a\\b\\c");
  EXPECT_EQ(pathSplit("a\\b", w), (V{"a", "b"}));
  EXPECT_EQ(pathSplit("C:\\a\\..\\b", w), (V{"C:\\", "b"}));
  EXPECT_EQ(pathSplit("C:", w), V{"C:"});
  // Host, share and the separator after them form one root element.
  EXPECT_EQ(pathSplit("\\\\host\\share\\x", w), (V{"\\\\host\\share\\", "x"}));
  EXPECT_EQ(pathBase("C:\\", w), "\\");
  EXPECT_EQ(pathDir("C:\\a\\b", w), "C:\\a");
  EXPECT_TRUE(pathIsAbs("C:\\a", w));
  // A drive without a separator after it is still relative.
  EXPECT_FALSE(pathIsAbs("C:a", w));
  EXPECT_FALSE(pathIsAbs("/a", kWindowsPathRules));
  EXPECT_TRUE(pathIsAbs("/a", kPosixPathRules));
}

TEST(PathRules, AbsResolvesAgainstTheWorkingDirectory) {
  auto a = pathAbs("x/../y");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(pathIsAbs(a.value()));
  EXPECT_EQ(pathBase(a.value()), "y");
  // Already absolute input is only cleaned.
  EXPECT_EQ(pathAbs("/a/./b").value(), "/a/b");
}

}  // namespace
}  // namespace wexel
