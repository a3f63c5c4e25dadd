// EventSysExec from the host side: the command runs on its own thread and
// its outcome arrives as one event on the loop's queue. Time bounds are
// generous on purpose; only the kill on close and the time limit are timed.
#include "tests/unit/support/builtins.h"
#include "internal/core/session/event_sys_exec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/core/value/counters.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {
namespace {

using Clock = std::chrono::steady_clock;

struct EventSysExecTest : ::testing::Test {
  void SetUp() override { wexel::test::ensureBuiltIns(); }
  static Ref<MethodRef> counterHandler() { return NewMethodRef(Value::object(makeRef<Counter>()), "inc"); }
  // The next queued entry, which must be an event of `source`.
  static Value nextEvent(EventSysExec* source) {
    auto [v, ok] = GetEventLoop()->pipe()->Pull();
    EXPECT_TRUE(ok);
    Event* e = v.objectAs<Event>();
    EXPECT_NE(e, nullptr);
    if (!e) return Value();
    EXPECT_EQ(e->Source.asObject(), source);
    EXPECT_EQ(e->Index, 0);
    return v;
  }
  // Waits (bounded) until only the test holds `x`: its thread has ended.
  static bool threadLetGo(EventSysExec* x, std::chrono::milliseconds bound) {
    Clock::time_point until = Clock::now() + bound;
    while (x->refCount() > 1 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return x->refCount() == 1;
  }
};

TEST_F(EventSysExecTest, ANonZeroExitIsASuccessWithItsCodeAndTheCombinedOutput) {
  Ref<EventSysExec> x =
      NewEventSysExec("sh", {"-c", "printf a; printf b >&2; exit 3"}, 0, hostHandler(counterHandler()));
  {
    Value ev = nextEvent(x.get());
    Event* e = ev.objectAs<Event>();
    ASSERT_TRUE(e && e->Params);
    ASSERT_EQ(e->Params->Len(), 3);
    EXPECT_EQ(e->Params->At(0).asString(), "ab");
    EXPECT_EQ(e->Params->At(1).asInt(), 3);
    EXPECT_TRUE(e->Params->At(2).asBool());
  }  // the event names its source
  x->Close();  // breaks the source's reference to itself
  EXPECT_TRUE(threadLetGo(x.get(), std::chrono::seconds(5)));
}

TEST_F(EventSysExecTest, TheTimeLimitKillsTheCommandAndKeepsTheOutputSoFar) {
  Clock::time_point start = Clock::now();
  Ref<EventSysExec> x = NewEventSysExec("sh", {"-c", "printf x; exec sleep 30"}, 1, hostHandler(counterHandler()));
  Value ev = nextEvent(x.get());
  Event* e = ev.objectAs<Event>();
  auto took = Clock::now() - start;
  ASSERT_TRUE(e && e->Params);
  ASSERT_EQ(e->Params->Len(), 3);
  EXPECT_EQ(e->Params->At(0).asString(), "x");
  EXPECT_EQ(e->Params->At(1).asString(), "timeout");
  EXPECT_FALSE(e->Params->At(2).asBool());
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  x->Close();
}

TEST_F(EventSysExecTest, AMissingProgramReportsThePlatformErrorAsAFailure) {
  Ref<EventSysExec> x = NewEventSysExec("wexel-no-such-program-here", {}, -5, hostHandler(counterHandler()));
  Value ev = nextEvent(x.get());
  Event* e = ev.objectAs<Event>();
  ASSERT_TRUE(e && e->Params);
  ASSERT_EQ(e->Params->Len(), 3);
  EXPECT_EQ(e->Params->At(0).asString(), "");
  ASSERT_TRUE(e->Params->At(1).isString());
  EXPECT_NE(e->Params->At(1).asString(), "");
  EXPECT_FALSE(e->Params->At(2).asBool());
  x->Close();
}

TEST_F(EventSysExecTest, CloseKillsARunningCommandAndNothingIsPosted) {
  // No time limit: only the close can end this command early.
  Ref<EventSysExec> x = NewEventSysExec("sleep", {"30"}, 0, hostHandler(counterHandler()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  x->Close();
  x->Close();  // closed for good
  EXPECT_TRUE(x->closed());
  EXPECT_TRUE(threadLetGo(x.get(), std::chrono::seconds(10)));
  EXPECT_EQ(GetEventLoop()->pipe()->Len(), 0);
}

TEST_F(EventSysExecTest, AForgottenHandlerClosesTheSourceInsteadOfPosting) {
  Ref<EventSysExec> x = NewEventSysExec("true", {}, 0, KeptHandler());
  EXPECT_TRUE(threadLetGo(x.get(), std::chrono::seconds(10)));
  EXPECT_TRUE(x->closed());
  EXPECT_EQ(GetEventLoop()->pipe()->Len(), 0);
}

}  // namespace
}  // namespace wexel
