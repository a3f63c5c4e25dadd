/*
 * Checks the functions that split module references, clean and vet source paths, and read the JSON
 * of module descriptions, replacement files and project files. The tests are mostly tables of
 * input and expected result, and failures come back as values whose message is compared. The
 * readers hand text on to each other: a project file yields its requirements as separate JSON
 * texts, which parseProjectRequire then reads one by one. The last test puts all these readers
 * through documents nested up to and far past the limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/core/session/module_install.h"
#include "internal/core/session/module_json.h"

namespace wexel {
namespace {

// The split is at the first '@', so "a@b@c" gives "a" and "b@c". Both halves are trimmed, and an
// empty half is returned as it is, not reported.
TEST(ModuleRef, IdentityAndVersionTrimmed) {
  struct Case { const char* in; const char* id; const char* ver; };
  const Case cases[] = {
      {"", "", ""}, {"   ", "", ""}, {" acme/x ", "acme/x", ""}, {"acme/x @ 1.2 ", "acme/x", "1.2"},
      {"a@b@c", "a", "b@c"}, {"@1", "", "1"},
  };
  for (const Case& c : cases) {
    auto [id, ver] = ParseModuleRef(c.in);
    EXPECT_EQ(id, c.id) << c.in;
    EXPECT_EQ(ver, c.ver) << c.in;
  }
}

// Trailing slashes are ignored before the last segment is taken, so "acme/strutil//" still gives
// "strutil" while "///" has nothing left. A backslash does not separate segments.
TEST(ModuleRef, DefaultPrefixIsLastSlashSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"shared/tools/strutil", "strutil"}, {"acme/strutil//", "strutil"}, {" plain ", "plain"},
      {"", ""}, {"///", ""}, {"a\\b", "a\\b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(moduleDefaultPrefix(in), want) << in;
}

TEST(ModulePaths, CleaningAndTheFilesRules) {
  // "." and the doubled slash vanish, and ".." cancels the "b" before it. In the next lines a ".."
  // with nothing to cancel stays in a relative path and is dropped at the root.
  EXPECT_EQ(cleanModulePath("lib/./a//b/../c.wxl"), "lib/a/c.wxl");
  EXPECT_EQ(cleanModulePath("a/../.."), "..");
  EXPECT_EQ(cleanModulePath("/../x"), "/x");
  EXPECT_EQ(cleanModulePath(""), ".");
  // An empty second text means the path is accepted. The escape rule looks at the cleaned path:
  // "lib/../a.wxl" stays inside, while "lib/../../x.wxl" becomes "../x.wxl" and is refused. "..x"
  // is an ordinary name. The message quotes the entry as it was written.
  const std::pair<const char*, const char*> cases[] = {
      {"lib/a.wxl", ""},
      {"lib/../a.wxl", ""},
      {"/etc/passwd", "install: files entry must be relative to module root, got absolute \"/etc/passwd\""},
      {"../x.wxl", "install: files entry \"../x.wxl\" escapes module root"},
      {"lib/../../x.wxl", "install: files entry \"lib/../../x.wxl\" escapes module root"},
      {"..", "install: files entry \"..\" escapes module root"},
      {"..x/a.wxl", ""},
      {"", "install: files entry \"\" is not local to module root"},
  };
  for (auto [in, want] : cases) {
    Status st = vetModuleSourcePath(in);
    EXPECT_EQ(st ? std::string() : st.error().message(), want) << in;
  }
}

TEST(ModuleJson, KeysFoldCaseExactWinsLaterCountsNullEmpty) {
  auto m = readModuleManifestJson(
      R"({"NAME": " a/b ", "name": "exact", "Version": "1", "version": null, "WEXEL": "x",
          "wexel": " 0.1 ", "description": " d ", "requires": null, "files": ["x", null], "extra": 5})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m.value().name, "exact");
  EXPECT_EQ(m.value().version, "");  // the exact key holds null
  EXPECT_EQ(m.value().wexel, "0.1");
  // Description keeps its spaces, whereas the `wexel` value above was trimmed.
  EXPECT_EQ(m.value().description, " d ");
  EXPECT_EQ(m.value().requiresCount, 0u);
  ASSERT_EQ(m.value().files.size(), 2u);
  // A null entry keeps its place as an empty string. ModulePaths shows vetModuleSourcePath
  // refusing that empty entry.
  EXPECT_EQ(m.value().files[1], "");

  auto later = readModuleManifestJson(R"({"Name": "first", "nAME": "second"})");
  ASSERT_TRUE(later);
  // Neither key is spelled exactly "name", so both match by folded case and the later one counts.
  EXPECT_EQ(later.value().name, "second");
  auto repeated = readModuleManifestJson(R"({"name": "first", "name": "second"})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated.value().name, "second");
}

TEST(ModuleJson, WrongTypesAndNonObjectsFail) {
  for (const char* bad : {R"({"name": 1})", R"({"files": "a"})", R"({"files": [1]})", R"({"requires": {}})",
                          "[]", "", "{", "nul"}) {
    EXPECT_FALSE(readModuleManifestJson(bad)) << bad;
  }
  EXPECT_FALSE(readReplacesJson(R"({"a": 1})"));
  auto r = readReplacesJson(R"({"a": "x", "b": null})");
  ASSERT_TRUE(r);
  // The entry with a null value is left out instead of being stored empty.
  ASSERT_EQ(r.value().size(), 1u);
  // The text is valid JSON, but a bare string is not an object and is refused.
  EXPECT_FALSE(parseProjectRequire(R"("acme/x")"));
  auto req = parseProjectRequire(R"({"NAME": " acme/x@1 ", "prefix": " p "})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req.value().name, "acme/x@1");
  EXPECT_EQ(req.value().prefix, "p");
  auto p = readProjectManifestJson(R"({"name": "p", "version": "1", "requires": [{"name": "a"}, "b"]})");
  ASSERT_TRUE(p);
  // Entries are collected without being checked: the bare string "b" counts here, though
  // parseProjectRequire would refuse it.
  EXPECT_EQ(p.value().requiresList.size(), 2u);
}

// Turns a result into its reason, with an empty text for success, so all readers can share one
// function type.
template <class T>
std::string refusal(const Result<T>& r) {
  return r ? "" : r.error().message();
}

// Outside JSON nested deeper than json::parse takes is refused before the
// parse, whose values are copied and rendered by recursion (a project's
// requires entries are rendered again for their own reading): each reader at
// the deepest nesting taken, one level more, and depths that ran off the
// stack.
TEST(ModuleJson, NestingDeeperThanTheLanguagesParseIsRefused) {
  using Reader = std::string (*)(const std::string&);  // why the text is refused, or empty
  const struct {
    const char* what;
    const char* before;  // the document up to the nested value,
    int open;            // with this many levels open there
    const char* after;
    Reader read;
  } readers[] = {
      {"module description", R"({"name": "m", "files": ["a.wxl"], "extra": )", 1, "}",
       [](const std::string& t) { return refusal(readModuleManifestJson(t)); }},
      {"replacement file", R"({"acme/m": "dir", "extra": )", 1, "}",
       [](const std::string& t) { return refusal(readReplacesJson(t)); }},
      {"project file", R"({"name": "p", "requires": [{"name": "acme/m"}, )", 2, "]}",
       [](const std::string& t) {
         auto p = readProjectManifestJson(t);
         if (p)
           for (const std::string& entry : p.value().requiresList) (void)parseProjectRequire(entry);
         return refusal(p);
       }},
      {"project requirement", R"({"name": "acme/m", "extra": )", 1, "}",
       [](const std::string& t) { return refusal(parseProjectRequire(t)); }},
  };
  for (const auto& r : readers) {
    for (const int depth : {128, 129, 5000, 100000}) {
      // The levels already open in `before` count toward the depth. For depth 129 with one level
      // open, 128 arrays are added.
      const int arrays = depth - r.open;
      const std::string text = r.before + std::string(size_t(arrays), '[') + std::string(size_t(arrays), ']') + r.after;
      const std::string why = r.read(text);
      if (depth <= 128) {
        // At the limit only a refusal for nesting is ruled out.
        EXPECT_EQ(why.find("nesting"), std::string::npos) << r.what << " at depth " << depth << ": " << why;
      } else {
        // Offset of the first bracket past the limit. With one level open and depth 129 there are
        // 128 arrays, so it lies 127 characters after `before`. Depth 5000 gives the same place:
        // 4999 - 4872 = 127.
        const size_t at = std::string_view(r.before).size() + size_t(arrays - (depth - 128));
        EXPECT_EQ(why, "nesting deeper than 128 at offset " + std::to_string(at)) << r.what << " at depth " << depth;
      }
    }
  }
}

}  // namespace
}  // namespace wexel
