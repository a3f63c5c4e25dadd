#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/core/compiler/doc_file.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/compiler/library_compile.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/string_builder.h"

namespace wexel {
namespace {

// A line as "kind:text" ("member:Type/name" for a member entry).
std::vector<std::string> shapes(const DocFile& f) {
  std::vector<std::string> out;
  for (const DocLine& l : f.lines) {
    switch (l.kind) {
      case DocLine::Kind::Comment: out.push_back("comment:" + std::string(l.text)); break;
      case DocLine::Kind::Doc: out.push_back("doc:" + std::string(l.text)); break;
      case DocLine::Kind::Find: out.push_back("find:" + std::string(l.text)); break;
      case DocLine::Kind::Member: out.push_back("member:" + std::string(l.text) + "/" + std::string(l.member)); break;
    }
  }
  return out;
}

TEST(DocFile, ReadsCommentsAndEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::string prelude;
    std::vector<std::string> lines;
  } cases[] = {
      {"all forms",
       "// head\n\n//   A word.  \n:doc dup\n  // Items.\n\"@[]\" find .setDocFromLastComment^ drop\n"
       "// A member.\nString \"scanJsonToken\" (docMember)\n:doc  Type#name \n",
       "",
       {"comment:head", "comment:A word.  ", "doc:dup", "comment:Items.", "find:@[]", "comment:A member.",
        "member:String/scanJsonToken", "doc:Type#name"}},
      {"helpers first", "// helper\n: h 1 ;\n// Doc.\n:doc h\n", "// helper\n: h 1 ;\n// Doc.\n", {"doc:h"}},
      {"non-ASCII text", "// ( items\xE2\x80\xA6 -- ) Items.\n:doc x\n", "", {"comment:( items\xE2\x80\xA6 -- ) Items.", "doc:x"}},
      {"code before an entry only", "1 drop\n// c\n:doc x\n", "1 drop\n// c\n", {"doc:x"}},
      {"comments and blanks after the last entry", ": h ;\n:doc h\n// tail\n\n  \n// end", ": h ;\n",
       {"doc:h", "comment:tail", "comment:end"}},
      // Names of every shape the tokenizer reads as written.
      {"name shapes",
       ":doc Type#member\n:doc str::+\n:doc x->y\n:doc (x)\n:doc _a#b#c\n:doc nulls\n:doc <=>\n:doc t\n:doc @()\n",
       "",
       {"doc:Type#member", "doc:str::+", "doc:x->y", "doc:(x)", "doc:_a#b#c", "doc:nulls", "doc:<=>", "doc:t",
        "doc:@()"}},
  };
  for (const Case& c : cases) {
    std::optional<DocFile> f = readDocFile(c.text);
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(std::string(f->prelude), c.prelude) << c.name;
    EXPECT_EQ(shapes(*f), c.lines) << c.name;
  }
}

// Anything the tokenizer could read otherwise leaves the file to the
// compiler.
TEST(DocFile, LeavesOtherFilesToTheCompiler) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"no entry", "// only\n: w 1 ;\n"},
      {"code after an entry", "// a\n:doc dup\n1 drop\n"},
      {"code last, behind comments", ": h ;\n:doc h\n1 drop\n// tail\n\n"},
      {"code last without a line break", ":doc dup\n1 drop"},
      {"code naming the entry words", ": w \":doc\" (docMember) ;\n"},
      {"tab", "// a\n:doc dup\n//\tb\n:doc drop\n"},
      {"carriage return", ":doc dup\n// a\r\n:doc drop\n"},
      {"block comment", ":doc dup\n/* b */\n"},
      {"hash comment", ":doc dup\n# b\n"},
      {"refused rune", ":doc dup\n// \xE2\x80\xAE b\n"},
      {"invalid UTF-8", ":doc dup\n// \xC3 b\n"},
      {"non-ASCII space", ":doc dup\n//\xC2\xA0 b\n"},
      {"compound name", ":doc dup\n:doc x.y\n"},
      {"number", ":doc dup\n:doc 12\n"},
      {"negative number", ":doc dup\n:doc -3\n"},
      {"literal", ":doc dup\n:doc true\n"},
      {"stack prefix", ":doc dup\n:doc x:dup\n"},
      {"refused character", ":doc dup\n:doc don't\n"},
      {"name on the next line", ":doc dup\n:doc\ndrop\n"},
      {"two names", ":doc dup\n:doc drop swap\n"},
      {"escaped name", ":doc dup\n\"a\\\"\" find .setDocFromLastComment^ drop\n"},
      {"other member word", ":doc dup\nString \"x\" (docOther)\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(readDocFile(c.text).has_value()) << c.name;
}

class DocFileApply : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitGlobalExecutionEnvironment().ok());
    task = CreateLocalTask();
    rp = NewRunProviderWithLimits(1024, 1024, 256);
  }
  std::string run(const std::string& text) {
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    EXPECT_TRUE(r.err.ok()) << r.err.error().message();
    return r.output;
  }
  // The output of compiling `text` with route `compiled`.
  std::string compileCapturing(const std::string& text, bool compiled) {
    Ref<StringBuilder> sb = NewStringBuilder();
    rp->setStdout(Value::object(sb));
    Status st = compiled ? compileBootstrapSource(task.get(), rp.get(), text)
                         : compileLibraryText(task.get(), rp.get(), text, "docs.wxl");
    EXPECT_TRUE(st.ok()) << st.error().message();
    return std::string(sb->View());
  }

  Ref<Task> task;
  std::unique_ptr<RunProvider> rp;
};

std::string withSuffix(std::string text, const std::string& suffix) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, suffix);
  return text;
}

// The same documentation file, compiled and read, gives the same docs and
// the same warnings: a comment stays pending after a miss, an entry without
// a comment of its own clears the doc, blank lines do not end a comment.
TEST_F(DocFileApply, SameDocsAsCompiled) {
  run(": (docMember) swap >xs x:.getMemberForDoc^ if >ts x:.getClearLastComment^ t:.doc! tdrop else "
      "\"WARNING: :doc member not found: \" swap str::+ \"\\n\" str::+ $ then xdrop ;\n");
  const std::string targets =
      "TypedObject.newTypeDef^ >xs \"DocT@\" x:.name! x:.fields Int \"n\" !{} drop xs> TypedObject.makeType^\n"
      ": DocT@#inc o:.n 1 + o:.n! ;\n: docA@ ; : docB@ ; : docC@ ;\n";
  const std::string docs =
      "// header\n: pre@ ;\n// Meaning of A.\n:doc docA@\n// meaning of b\n\n:doc docB@\n:doc docC@\n"
      "// The field.\n:doc DocT@#n\n// The method.\nDocT@ \"inc\" (docMember)\n"
      "// kept after a miss\n:doc noSuchWord@\n\"docC@\" find .setDocFromLastComment^ drop\n"
      "// The type.\n:doc DocT@\n// member miss\n:doc DocT@#nope\n:doc docA@#x\n:doc nowhere@#x\n";
  const std::string show =
      ": show@ \"pre@ docA@ docB@ docC@ DocT@\" \" \" str::split foreach i find .doc $ \"|\" $ drop /foreach ;\n"
      "show@ DocT@ >ts \"n\" t:.getMemberForDoc^ drop .doc $ drop \"inc\" t:.getMemberForDoc^ drop .doc $ drop tdrop\n";
  ASSERT_TRUE(readDocFile(withSuffix(docs, "2")).has_value());
  std::string out[2];
  for (int route = 0; route < 2; ++route) {
    const std::string suffix = route == 0 ? "1" : "2";
    run(withSuffix(targets, suffix));
    out[route] = compileCapturing(withSuffix(docs, suffix), route == 0);
    out[route] += run(withSuffix(show, suffix));
    for (size_t at; (at = out[route].find(suffix)) != std::string::npos;) out[route].erase(at, 1);
  }
  EXPECT_EQ(out[1], out[0]);
  EXPECT_NE(out[0].find("WARNING :doc word not found: noSuchWord\n"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("header|Meaning of A.|meaning of b|kept after a miss|The type.|The field.The method."),
            std::string::npos)
      << out[0];
}

// Files kept to be attached later give the docs they would have given read
// at their place: a doc set between two files (a compile's `:doc`, a
// script's `doc!`) stays over the first file's entry and gives way to the
// second's, and an entry does not find a word defined after its file.
TEST_F(DocFileApply, KeptFilesGiveTheDocsOfTheirPlace) {
  attachDeferredDocs();  // the library's own, so that only this test's files wait
  const std::string targets =
      "TypedObject.newTypeDef^ >xs \"KeptT@\" x:.name! x:.fields Int \"n\" !{} Int \"m\" !{} drop xs> "
      "TypedObject.makeType^\n: w1@ ; : w2@ ; : w3@ ;\n";
  const std::string first =
      "// f1 w1\n:doc w1@\n// f1 w2\n:doc w2@\n// f1 n\n:doc KeptT@#n\n// f1 m\n:doc KeptT@#m\n// f1 w4\n:doc w4@\n";
  const std::string between =
      "// s w1\n:doc w1@\n// s w2\n:doc w2@\n"
      "KeptT@ >ts \"n\" t:.getMemberForDoc^ drop >ys \"s n\" y:.doc! ydrop tdrop\n"
      "KeptT@ >ts \"m\" t:.getMemberForDoc^ drop >ys \"s m\" y:.doc! ydrop tdrop\n"
      "// own w4\n: w4@ ;\n";
  const std::string second = "// f2 w2\n:doc w2@\n// f2 w3\n:doc w3@\n// f2 m\n:doc KeptT@#m\n";
  const std::string show =
      ": show@ \"w1@ w2@ w3@ w4@\" \" \" str::split foreach i find .doc $ \"|\" $ drop /foreach ;\nshow@ "
      "KeptT@ >ts \"n\" t:.getMemberForDoc^ drop .doc $ drop \"|\" $ \"m\" t:.getMemberForDoc^ drop .doc $ drop tdrop\n";
  std::string out[2];
  std::string kept[2];  // the texts a kept file points into, alive until attached
  for (int route = 0; route < 2; ++route) {
    const std::string suffix = route == 0 ? "Now" : "Kept";
    run(withSuffix(targets, suffix));
    if (route == 0) {
      compileCapturing(withSuffix(first, suffix), false);
      compileCapturing(withSuffix(between, suffix), true);
      compileCapturing(withSuffix(second, suffix), false);
    } else {
      kept[0] = withSuffix(first, suffix);
      kept[1] = withSuffix(second, suffix);
      deferDocFile(task.get(), "first.wxl", kept[0], "");
      compileCapturing(withSuffix(between, suffix), true);
      deferDocFile(task.get(), "second.wxl", kept[1], "");
      EXPECT_TRUE(deferredDocsWaiting()) << "a doc set attached the kept files";
    }
    out[route] = run(withSuffix(show, suffix));
    EXPECT_FALSE(deferredDocsWaiting());
  }
  EXPECT_EQ(out[0], "s w1|f2 w2|f2 w3|own w4|s n|f2 m");
  EXPECT_EQ(out[1], out[0]);
}

// The library's documentation files are attached after start without being
// compiled: each must read as documentation, with the prelude docPrelude
// finds (compiled at start) and entries only after it; and its entries must
// find what they name: applied again they warn of nothing.
TEST_F(DocFileApply, LibraryDocFilesReadAsDocumentation) {
  Ref<Task> core = CreateCoreTask();
  Ref<StringBuilder> sb = NewStringBuilder();
  rp->setStdout(Value::object(sb));
  int files = 0, preludes = 0;
  for (const EmbeddedLibraryFile& f : kEmbeddedLibraryFiles) {
    if (!f.path.starts_with(kDeferredDocDir)) continue;
    ++files;
    std::optional<DocFile> docs = readDocFile(f.text);
    ASSERT_TRUE(docs.has_value()) << f.path;
    const std::string_view prelude = docPrelude(f.text);
    EXPECT_EQ(prelude, docs->prelude) << f.path;
    preludes += !prelude.empty();
    std::optional<DocFile> rest = readDocFile(f.text.substr(prelude.size()));
    ASSERT_TRUE(rest.has_value()) << f.path;
    EXPECT_TRUE(rest->prelude.empty()) << f.path;
    EXPECT_EQ(rest->lines.size(), docs->lines.size()) << f.path;
    Status st = applyDocLines(core.get(), rp.get(), rest->lines, std::string());
    EXPECT_TRUE(st.ok()) << f.path << ": " << st.error().message();
  }
  EXPECT_GE(preludes, 1);  // the file that defines (docMember)
  EXPECT_GT(files, 20);
  EXPECT_EQ(std::string(sb->View()), "");
  EXPECT_EQ(run("help dup"), "dup ( a -- a a )\n  Copies the top item.\n  built-in word, module core (native)\n");
}

}  // namespace
}  // namespace wexel
