// A colon word never runs with more rights than the task that defined it
// had. In a persistent session a sender refused file access defines words
// (names of its own, and names that shadow built-ins) whose bodies find
// `compileFromFile` by name when they run; the host's later unrestricted
// texts that reach them, by name, through a word of its own, through an
// execution token or as a method, are refused the file. The same words
// defined by an unrestricted sender still read it, the definer's own use is
// refused as before, and the caller's rights come back however such a word
// ends: by returning, by a throw that the caller catches, or by a fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/engine/task.h"
#include "internal/core/session/session.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// What the restricted sender is refused in every case.
constexpr uint32_t kRefused = SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment;

// The body that reads the file: the word is found by name at run time, so
// nothing of it is compiled into the definition.
constexpr const char* kRead = R"( "%f" "compileFromFile" find execWord )";

class DefinerRights : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-definer-rights");
    fs::current_path(dir_);
    // Compiling the file prints its secret (through the core's own `$`,
    // which a shadowing definition does not reach).
    file_ = (fs::path(dir_) / "secret.wxl").string();
    std::ofstream(file_) << "\"zq secret\" core\\$\n";
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static ApiSession session() {
    Result<ApiSession> s = NewPersistentSession();
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return s.value();
  }
  static ApiSessionSender sender(const ApiSession& p, uint32_t mask) {
    ApiSessionSender s = p.GetSender();
    s.SetSecurityRestrictions(mask);
    return s;
  }
  // `text` with every "%r" replaced by the reading body and every "%f" by
  // the file's path.
  std::string withRead(std::string text) const {
    for (size_t at; (at = text.find("%r")) != std::string::npos;) text.replace(at, 2, kRead);
    for (size_t at; (at = text.find("%f")) != std::string::npos;) text.replace(at, 2, file_);
    return text;
  }
  static bool refused(const std::optional<Error>& err) {
    return err && err->message().find("operation not allowed") != std::string::npos;
  }
  fs::path old_;
  std::string dir_;
  std::string file_;
};

TEST_F(DefinerRights, TheHostsUseOfAWordRunsUnderItsDefinersRights) {
  struct Case {
    const char* name;
    const char* define;  // sent by the definer
    const char* use;     // sent later by the host, unrestricted
  };
  const Case cases[] = {
      {"own name", ": helper %r ;", "helper"},
      {"own name, found and run by a word of the host's", ": helper %r ;", R"(: h "helper" find .exec^ ; h)"},
      {"own name, through its execution token", ": helper %r ;", R"("helper" find .xt exec)"},
      {"shadowed nl", ": nl %r ;", R"("x" $ nl)"},
      {"shadowed $", ": $ drop %r ;", R"("x" $)"},
      {"shadowed +", ": + drop drop %r ;", "1 2 +"},
      {"shadowed dup", ": dup %r ;", "5 dup"},
      {"shadowed + in a word the host defines afterwards", ": + drop drop %r ;", ": hostSum 1 2 + ; hostSum"},
      {"a word of the definer's that the host's word calls", ": helper %r ;", ": hostCall helper ; hostCall"},
      {"a record's method", R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#peek %r ;
         Rec.new^ const: rec)",
       "rec.peek^"},
      {"a record's method through a reference the host makes", R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#peek %r ;
         Rec.new^ const: rec)",
       "rec.peek~ ^"},
      {"a word the definer's word calls", ": inner %r ; : outer inner ;", "outer"},
      {"a defer word bound to a word of the definer's", "defer: hook : target %r ; &of target is hook", "hook"},
      // The execution token of the file's reader, which the definer may
      // not find by name, handed over as a plain number.
      {"a defer word bound to the reader's execution token", "defer: hook %x is hook", R"("%f" hook)"},
  };
  struct Rights {
    uint32_t definer;
    bool reads;
  };
  const Rights rights[] = {{kRefused, false}, {SR::FileRead, false}, {0, true}, {SR::Crypto, true}};
  for (const Case& c : cases) {
    for (const Rights& r : rights) {
      SCOPED_TRACE(testing::Message() << c.name << ", definer " << std::hex << r.definer);
      ApiSession p = session();
      std::string define = withRead(c.define);
      if (size_t at = define.find("%x"); at != std::string::npos) {
        auto [xt, xtErr] = sender(p, 0).Send(R"("compileFromFile" find .xt $)", 0);
        ASSERT_FALSE(xtErr) << xtErr->message();
        define.replace(at, 2, xt);
      }
      auto [defOut, defErr] = sender(p, r.definer).Send(define, 0);
      ASSERT_FALSE(defErr) << defErr->message();
      auto [out, err] = sender(p, 0).Send(withRead(c.use), 0);
      if (r.reads) {
        EXPECT_FALSE(err) << err->message();
        EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
      } else {
        EXPECT_TRUE(refused(err)) << (err ? err->message() : "no error");
        EXPECT_EQ(out.find("zq"), std::string::npos) << out;
      }
      // The host's own rights are whole again afterwards.
      auto [after, afterErr] = sender(p, 0).Send(withRead(R"("%f" compileFromFile)"), 0);
      EXPECT_FALSE(afterErr) << afterErr->message();
      EXPECT_NE(after.find("zq secret"), std::string::npos) << after;
      (void)p.Close();
    }
  }
}

// The definer's own words behave for it as they did: what it may do runs,
// what it may not is refused, also through its own shadowing names.
TEST_F(DefinerRights, TheDefinersOwnUseIsUnchanged) {
  ApiSession p = session();
  ApiSessionSender restricted = sender(p, kRefused);
  ASSERT_FALSE(restricted.Send(withRead(": helper %r ; : sq dup * ; : + - ;"), 0).second);
  auto [out, err] = restricted.Send("7 sq $ \" \" $ 5 2 + $", 0);
  EXPECT_FALSE(err) << err->message();
  EXPECT_EQ(out, "49 3");
  auto [readOut, readErr] = restricted.Send("helper", 0);
  EXPECT_TRUE(refused(readErr)) << (readErr ? readErr->message() : "no error");
  EXPECT_EQ(readOut.find("zq"), std::string::npos) << readOut;
  (void)p.Close();
}

// However a restricted definer's word ends, its caller goes on with its own
// rights: it reads the file in the same text right after the call.
TEST_F(DefinerRights, TheCallersRightsComeBackHoweverTheWordEnds) {
  struct Case {
    const char* name;
    const char* define;  // sent by the restricted definer
    const char* use;     // sent by the host; reads the file after the call
  };
  const Case cases[] = {
      {"return", ": quiet 1 drop ;", R"(quiet "%f" compileFromFile)"},
      {"return from a nested call", ": quiet 1 drop ; : outer quiet quiet ;", R"(outer "%f" compileFromFile)"},
      {"exit", ": leave exit 1 drop ;", R"(: h leave ; h "%f" compileFromFile)"},
      {"a throw the host catches", R"(: boom "boom" throw ;)",
       R"(: h try boom catch drop /try ; h "%f" compileFromFile)"},
      {"a throw caught inside the word, then a return", R"(: boom try "boom" throw catch drop /try ;)",
       R"(boom "%f" compileFromFile)"},
      {"a throw from a record's method, which the host catches",
       R"(TypedObject.newTypeDef^ >xs "Rec" x:.name! xs> TypedObject.makeType^
         : Rec#boom "boom" throw ;
         Rec.new^ const: rec)",
       R"(: h try rec.boom^ catch drop /try ; h "%f" compileFromFile)"},
      {"a throw through two of its words", R"(: boom "boom" throw ; : outer boom ;)",
       R"(: h try outer catch drop /try ; h "%f" compileFromFile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiSession p = session();
    ASSERT_FALSE(sender(p, kRefused).Send(withRead(c.define), 0).second);
    auto [out, err] = sender(p, 0).Send(withRead(c.use), 0);
    EXPECT_FALSE(err) << err->message();
    EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
    (void)p.Close();
  }
}

// A fault inside such a word ends the host's run; the task has its
// caller's mask back, and no kept call is left over for the next run.
TEST_F(DefinerRights, AFaultInsideTheWordLeavesNothingBehind) {
  ApiSession p = session();
  ASSERT_FALSE(sender(p, kRefused).Send(": bad 1 0 / ; : deep bad ;", 0).second);
  Task* task = p.session()->task();
  for (const char* use : {"bad", "deep", ": h deep ; h"}) {
    SCOPED_TRACE(use);
    auto [out, err] = sender(p, SR::Crypto).Send(use, 0);
    EXPECT_TRUE(err);
    EXPECT_EQ(task->restrict, SR::Crypto);
    EXPECT_TRUE(task->keptRights.empty());
  }
  (void)p.Close();
}

}  // namespace
}  // namespace wexel
