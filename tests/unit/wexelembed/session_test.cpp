// Sessions through the embedding interface: creation, runs and their
// results, sends on the worker, host-type registration and closing. These
// tests build the whole global execution environment.
#include <gtest/gtest.h>

#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "internal/core/engine/task.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/session.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/string_builder.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. On failure the message of the refusal is printed.
ApiSession persistent() {
  Result<ApiSession> s = NewPersistentSession();
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return s.value();
}

// The false in the options gives a session that is not persistent: values left on its stack do not
// reach the next run, and RunEventLoop refuses it.
Ref<Session> plainSession() {
  SessionOptions opts{SessionKindLocal, false, 0};
  Result<Ref<Session>> s = NewSession(&opts);
  EXPECT_TRUE(s.ok());
  return s.value();
}

TEST(NewSession, RefusesMissingOptionsAndUnknownKind) {
  EXPECT_EQ(NewSession(nullptr).error().message(), "NewSession: nil SessionOptions");
  // Kind 2 is no known SessionKind, and the number is repeated in the message. The options are
  // otherwise those of plainSession, so only the kind can be refused.
  SessionOptions bad{2, false, 0};
  EXPECT_EQ(NewSession(&bad).error().message(), "NewSession: unknown SessionKind 2");
}

// The run count is looked up by id and not through the session, so it can still be asked for after
// Close. There -1 tells a closed session from an open one that has run nothing, which gives 0.
TEST(NewSession, TaskIsNamedAndStatsCountRuns) {
  Ref<Session> s = plainSession();
  EXPECT_EQ(s->task()->name, "session");
  EXPECT_EQ(s->task()->session, s.get());
  uint64_t id = s->StatsID();
  EXPECT_GT(id, 0u);
  EXPECT_EQ(sessionRunCount(id), 0);
  (void)s->RunScript("1 drop");
  (void)s->RunScript("2 drop");
  EXPECT_EQ(sessionRunCount(id), 2);
  (void)s->Close();
  EXPECT_EQ(sessionRunCount(id), -1);
}

// Sets the kind by hand, since the cases below need an input whose kind Run must refuse.
RunInput invalidInput() {
  RunInput in;
  in.kind = RunInput::Kind::Invalid;
  return in;
}

// Each case has one bad side. The output cases pass the valid script "1", so the input check lets
// them through and the message must come from the output check.
TEST(SessionRun, ValidatesInputAndOutputBeforeRunning) {
  Ref<Session> s = plainSession();
  struct Case {
    RunInput in;
    RunOutput out;
    const char* want;
  } cases[] = {
      {RunInput::string(""), RunOutput::none(), "session: empty script"},
      {RunInput::reader(nullptr), RunOutput::none(), "session: nil reader"},
      {RunInput::pipe(nullptr, nullptr), RunOutput::none(), "session: invalid input pipe"},
      {invalidInput(), RunOutput::none(), "session: invalid run parameter"},
      {RunInput::string("1"), RunOutput::writer(nullptr), "session: nil writer"},
      {RunInput::string("1"), RunOutput::pipe(nullptr), "session: invalid output pipe"},
      {RunInput::string("1"), RunOutput{RunOutput::Kind::Invalid, nullptr}, "session: invalid run parameter"},
  };
  for (Case& c : cases) {
    // The refusal comes from Run itself as an error Result, so there is no handle to wait on.
    Result<RunHandle> h = s->Run(c.in, c.out);
    ASSERT_FALSE(h.ok()) << c.want;
    EXPECT_EQ(h.error().message(), c.want);
  }
  // A handle that was never given a run does not block in Wait; it reports OK.
  EXPECT_EQ(RunHandle().Wait().Status, RunStatusOK);
}

// One session serves all the runs here, so the test also shows that a fault in one run leaves the
// session able to take the next.
TEST(SessionRun, ResultsCarryStatusAndTheOutputBeforeAFailure) {
  Ref<Session> s = plainSession();
  RunResult ok = s->RunScriptWithOutput("\"hi\" $");
  EXPECT_EQ(ok.Status, RunStatusOK);
  EXPECT_EQ(ok.Output, "hi");
  // RunScript leaves Output empty even though the script prints; only RunScriptWithOutput collects
  // the text.
  EXPECT_EQ(s->RunScript("\"quiet\" $").Output, "");

  // A throw while running gives the Faulted status and fills Fault, and what was printed before it
  // is kept. runResultError turns the same result into an error with the fault's message.
  RunResult faulted = s->RunScriptWithOutput("\"before\" $ : f \"boom\" throw ; f");
  EXPECT_EQ(faulted.Status, RunStatusFaulted);
  ASSERT_TRUE(faulted.Fault);
  EXPECT_EQ(faulted.Fault->Message, "boom");
  EXPECT_EQ(faulted.Output, "before");
  EXPECT_EQ(runResultError(faulted)->message(), "boom");

  // Text that ends inside a colon definition never gets to run, so this is an interpret error,
  // carried in Err and not in Fault.
  RunResult unfinished = s->RunScriptWithOutput(": g 1");
  EXPECT_EQ(unfinished.Status, RunStatusInterpretError);
  ASSERT_TRUE(unfinished.Err);
  EXPECT_NE(unfinished.Err->message().find("unfinished colon definition"), std::string::npos);
}

// The first send leaves 42 on the stack and the second prints it. In the plain session the same
// two steps end in a fault, because $ finds nothing to print.
TEST(SessionRun, OnlyAPersistentSessionKeepsItsStack) {
  ApiSession p = persistent();
  ApiSessionSender send = p.GetSender();
  (void)send.Send("42", 0);
  EXPECT_EQ(send.Send("$", 0).first, "42");

  Ref<Session> s = plainSession();
  (void)s->RunScript("42");
  RunResult r = s->RunScriptWithOutput("$");
  EXPECT_EQ(r.Status, RunStatusFaulted);
  (void)p.Close();
}

TEST(SessionRun, SetStdoutAppliesOnlyToPersistentSessions) {
  Ref<Session> s = plainSession();
  s->SetStdout(Value::object(NewStringBuilder()));  // nothing happens
  ApiSession p = persistent();
  Ref<StringBuilder> sb = NewStringBuilder();
  p.SetStdout(Value::object(sb));
  // The environment must hold the very builder that was passed in, which is why pointers are
  // compared and not contents.
  EXPECT_EQ(p.session()->persistentEnv()->StdoutObj.asObject(), sb.get());
  // A null value takes the builder away again and puts the null writer in its place, so later
  // output has somewhere to go.
  p.SetStdout(Value());
  EXPECT_EQ(p.session()->persistentEnv()->Stdout, nullTextWrite());
  (void)p.Close();
}

// An open session reports the empty script. Once closed, the same empty text reports the closed
// session, so the closed check has to come before the empty one.
TEST(Send, RefusesEmptyAndClosedInThatOrder) {
  ApiSession p = persistent();
  ApiSessionSender send = p.GetSender();
  EXPECT_EQ(send.Send("", 0).second->message(), "session: empty script");
  auto [out, err] = send.Send("\"partial\" $ \"bad\" throw", 0);
  EXPECT_EQ(out, "partial");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "bad");
  EXPECT_TRUE(p.Close().ok());
  EXPECT_TRUE(p.Close().ok());  // a second close returns at once
  EXPECT_EQ(send.Send("", 0).second->message(), "session: closed");
  EXPECT_EQ(send.Send("1", 0).second->message(), "session: closed");
  EXPECT_EQ(p.RunREPL().error().message(), "session: closed");
}

// A default ApiSession holds no session. Calls that need one return an error naming the operation
// instead of crashing, while Close succeeds and Break does nothing. The sender it gives tests
// false but can still be called.
TEST(Send, NullHandlesNameTheOperation) {
  ApiSession none;
  EXPECT_FALSE(none.GetSender());
  EXPECT_EQ(none.GetSender().Send("1", 0).second->message(), "Send: nil Session");
  EXPECT_EQ(none.RegisterTypes({}).error().message(), "RegisterTypes: nil Session");
  EXPECT_EQ(none.RunREPL().error().message(), "RunREPL: nil Session");
  EXPECT_EQ(none.RunEventLoop("x").error().message(), "RunEventLoop: nil Session");
  EXPECT_EQ(none.InterpretReader(nullptr).error().message(), "InterpretReader: nil Session");
  EXPECT_EQ(none.InterpretReaderPath(nullptr, "").error().message(), "InterpretReaderPath: nil Session");
  EXPECT_EQ(none.InitConfig("{}").error().message(), "InitConfig: nil Session");
  EXPECT_TRUE(none.Close().ok());
  none.Break();
}

// The task runs under the union of both masks: 0x2000 from the session and 0x1000 from the sender
// make 0x3000. The next sender has no mask of its own, so the task drops back to 0x2000: the mask
// is worked out afresh for a send and does not pile up.
TEST(Send, MasksCombineSenderAndSession) {
  ApiSession p = persistent();
  p.SetSecurityRestrictions(0x2000);
  ApiSessionSender a = p.GetSender();
  a.SetSecurityRestrictions(0x1000);
  (void)a.Send("1 drop", 0);
  EXPECT_EQ(p.session()->task()->restrict, 0x3000u);
  (void)p.GetSender().Send("1 drop", 0);
  EXPECT_EQ(p.session()->task()->restrict, 0x2000u);
  (void)p.Close();
}

TEST(Send, ConcurrentSendersEachGetTheirOwnReply) {
  ApiSession p = persistent();
  // The lambda holds the session by reference, so both threads must be joined before Close. Each
  // thread sends one letter of its own 20 times, so a swapped or merged reply shows up as a wrong
  // string.
  auto sendMany = [&](std::string letter) {
    ApiSessionSender s = p.GetSender();
    for (int i = 0; i < 20; ++i) {
      auto [out, err] = s.Send("\"" + letter + "\" $", 0);
      EXPECT_FALSE(err);
      EXPECT_EQ(out, letter);
    }
  };
  std::thread t1(sendMany, "a"), t2(sendMany, "b");
  t1.join();
  t2.join();
  (void)p.Close();
}

TEST(RunEventLoop, NeedsAPersistentSessionAndTheRootWord) {
  Ref<Session> s = plainSession();
  EXPECT_EQ(s->RunEventLoop("tuiRoot").error().message(), "RunEventLoop: persistent Session required");
  ApiSession p = persistent();
  // A root word that is not defined is raised as a C++ Fault and not returned in the Status, so a
  // caller has to be ready for both.
  try {
    (void)p.RunEventLoop("noSuchRoot");
    ADD_FAILURE() << "a missing root word raises";
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "RunEventLoopSession: missing colon word noSuchRoot (compile host trampoline first)");
  }
  // The task has taken the loop's name even though the run failed at the root word.
  EXPECT_EQ(p.session()->task()->name, "eventLoop");
  // The run lock was released on the way out.
  (void)p.GetSender().Send(": myRoot 7 drop ;", 0);
  EXPECT_TRUE(p.RunEventLoop("myRoot").ok());
  (void)p.Close();
}

// A stop that ends an event handler (`exit`) ends that handler only: the
// loop takes the next entry with the values that the handlers before it
// left on every stack, and what the stopped handler pushed (here on the
// data and X stacks, its receiver on the O stack) is gone.
TEST(RunEventLoop, AStopInAHandlerKeepsWhatTheHandlersBeforeItLeft) {
  reopenClosedEventLoop();  // an earlier test in this process may have closed it
  ApiSession p = persistent();
  // The five events are queued before the loop starts and run in order: stop, leave, stop, stop,
  // close. Each handler first drops the 0 that post minted its event with. A stop comes both
  // before and after leave, to check that it removes neither more nor less than its own values.
  // The close must come last, as it ends the loop.
  ASSERT_FALSE(p.GetSender().Send(R"(
TypedObject.newTypeDef^ >xs "Stopper" x:.name! xs> TypedObject.makeType^  Stopper.new^ const: stopper
: Stopper#leave drop 42 7 1 >xs ;
: Stopper#stop drop 99 2 >xs exit ;
: Stopper#close drop EventLoop.inst.close^ ;
: post 0 EventLoop.inst.mintEvent^ ;
stopper.stop~ post stopper.leave~ post stopper.stop~ post stopper.stop~ post stopper.close~ post
)", 0).second);
  ASSERT_TRUE(p.RunEventLoop("eventLoopRun").ok());
  RunProvider* rp = p.session()->persistentEnv();
  // Anything that is not an integer is listed as -1, so a stray object on a stack fails the
  // comparison instead of being skipped.
  auto ints = [](const Stack<Value>& st) {
    std::vector<int64_t> out;
    for (const Value& v : st.SnapshotItems()) out.push_back(v.isInt() ? v.asInt() : -1);
    return out;
  };
  // Only what leave pushed remains: 42 and 7 here and 1 on the X stack. No 99 or 2 from the three
  // stops is left.
  EXPECT_EQ(ints(rp->DataStack), (std::vector<int64_t>{42, 7}));
  EXPECT_EQ(ints(rp->XStack), std::vector<int64_t>{1});
  EXPECT_EQ(rp->OStack.Len(), 0);
  (void)p.Close();
}

// Two separate host classes, so that the records below carry different class ids and are refused
// for their names alone.
struct Thing final : Object {
  static constexpr const char* kHostName = "Thing";
  Thing() : Object(classIdOf<Thing>(), kCapTyped) {}
};
struct Other final : Object {
  static constexpr const char* kHostName = "Other";
  Other() : Object(classIdOf<Other>(), kCapTyped) {}
};

// Records are taken in order and nothing is rolled back: Thing comes before the record with the
// empty name, so scripts can use it although the call returned an error.
TEST(RegisterTypes, StopsAtTheFirstBadRecordKeepingEarlierOnes) {
  ApiSession p = persistent();
  std::vector<TypeReg> regs{NewTypeReg<Thing>("Thing", [](Type*) {}), NewTypeReg<Other>("", [](Type*) {})};
  EXPECT_EQ(p.RegisterTypes(regs).error().message(), "RegisterTypes: empty type name (use NewTypeReg)");
  EXPECT_EQ(p.GetSender().Send("Thing $", 0).first, "Type: Thing");
  // Built by hand, since NewTypeReg would fill in the function that this case leaves null.
  TypeReg noReg{"Lonely", 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(p.RegisterTypes({noReg}).error().message(), "RegisterTypes: nil reg for type \"Lonely\" (use NewTypeReg)");
  EXPECT_EQ(p.RegisterTypes({NewTypeReg<Other>("String", [](Type*) {})}).error().message(),
            "RegisterTypes: type name \"String\" already registered");
  (void)p.Close();
}

TEST(InterpretReader, RunsAReaderAndMapsItsResult) {
  ApiSession p = persistent();
  EXPECT_EQ(p.InterpretReader(nullptr).error().message(), "session: nil reader");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The size less one leaves out the terminating NUL, which is not part of the script.
  const char text[] = ": f \"from a reader\" throw ; f\n";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
  // The reader sees the end of the text only when the write end is closed; left open, the run
  // would wait for more input.
  close(fds[1]);
  Status st = p.InterpretReaderPath(std::make_shared<OsFile>(fds[0], "pipe", true), "script.wxl");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "from a reader");
  (void)p.Close();
}

}  // namespace
}  // namespace wexel

namespace wexel {
namespace {

// A break with no run in progress must not be kept for the next one. The script prints 1 + 2 and
// then 4 with nothing between them, hence "34".
TEST(Break, WhileIdleLeavesNothingBehind) {
  Ref<Session> s = plainSession();
  s->Break();
  RunResult r = s->RunScriptWithOutput("1 2 + $ 4 $");
  EXPECT_EQ(r.Status, RunStatusOK);
  EXPECT_EQ(r.Output, "34");
}

}  // namespace
}  // namespace wexel

namespace wexel {
namespace {

// An interpreter thread made ahead runs the work it is handed on itself, with
// the large stack, and Run returns once the work is done; made and dropped
// unused, it ends without running anything.
TEST(InterpreterThreadAhead, RunsTheWorkOnItsOwnThreadOrEndsUnused) {
  { InterpreterThreadAhead unused; }
  InterpreterThreadAhead ahead;
  std::thread::id ran;
  // Stays 0 if the attributes cannot be read, so the size check at the end then fails instead of
  // passing unnoticed.
  size_t stack = 0;
  ahead.Run([&] {
    ran = std::this_thread::get_id();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  });
  // A default id stands for no thread, so this proves that the work ran at all; the next line
  // proves that it did not run on the caller's thread.
  EXPECT_NE(ran, std::thread::id());
  EXPECT_NE(ran, std::this_thread::get_id());
  // 64 shifted left by 20 is 67108864 bytes, or 64 MiB, the least stack size accepted here.
  EXPECT_GE(stack, size_t(64) << 20);
}

}  // namespace
}  // namespace wexel
