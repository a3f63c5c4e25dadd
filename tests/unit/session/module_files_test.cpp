#include <gtest/gtest.h>

#include <string>

#include "internal/core/session/module_install.h"
#include "internal/core/session/module_json.h"

namespace wexel {
namespace {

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

TEST(ModuleRef, DefaultPrefixIsLastSlashSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"shared/tools/strutil", "strutil"}, {"acme/strutil//", "strutil"}, {" plain ", "plain"},
      {"", ""}, {"///", ""}, {"a\\b", "a\\b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(moduleDefaultPrefix(in), want) << in;
}

TEST(ModulePaths, CleaningAndTheFilesRules) {
  EXPECT_EQ(cleanModulePath("lib/./a//b/../c.wxl"), "lib/a/c.wxl");
  EXPECT_EQ(cleanModulePath("a/../.."), "..");
  EXPECT_EQ(cleanModulePath("/../x"), "/x");
  EXPECT_EQ(cleanModulePath(""), ".");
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
  EXPECT_EQ(m.value().description, " d ");
  EXPECT_EQ(m.value().requiresCount, 0u);
  ASSERT_EQ(m.value().files.size(), 2u);
  EXPECT_EQ(m.value().files[1], "");

  auto later = readModuleManifestJson(R"({"Name": "first", "nAME": "second"})");
  ASSERT_TRUE(later);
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
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_FALSE(parseProjectRequire(R"("acme/x")"));
  auto req = parseProjectRequire(R"({"NAME": " acme/x@1 ", "prefix": " p "})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req.value().name, "acme/x@1");
  EXPECT_EQ(req.value().prefix, "p");
  auto p = readProjectManifestJson(R"({"name": "p", "version": "1", "requires": [{"name": "a"}, "b"]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p.value().requiresList.size(), 2u);
}

}  // namespace
}  // namespace wexel
