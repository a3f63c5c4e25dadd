// An event's handler runs under the rights of whoever made its source (or
// handed it the handler), and of whoever runs the loop: the narrower of the
// two. A send refused file reading cannot read a file later through a
// handler that an unrestricted run of the loop calls, and a handler made by
// unrestricted code keeps every right it had.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/session/event_loop.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// The handlers, defined by unrestricted code so that only their makers'
// rights tell the cases apart. Each takes what its source pushes, ends the
// loop's run (the null entry), closes its source, says that it ran and
// then reads the file.
constexpr const char* kPrelude = R"(
TypedObject.newTypeDef^ >xs "Probe" x:.name! x:.fields Any "src" !{} drop xs> TypedObject.makeType^
Probe.new^ const: probe
: Probe#onNone
  null EventLoop.inst.pipe >pipe o:.src Null? nif o:.src.close^ then
  "ran " $ "secret.txt" File.readText^ $ ;
: Probe#onOne drop o:.onNone^ ;
: Probe#onThree drop drop drop o:.onNone^ ;
: Probe#onQuiet drop null EventLoop.inst.pipe >pipe "ran " $ ;
probe .onNone~ const: h0
probe .onOne~ const: h1
probe .onThree~ const: h3
)";

class HandlerRights : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-handler-rights");
    fs::current_path(dir_);
    std::ofstream("secret.txt") << "zq secret\n";
  }
  void TearDown() override {
    reopenClosedEventLoop();  // what a case left queued goes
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
  fs::path old_;
  std::string dir_;
};

TEST_F(HandlerRights, AHandlerRunsUnderItsMakersRightsAndTheRunners) {
  struct Source {
    const char* name;
    const char* make;  // sent by the maker; the event is posted or on its way
    bool key = false;  // the host presses a key before the loop runs
  };
  const Source sources[] = {
      {"timer", "h0 EventTimer.new^ probe.src! 0 Interval.millisecond dt::* probe.src.eventAfter^"},
      {"timer at a past instant", "h0 EventTimer.new^ probe.src! DateTime.now^ probe.src.eventAt^"},
      {"ticker", "h0 EventTicker.new^ probe.src! 5 Interval.millisecond dt::* probe.src.eventEvery^"},
      {"again", "h0 EventAgain.new^ probe.src! probe.src.again^"},
      {"key subscriber", "h1 EventEscFn.new^ probe.src! probe.src.start^", true},
      {"background command", R"("true" StringList.new^ 5 h3 EventSysExec.new^ probe.src!)"},
      {"minted event", "h1 0 EventLoop.inst.mintEvent^"},
      // A reference the maker makes itself keeps its rights wherever it
      // goes, also straight into the loop's queue.
      {"own reference in the queue", "DynamicObject.new^ >xs probe .onOne~ x:.handler! xs> EventLoop.inst.pipe >pipe"},
  };
  struct Rights {
    uint32_t maker, runner;
    bool reads;
  };
  const Rights rights[] = {
      {SR::FileRead, 0, false},  // the maker's refusal goes with the handler
      {0, 0, true},              // an unrestricted handler keeps its rights
      {0, SR::FileRead, false},  // and the runner's own refusal still counts
      {SR::FileWrite, 0, true},  // a refusal of something else takes nothing
  };
  for (const Source& src : sources) {
    for (const Rights& r : rights) {
      SCOPED_TRACE(testing::Message() << src.name << ", maker " << std::hex << r.maker << ", runner " << r.runner);
      reopenClosedEventLoop();
      ApiSession p = session();
      auto [preludeOut, preludeErr] = p.GetSender().Send(kPrelude, 0);
      ASSERT_FALSE(preludeErr) << preludeErr->message();
      auto [madeOut, madeErr] = sender(p, r.maker).Send(src.make, 0);
      ASSERT_FALSE(madeErr) << madeErr->message();
      if (src.key) FeedEscLatch(3);
      auto [out, err] = sender(p, r.runner).Send("eventLoopRun", 0);
      EXPECT_NE(out.find("ran "), std::string::npos) << out;
      if (r.reads) {
        EXPECT_FALSE(err) << err->message();
        EXPECT_NE(out.find("zq secret"), std::string::npos) << out;
      } else {
        EXPECT_TRUE(err && err->message().find("operation not allowed") != std::string::npos)
            << (err ? err->message() : "no error");
        EXPECT_EQ(out.find("zq"), std::string::npos) << out;
      }
      (void)p.Close();
    }
  }
}

// The loop's task gets its own rights back after a narrowed handler, also
// when the handler fails: the root word reads the file once the loop ends.
TEST_F(HandlerRights, TheRunnersRightsComeBackAfterANarrowedHandler) {
  struct Case {
    const char* name;
    const char* handler;
  };
  const Case cases[] = {{"quiet", "probe .onQuiet~"}, {"refused", "probe .onOne~"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopenClosedEventLoop();
    ApiSession p = session();
    ASSERT_FALSE(p.GetSender().Send(kPrelude, 0).second);
    ASSERT_FALSE(p.GetSender().Send(R"(: afterLoop eventLoopRun "secret.txt" File.readText^ $ ;)", 0).second);
    ASSERT_FALSE(sender(p, SR::FileRead).Send(std::string(c.handler) + " 0 EventLoop.inst.mintEvent^", 0).second);
    Ref<StringBuilder> out = NewStringBuilder(), errOut = NewStringBuilder();
    p.SetStdout(Value::object(out));
    p.SetStderr(Value::object(errOut));
    // The loop's run starts from the last send's mask: an unrestricted one.
    ASSERT_FALSE(p.GetSender().Send("1 drop", 0).second);
    EXPECT_TRUE(p.RunEventLoop("afterLoop").ok());
    // A refused handler's fault is reported once, by the loop (on the
    // environment's standard output, as fault reports are).
    const std::string shown(out->View());
    EXPECT_NE(shown.find("zq secret"), std::string::npos) << shown;
    const size_t at = shown.find("operation not allowed");
    EXPECT_EQ(at != std::string::npos, std::string(c.name) == "refused") << shown;
    if (at != std::string::npos) {
      EXPECT_EQ(shown.find("operation not allowed", at + 1), std::string::npos) << shown;
    }
    (void)p.Close();
  }
}

}  // namespace
}  // namespace wexel
