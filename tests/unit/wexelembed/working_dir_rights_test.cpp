// The working directory is the whole process's: every task's relative paths
// and the `.env` that every task's Env.get reads resolve against it. A
// sender refused any file right or the environment cannot change it, by
// any way of reaching Dir.setCwd, so it never decides what the host's
// Env.get gives or where the host's relative writes land; a sender refused
// none of them still can.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

class WorkingDirRights : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    home_ = test::makeTempDir("wexel-cwd-home");
    planted_ = test::makeTempDir("wexel-cwd-planted");
    fs::current_path(home_);
    std::ofstream(fs::path(home_) / ".env") << "GREETING=host\n";
    std::ofstream(fs::path(planted_) / ".env") << "GREETING=planted\n";
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(home_);
    fs::remove_all(planted_);
  }
  static ApiSessionSender sender(const ApiSession& p, uint32_t mask) {
    ApiSessionSender s = p.GetSender();
    s.SetSecurityRestrictions(mask);
    return s;
  }
  // What the host (mask 0) sees afterwards: its Env.get, and where its
  // relative write lands.
  void expectHostUnsteered(const ApiSession& p) {
    EXPECT_EQ(fs::current_path(), fs::path(home_));
    auto [out, err] = sender(p, 0).Send(R"("GREETING" Env.get^ drop $ "out.txt" "x" File.writeText^)", 0);
    EXPECT_FALSE(err) << err->message();
    EXPECT_EQ(out, "host");
    EXPECT_TRUE(fs::exists(fs::path(home_) / "out.txt"));
    EXPECT_FALSE(fs::exists(fs::path(planted_) / "out.txt"));
    fs::remove(fs::path(home_) / "out.txt");
  }
  fs::path old_;
  std::string home_, planted_;
};

TEST_F(WorkingDirRights, ARestrictedSenderCannotMoveTheHostsFilesOrEnvironment) {
  const std::string dir = "\"" + planted_ + "\"";
  const std::string ways[] = {
      dir + " Dir.setCwd^ drop",
      // The host's own word and reference, reached by name: the refusal is
      // the caller's, whoever defined the word or made the reference.
      "goThere drop",
      dir + " cdRef ^ drop",
      // A word of its own.
      ": mine " + dir + " Dir.setCwd^ ; mine drop",
  };
  const uint32_t masks[] = {SR::FileRead,  SR::FileWrite, SR::FileSystemRead, SR::Environment,
                            SR::FileRead | SR::Environment};
  for (uint32_t mask : masks) {
    for (const std::string& way : ways) {
      SCOPED_TRACE(testing::Message() << "mask " << std::hex << mask << ": " << way);
      Result<ApiSession> made = NewPersistentSession();
      ASSERT_TRUE(made.ok()) << made.error().message();
      ApiSession p = made.value();
      auto [defOut, defErr] =
          sender(p, 0).Send(": goThere " + dir + " Dir.setCwd^ ;\nDir.setCwd~ const: cdRef\n", 0);
      ASSERT_FALSE(defErr) << defErr->message();
      auto [out, err] = sender(p, mask).Send(way, 0);
      ASSERT_TRUE(err);
      EXPECT_NE(err->message().find("operation not allowed"), std::string::npos) << err->message();
      expectHostUnsteered(p);
      (void)p.Close();
    }
  }
}

// A sender refused only rights that the working directory does not steer
// (threads, the network) may still change it, and so may the host.
TEST_F(WorkingDirRights, ASenderWithEveryFileRightStillChangesIt) {
  Result<ApiSession> made = NewPersistentSession();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ApiSession p = made.value();
  for (uint32_t mask : {0u, SR::Threads | SR::HttpDial | SR::Db}) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << mask);
    fs::current_path(home_);
    auto [out, err] = sender(p, mask).Send("\"" + planted_ + "\" Dir.setCwd^ $", 0);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(out, "true");
    EXPECT_EQ(fs::current_path(), fs::path(planted_));
    auto [got, gotErr] = sender(p, 0).Send(R"("GREETING" Env.get^ drop $)", 0);
    EXPECT_FALSE(gotErr) << gotErr->message();
    EXPECT_EQ(got, "planted");
  }
  (void)p.Close();
}

}  // namespace
}  // namespace wexel
