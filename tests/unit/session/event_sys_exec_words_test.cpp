// EventSysExec as scripts see it: the operand checks and the restriction of
// `new`, and `_onComplete` handing the event's parameters to the handler.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/task.h"
#include "internal/core/session/event_sys_exec.h"
#include "internal/core/session/sys.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/word_bits.h"

#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

using test::Script;

// Peeks rather than gets, so that asking for the count never creates a loop; with no loop there is
// nothing queued and the answer is 0.
int64_t queued() {
  EventLoop* loop = PeekEventLoop();
  return loop ? loop->pipe()->Len() : 0;
}

// Each case has one operand of the wrong type and three good ones, so the expected message can
// only come from that operand.
TEST(EventSysExecWords, NewRefusesOperandsBeforeTakingAnyAndStartsNothing) {
  Script run;
  Value handler = Value::object(NewMethodRef(Value::object(makeRef<Counter>()), "inc"));
  Value list = Value::object(NewStringList());
  struct Case {
    Value command, args, seconds, handler;
    const char* error;
  } cases[] = {
      {Value::string("true"), list, Value::integer(0), Value::integer(1), "expected MethodRef, got Int"},
      {Value::string("true"), list, Value::floating(1), handler, "expected Int, got Float"},
      {Value::string("true"), Value::string("x"), Value::integer(0), handler, "expected StringList, got String"},
      {Value::integer(7), list, Value::integer(0), handler, "expected String, got Int"},
  };
  for (const Case& c : cases) {
    Stack<Value>& ds = run.rp->DataStack;
    // A refused call leaves its four operands behind and the cases share one stack; without this
    // the second case would find 8 values, not 4.
    ds.Clear();
    ds.Push(c.command);
    ds.Push(c.args);
    ds.Push(c.seconds);
    ds.Push(c.handler);
    EXPECT_NE(run("EventSysExec.new^").find(c.error), std::string::npos) << c.error;
    ASSERT_EQ(ds.Len(), 4) << c.error;
    // Comparing the raw bits of the bottom and top operands shows that the same values are still
    // in place, not merely the same number of them.
    EXPECT_EQ(ds.Get(0).bits(), c.command.bits()) << c.error;
    EXPECT_EQ(ds.Get(3).bits(), c.handler.bits()) << c.error;
  }
  EXPECT_EQ(queued(), 0);
}

TEST(EventSysExecWords, TheCommandRestrictionRefusesNew) {
  Script run;
  run.task->restrict = SR::SysExec;
  EXPECT_NE(run("Counter.new^ >xs \"true\" StringList.new^ 0 x:.inc~ EventSysExec.new^").find("operation not allowed"),
            std::string::npos);
  EXPECT_EQ(queued(), 0);
  // A fresh script, as the refused line above stopped part way and its task still carries the
  // restriction.
  Script other;
  other.task->restrict = 0x4;  // another bit leaves it alone
  EXPECT_EQ(other("Counter.new^ >xs \"true\" StringList.new^ 0 x:.inc~ EventSysExec.new^ .close^ xdrop"), "");
}

TEST(EventSysExecWords, OnCompletePushesTheThreeParametersAndCallsTheHandler) {
  Script run;
  Ref<Counter> calls = makeRef<Counter>();
  // A command that never finishes on its own: the events here are made by
  // hand, and the close at the end kills it.
  Ref<EventSysExec> x = NewEventSysExec("sleep", {"30"}, 0, hostHandler(Value::object(calls), "inc"));
  // The handler the event carries is the source's own method; the counter's `inc` is reached only
  // through it.
  Ref<MethodRef> internal = NewMethodRef(Value::object(x), "_onComplete");
  auto eventWith = [&](std::vector<Value> params) {
    return Value::object(makeRef<Event>(Value::object(x), hostHandler(internal), 0, ParamsToList(std::move(params))));
  };
  Stack<Value>& ds = run.rp->DataStack;
  // Two parameters where three are expected: the count is checked before the handler is called, so
  // the counter stays at 0.
  ds.Push(eventWith({Value::string("out"), Value::integer(3)}));
  // The source goes on top of the event: `>xs` takes it off, which leaves the event as the operand
  // of `_onComplete`.
  ds.Push(Value::object(x));
  EXPECT_NE(run(">xs x:._onComplete^ xdrop").find("EventSysExec._onComplete: expected 3 params"),
            std::string::npos);
  EXPECT_EQ(calls->Value(), 0);

  ds.Clear();
  ds.Push(eventWith({Value::string("out"), Value::integer(3), Value::boolean(true)}));
  ds.Push(Value::object(x));
  // Each `$` prints the top value, so the reversed output shows the parameters were pushed in list
  // order: "out", then 3, then true on top.
  EXPECT_EQ(run(">xs x:._onComplete^ xdrop $ \" \" $ $ \" \" $ $"), "true 3 out");
  EXPECT_EQ(calls->Value(), 1);

  // Once closed, a late event is dropped.
  x->Close();
  ds.Clear();
  ds.Push(eventWith({Value::string("out"), Value::integer(0), Value::boolean(true)}));
  ds.Push(Value::object(x));
  EXPECT_EQ(run(">xs x:._onComplete^ xdrop"), "");
  EXPECT_EQ(calls->Value(), 1);
  // The late event itself was still taken off the stack, and none of its parameters were pushed.
  EXPECT_EQ(ds.Len(), 0);
}

}  // namespace
}  // namespace wexel
