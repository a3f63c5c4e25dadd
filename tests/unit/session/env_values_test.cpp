// The .env reader's rules, lookup order, moniker substitution and the
// data-source operand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core/session/env_values.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/error.h"

namespace wexel {
namespace {

std::string writeTemp(const std::string& text) {
  char path[] = "/tmp/wexel-envXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  return path;
}

TEST(DotEnv, ReadsByItsRules) {
  std::string p = writeTemp(
      "# comment\n// A=1\n  export E=5 \nexport\nQ=\"quoted\"\nS='x'\nEMPTY=\"\"\nLONE=\"\n K = 1 \n=1\n"
      "H=1 # note\nCR=2\r\nA=1\nA=2\nB=3\n");
  std::map<std::string, std::string> m = parseDotEnvFile(p);
  std::map<std::string, std::string> want = {{"E", "5"}, {"Q", "quoted"}, {"S", "'x'"}, {"EMPTY", ""}, {"LONE", "\""},
                                             {"K", "1"}, {"H", "1 # note"}, {"CR", "2"}, {"A", "1"}};
  EXPECT_EQ(m, want);  // the repeated A ends the reading: B is not read
  EXPECT_TRUE(parseDotEnvFile("/nonexistent/.env").empty());
  std::remove(p.c_str());
}

TEST(DotEnv, OverlongLineEndsTheReading) {
  std::string p = writeTemp("A=1\nB=" + std::string(70000, 'x') + "\nC=3\n");
  std::map<std::string, std::string> m = parseDotEnvFile(p);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m["A"], "1");
  std::remove(p.c_str());
}

TEST(DotEnv, LookupPrefersTheFileThenTheProcess) {
  char dir[] = "/tmp/wexel-envdirXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  { std::ofstream("./.env") << "HIDE=\nA=1\nA=2\nB=3\n"; }
  setenv("B", "from-process", 1);
  setenv("HIDE", "shown", 1);
  EXPECT_EQ(envLookup("A"), std::make_pair(std::string("1"), true));
  EXPECT_EQ(envLookup("B"), std::make_pair(std::string("from-process"), true));
  EXPECT_EQ(envLookup("HIDE"), std::make_pair(std::string(""), true));
  EXPECT_FALSE(envLookup("WEXEL_SURELY_UNSET_NAME").second);
  std::remove("./.env");
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

// A named pipe as .env: opening it waits for no writer, and while its
// writer keeps it open without writing, a break ends the reading with what
// was read (the probe says stop once the reading has been under way).
TEST(DotEnv, ANamedPipeIsReadUntilABreak) {
  char dir[] = "/tmp/wexel-envfifoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/.env";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(parseDotEnvFile(fifo).empty());  // no writer: nothing to read
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // read-write: opens at once
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "A=1\n", 4), 4);
  int asked = 0;
  {
    BreakScope scope([&asked] { return ++asked >= 3; });
    std::map<std::string, std::string> m = parseDotEnvFile(fifo);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"A", "1"}}));
  }
  close(writer);
  std::remove(fifo.c_str());
  rmdir(dir);
}

TEST(Moniker, NeverShowsItsTextAndSubstitutesPlainly) {
  Moniker m("u=$USER;x=$USERNAME");
  m.Substitute("USER", "bob");
  EXPECT_EQ(m.Value(), "u=bob;x=bobNAME");
  EXPECT_EQ(m.NaturalString(), "Moniker(<opaque>)");
  EXPECT_EQ(MonikerValue(nullptr), "");
  EXPECT_EQ(dsnFromStackCell(Value::string("dsn")), "dsn");
  std::string msg;
  try {
    dsnFromStackCell(Value::integer(3));
  } catch (const Fault& f) {
    msg = f.message();
  }
  EXPECT_EQ(msg, "DbProvider.new: dsn must be String or Moniker, got Int");
}

}  // namespace
}  // namespace wexel
