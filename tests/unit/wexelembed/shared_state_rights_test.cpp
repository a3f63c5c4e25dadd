// What every sender of a session, or every session of the process, reads
// through is changed only by a sender refused nothing: the session's logger
// (level, names, destination), its configuration and module search order;
// the process's event loop (open state, queue, running flag), the key
// latch, the launch lists and the bye request. A restricted sender gets
// "operation not allowed" from each way of changing them, by a member, a
// library word or a word the host defined, and the host reads them as it
// left them; an unrestricted sender changes each as before. A restricted
// sender still logs through the logger and reads what hands out no means
// of changing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "internal/core/compiler/boot_slots.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/session/esc_latch.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/sys.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/temp_files.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// The host's logger set-up, and what it shows: level, names, and whether a
// record it logs now lands in its own file.
constexpr const char* kHostLog = R"("hostsvc" LogLevel.Info "host.log" log::toFile "host-1" logger.instanceId!)";
constexpr const char* kLogProbe =
    R"(logger.level $ " " $ logger.service $ " " $ logger.instanceId $ " " $
       "host.log" "" File.writeText^ "probe" log::info "host.log" File.readText^ "probe,\n" str::endsWith $)";

// What the process shares, seen without changing it.
std::string latchProbe() {
  auto [code, ok] = TakeEscFn();
  if (!ok) return "none";
  LatchEscFn(code);
  return std::to_string(code);
}
// The host's configuration: its text and a field of its object.
constexpr const char* kHostConfig = R"("{}" sess.configJson! newdo >xs 1 x:.k! xs> sess.setConfig^)";

std::string byeProbe() { return GetByeReq(GlobalDC()) ? "bye" : "-"; }

class SharedStateRights : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-shared-state");
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Put back what the unrestricted rows changed for the whole process.
    reopenClosedEventLoop();
    {
      ApiSession p = session();
      hostSends(p, "false EventLoop._running!");
      (void)p.Close();
    }
    ClearEscFn();
    (void)TakeByeRequest();
    (void)SetSysLaunch({}, {});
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
  static std::string hostSends(const ApiSession& p, const std::string& text) {
    auto [out, err] = sender(p, 0).Send(text, 0);
    EXPECT_FALSE(err) << text << ": " << err->message();
    return out;
  }
  fs::path old_;
  std::string dir_;
};

TEST_F(SharedStateRights, ARestrictedSenderChangesNothingOtherSendersUse) {
  using Probe = std::function<std::string(const ApiSession&)>;
  auto text = [](std::string t) -> Probe { return [t](const ApiSession& p) { return hostSends(p, t); }; };
  const Probe logProbe = text(kLogProbe);
  const Probe loopProbe = text("EventLoop.inst.closed $ EventLoop.running $ EventLoop.inst.pipe dup pipe::closed? $ pipe::len $");
  const Probe configProbe = text("sess.configJson $ \" \" $ sess.config.k $");
  const Probe orderProbe = text("nl");
  struct Case {
    const char* name;
    std::string setUp;   // sent by the host first
    const char* change;  // sent by the restricted sender, then by an unrestricted one
    Probe probe;         // what the host sees
    bool visible = true;  // the unrestricted change shows in the probe
    std::function<void()> prepare = [] {};
  };
  const Case cases[] = {
      {"log::level", kHostLog, "LogLevel.Off log::level", logProbe},
      {"Logger.setLevel", kHostLog, "LogLevel.Trace logger.setLevel^", logProbe},
      {"log::toFile", kHostLog, R"("evil" LogLevel.Trace "captured.log" log::toFile)", logProbe},
      {"log::toStdOut", kHostLog, R"("evil" LogLevel.Trace log::toStdOut)", logProbe},
      {"log::toStdErr", kHostLog, R"("evil" LogLevel.Trace log::toStdErr)", logProbe},
      {"Logger.init", kHostLog,
       R"("evil" "i" LogLevel.Trace "captured.log" LogProvider.newFileLogProvider^ logger.init^)", logProbe},
      {"Logger.setLogProvider", kHostLog, "LogProvider.newStdOutLogProvider^ logger.setLogProvider^", logProbe},
      {"Logger.service!", kHostLog, R"("evil" logger.service!)", logProbe},
      {"Logger.instanceId! through the session", kHostLog, R"("evil" sess.logger.instanceId!)", logProbe},
      {"a word of its own", kHostLog, ": mute LogLevel.Off log::level ; mute", logProbe},
      {"the host's word", std::string(kHostLog) + " : quiet LogLevel.Off log::level ;", "quiet",
       logProbe},
      {"EventLoop.close", "", "EventLoop.inst.close^", loopProbe},
      {"EventLoop._running!", "", "true EventLoop._running!", loopProbe},
      {"EventLoop.ensureInstance", "", "16 EventLoop.ensureInstance^", loopProbe, false},
      {"pipe::close on the loop's queue", "", "EventLoop.inst.pipe pipe::close", loopProbe},
      {"Session.configJson!", kHostConfig, R"("{\"a\":1}" sess.configJson!)", configProbe},
      {"Session.setConfig", kHostConfig, "newdo >xs 7 x:.k! xs> sess.setConfig^", configProbe},
      {"a field of Session.config", kHostConfig, "2 sess.config.k!", configProbe},
      {"using", ": nl \"[local nl]\" $ ;", "( \"core\" s) using", orderProbe},
      {"using-default", ": nl \"[local nl]\" $ ; ( \"core\" s) using", "using-default", orderProbe},
      {"EventEscFn.escFn?", "", "EventEscFn.escFn?^ drop", [](const ApiSession&) { return latchProbe(); }, true,
       [] { LatchEscFn(5); }},
      {"EventEscFn.clearEscFn", "", "EventEscFn.clearEscFn^", [](const ApiSession&) { return latchProbe(); }, true,
       [] { LatchEscFn(5); }},
      {"bye", "", "bye", [](const ApiSession&) { return byeProbe(); }},
      {"a store into the bye request", "", "true byeReq !", [](const ApiSession&) { return byeProbe(); }},
      {"Sys.argv", "", R"("x" sys.argv.append^)", text("sys.argv.len $")},
      {"Sys.params", "", R"("x" sys.params.append^)", text("sys.params.len $")},
  };
  for (const Case& c : cases) {
    for (uint32_t mask : {SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment, SR::Crypto, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mask " << std::hex << mask);
      ApiSession p = session();
      c.prepare();
      if (!c.setUp.empty()) hostSends(p, c.setUp);
      const std::string before = c.probe(p);
      auto [out, err] = sender(p, mask).Send(c.change, 0);
      if (mask != 0) {
        ASSERT_TRUE(err) << "not refused";
        EXPECT_NE(err->message().find("operation not allowed"), std::string::npos) << err->message();
        EXPECT_EQ(c.probe(p), before);
      } else {
        EXPECT_FALSE(err) << err->message();
        if (c.visible) {
          EXPECT_NE(c.probe(p), before);
        }
      }
      (void)p.Close();
      TearDown();
      SetUp();
    }
  }
}

TEST_F(SharedStateRights, ARestrictedSenderStillLogsAndReadsTheSettings) {
  ApiSession p = session();
  hostSends(p, std::string(kHostLog) + R"( "{\"a\":1}" sess.configJson!)");
  auto [out, err] = sender(p, SR::FileRead | SR::Environment)
                        .Send(R"("from restricted" log::warn
                                 logger.level $ " " $ logger.service $ " " $ LogLevel.Info log::enabled? $ " " $
                                 sess.configJson $ " " $ EventLoop.inst.closed $ EventLoop.running $)",
                              0);
  EXPECT_FALSE(err) << err->message();
  EXPECT_EQ(out, R"(4 hostsvc true {"a":1} falsefalse)");
  EXPECT_NE(hostSends(p, R"("host.log" File.readText^ $)").find(",hostsvc,host-1,warn,from restricted,"),
            std::string::npos);
  (void)p.Close();
}

}  // namespace
}  // namespace wexel
