// The members and words that reach files or the environment on the side
// (a logger's file, a compile of any path, a sound's file, the environment)
// carry the bit of what they do: a task whose mask has that bit is refused
// before anything is read or written, and a mask without it lets them run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/value/word_bits.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

class SideDoors : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::initGlobalEnv());
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-sidedoors");
    fs::current_path(dir_);
    std::ofstream("secret.txt") << "zq secret first line\n";
    std::ofstream("secret.wxlm") << "secret.txt\n";
    std::ofstream("p.wxlp") << R"({"name": "p", "version": "1", "files": ["secret.txt"]})";
    // A module whose description is not JSON: its parse error would show
    // the first characters.
    fs::create_directory("m");
    std::ofstream("m/_MODULE_") << "zq secret first line\n";
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_;
  std::string dir_;
};

TEST_F(SideDoors, EachCarriesTheBitOfWhatItDoes) {
  struct Case {
    const char* text;
    uint32_t bits;
  };
  const Case cases[] = {
      {R"("log.txt" LogProvider.newFileLogProvider^ drop)", SR::FileWrite},
      {R"(`secret.txt` compileFromFile)", SR::FileRead},
      {R"(`secret.wxlm` compileFromManifest)", SR::FileRead},
      // A colon word carries the bits of the words compiled into it.
      {R"(: peek `secret.txt` compileFromFile ; peek)", SR::FileRead},
      {R"(`p.wxlp` loadProject)", SR::FileRead},
      {R"(DynamicObject.new^ >xs "m" x:.path! "acme/m" xs> install)", SR::FileRead},
      {R"("secret.txt" Sound.new^ drop)", SR::FileRead},
      {R"("HOME" Env.get^ drop)", SR::Environment},
      {R"("x" Moniker.new^ "HOME" Env.subMoniker^ drop)", SR::Environment},
      {R"("x" Moniker.new^ drop)", 0},
      // The working directory steers every task's files and `.env`.
      {R"("." Dir.setCwd^ drop)", SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment},
  };
  for (uint32_t mask : {SR::FileRead, SR::FileWrite, SR::Environment}) {
    for (const Case& c : cases) {
      fs::remove("log.txt");
      test::Script run(mask);
      std::string got = run(c.text);
      const bool refused = (c.bits & mask) != 0;
      EXPECT_EQ(got.find("operation not allowed") != std::string::npos, refused)
          << c.text << " under " << std::hex << mask << ": " << got;
      if (refused) {
        EXPECT_EQ(got.find("zq"), std::string::npos) << c.text << ": " << got;
        EXPECT_FALSE(fs::exists("log.txt")) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace wexel
