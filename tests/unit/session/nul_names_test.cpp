// A String holding a NUL byte never becomes a path, a name or a command line
// for the C library, which would read only the text before the NUL: every
// such place refuses it, names it (escaped) and touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// Runs each test inside a temporary directory of its own, so the relative names "a" and "b" in the
// scripts refer to files there.
class NulNames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::initGlobalEnv());
    // Has to be read before the directory changes below, as TearDown returns to it.
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-nul");
    fs::current_path(dir_);
    std::ofstream("a") << "the text before the NUL names this file\n";
  }
  void TearDown() override {
    // Leaves the directory before removing it, so the process is not left in one that no longer
    // exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_;
  std::string dir_;
};

TEST_F(NulNames, AreRefusedWherePathsAndNamesGoToTheCLibrary) {
  struct Case {
    const char* text;
    const char* want;  // in the output or the failure
  };
  const Case cases[] = {
      {R"("a.txt\u0000.png" "x" File.writeText^)", R"(open "a.txt\x00.png": contains a NUL byte)"},
      {R"("a\u0000b" File.readText^)", R"(File.readText: open "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" File.readBytes?^ drop $)", R"(open "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" TextReader.newFromFile^)", R"(open "a\x00b": path contains a NUL byte)"},
      {R"("b\u0000c" TextWriter.newFromFileAppendOrCreate^)", R"(open "b\x00c": path contains a NUL byte)"},
      {R"("b\u0000c" ByteWriter.newFromFileTruncateOrCreate^)", R"(open "b\x00c": path contains a NUL byte)"},
      {R"("b\u0000c" Dir.mkdir^ drop $)", R"(Dir.mkdir: mkdir "b\x00c": contains a NUL byte)"},
      {R"("a\u0000b" File.delete^ drop $)", R"(File.delete: remove "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" "b" File.move^ drop $)", R"(File.move: rename "a\x00b": contains a NUL byte)"},
      {R"("a" "b\u0000c" File.copy^ drop $)", R"(File.copy: copy "b\x00c": contains a NUL byte)"},
      {R"("a\u0000b" File.exists?^)", R"(File.fileExists?: stat "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" File.info^ drop $)", R"(lstat "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" Dir.setCwd^ drop $)", R"(chdir "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b" Dir.new^ >xs 0 x:.iter^)", R"(FileSystemIter: stat "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b.wav" Sound.new^)", R"(open "a\x00b.wav": contains a NUL byte)"},
      {R"("a\u0000b" compileFromFile)", R"(open "a\x00b": contains a NUL byte)"},
      {R"("a\u0000b.wxlm" compileFromManifest)", R"(open "a\x00b.wxlm": contains a NUL byte)"},
      {R"("HOME\u0000x" Env.get^)", R"(Env.get "HOME\x00x": contains a NUL byte)"},
      {R"("x" Moniker.new^ "HOME\u0000x" Env.subMoniker^)", R"(Env.subMoniker "HOME\x00x": contains a NUL byte)"},
      {R"(DbProvider.sqlite "b\u0000c" DbProvider.new^ $ sp $)", "false DbProvider.new: dsn contains a NUL byte"},
      {R"(DbProvider.sqlite ":memory:" DbProvider.new^ drop const: db "select 1;\u0000drop" db.query^)",
       "SQL text contains a NUL byte"},
      {R"("echo\u0000x" StringList.new^ 0 sys.exec?^ drop $)", R"(exec: "echo\x00x": contains a NUL byte)"},
      {R"("echo" ( "a\u0000b" s) 0 sys.exec?^ drop $)", R"(exec: argument "a\x00b": contains a NUL byte)"},
  };
  for (const Case& c : cases) {
    // A new script for each case, so nothing left behind by a failed one reaches the next.
    test::Script run;
    std::string got = run(c.text);
    // Searches within the text, because some cases print the error and go on while others fail the
    // run, which puts different words around it.
    EXPECT_NE(got.find(c.want), std::string::npos) << c.text << ": " << got;
    // Nothing was made under the name before the NUL, nothing removed.
    EXPECT_FALSE(fs::exists("b")) << c.text;
    // Catches a delete or move that acted on the shortened name.
    EXPECT_TRUE(fs::exists("a")) << c.text;
  }
}

}  // namespace
}  // namespace wexel
