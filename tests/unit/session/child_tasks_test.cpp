// Child tasks on a real session: spawning and output, the context lock
// while a tree lives, fault escalation through the tree, and reaping that
// leaves no thread, descriptor or task behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/session/session.h"
#include "internal/core/value/string_builder.h"

namespace wexel {
namespace {

Ref<Session> plainSession() {
  SessionOptions opts{SessionKindLocal, true, 0};
  Result<Ref<Session>> s = NewSession(&opts);
  // ASSERT macros return without a value, so they can't be used in a function that returns a Ref.
  EXPECT_TRUE(s.ok());
  // Children inherit both sinks; a plain session has no error sink.
  s.value()->SetStderr(Value::object(NewStringBuilder()));
  return s.value();
}

// Gives the text for failure messages: a fault comes before an error, and a run with neither gives
// an empty string.
std::string faultText(const RunResult& r) {
  if (r.Fault) return r.Fault->Message;
  if (r.Err) return r.Err->message();
  return "";
}

// Returns 0 when the directory can't be opened. For /proc/self/fd the count includes the
// descriptor opendir itself holds; each call adds the same one, so comparing two counts stays
// fair.
int countDir(const char* path) {
  int n = 0;
  if (DIR* d = opendir(path)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits (bounded) until the tree under `t` is idle and every child thread
// has ended.
bool waitIdle(Task* t) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Both conditions are needed, because a task can be off the tree's count while its thread is
    // still finishing. LiveChildTaskThreads takes no task, so it isn't tied to the tree under t.
    if (t->descendantCount.load() == 0 && LiveChildTaskThreads() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(ChildTasks, ChildWritesThenSignalsItsParent) {
  Ref<Session> s = plainSession();
  // The child writes before it puts true into done, and main reads done before it writes. That
  // handshake fixes the order of the two texts.
  RunResult r = s->RunScriptWithOutput(
      "1 pipe::new const: done\n"
      ": helloPip drop \"child ran\" $ true done >pipe ;\n"
      ": main Pip.newPipParams^ spawn: helloPip done pipe> drop \" / parent done\" $ ;\n"
      "main");
  EXPECT_EQ(r.Status, RunStatusOK) << faultText(r);
  EXPECT_EQ(r.Output, "child ran / parent done");
  EXPECT_TRUE(waitIdle(s->task()));
  // childrenMu guards the children list, so it is held even though the tree is already idle.
  std::lock_guard lk(s->task()->childrenMu);
  EXPECT_TRUE(s->task()->children.empty());
  EXPECT_EQ(s->task()->nextPipID, 1);
}

TEST(ChildTasks, ContextIsLockedWhileAChildLives) {
  Ref<Session> s = plainSession();
  Ref<StringBuilder> err = NewStringBuilder();
  s->SetStderr(Value::object(err));
  // blocker waits to read from go, so it is still alive when this run returns and the context
  // stays locked for the next one.
  RunResult r = s->RunScriptWithOutput(
      "1 pipe::new const: go\n"
      ": blocker drop go pipe> drop ;\n"
      ": start Pip.newPipParams^ spawn: blocker ;\n"
      "start");
  ASSERT_EQ(r.Status, RunStatusOK) << faultText(r);
  r = s->RunScriptWithOutput(": later 1 ;");
  // The refusal may show up in the output, in the run's fault or on the error sink, so all three
  // are searched together.
  std::string all = r.Output + faultText(r) + std::string(err->View());
  EXPECT_NE(all.find("is locked: cannot enter compile"), std::string::npos) << all;
  (void)s->RunScriptWithOutput("true go >pipe");
  ASSERT_TRUE(waitIdle(s->task()));
  // The same kind of definition that was refused above must compile once the child has been
  // reaped.
  r = s->RunScriptWithOutput(": later 41 1 + ; later $");
  EXPECT_EQ(r.Status, RunStatusOK) << faultText(r);
  EXPECT_EQ(r.Output, "42");
}

TEST(ChildTasks, FirstChildFaultReportsAndStopsTheTreeThenReArms) {
  Ref<Session> s = plainSession();
  // spin and main would both loop forever. The run can end only because the throw in bad, after 5
  // ms, stops the parent and the sibling too.
  const char* script =
      ": spin drop begin true while repeat ;\n"
      ": bad drop 5 delayMs \"boom\" throw ;\n"
      ": main Pip.newPipParams^ spawn: spin Pip.newPipParams^ spawn: bad begin 1 delayMs true while repeat ;\n"
      "main";
  RunResult r = s->RunScriptWithOutput(script);
  ASSERT_TRUE(waitIdle(s->task())) << "the looping sibling was not stopped";
  EXPECT_NE(r.Output.find("boom"), std::string::npos) << r.Output;
  // spin was spawned first and has id 1, so the reported fault must carry id 2, that of bad.
  EXPECT_EQ(s->task()->sessionFaultPipId, 2);
  // The tree is idle again: a later child fault is reported too.
  r = s->RunScriptWithOutput(": bad2 drop \"again\" throw ; : main2 Pip.newPipParams^ spawn: bad2 begin 1 delayMs true while repeat ; main2");
  ASSERT_TRUE(waitIdle(s->task()));
  EXPECT_NE(r.Output.find("again"), std::string::npos) << r.Output;
}

TEST(ChildTasks, ThousandChildrenLeaveNothingBehind) {
  Ref<Session> s = plainSession();
  // The words are defined and the session is idle before the baseline counts are taken, so setup
  // isn't mistaken for a leak.
  ASSERT_EQ(s->RunScriptWithOutput(": nop drop ; : once Pip.newPipParams^ spawn: nop ;").Status, RunStatusOK);
  ASSERT_TRUE(waitIdle(s->task()));
  int threads0 = countDir("/proc/self/task"), fds0 = countDir("/proc/self/fd");
  RunResult r = s->RunScriptWithOutput(": many 1000 begin dup 0 > while once 1 - repeat drop ; many");
  ASSERT_EQ(r.Status, RunStatusOK) << faultText(r);
  ASSERT_TRUE(waitIdle(s->task()));
  // A detached thread may still be on its way out after its last step.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (countDir("/proc/self/task") > threads0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Fewer threads or descriptors than at the start is fine; only growth counts as a leak.
  EXPECT_LE(countDir("/proc/self/task"), threads0);
  EXPECT_LE(countDir("/proc/self/fd"), fds0);
  std::lock_guard lk(s->task()->childrenMu);
  EXPECT_TRUE(s->task()->children.empty());
  // Ids are not reused after reaping: 1000 spawns leave the counter at 1000 although the children
  // list is empty.
  EXPECT_EQ(s->task()->nextPipID, 1000);
}

TEST(ChildTasks, SpawnRefusesBadParametersAndTokensBeforeStarting) {
  Ref<Session> s = plainSession();
  Task* t = s->task();
  Ref<AtomicDynamicObject> good = NewAtomicDynamicObject();
  good->Set("_stdout", Value::object(NewStringBuilder()));
  good->Set("_stderr", Value::object(NewStringBuilder()));
  Ref<AtomicDynamicObject> intOut = NewAtomicDynamicObject();
  intOut->Set("_stdout", Value::integer(5));
  Ref<AtomicDynamicObject> empty = NewAtomicDynamicObject();
  Ref<AtomicDynamicObject> noErr = NewAtomicDynamicObject();
  noErr->Set("_stdout", Value::object(NewStringBuilder()));
  // The rows follow the order of the checks: parent, parameters, _stdout, _stderr, then the token.
  // The noErr row needs a valid _stdout to get as far as _stderr. In the last row every bit of -1
  // is set, so the module slot, read as 32 unsigned bits, is 4294967295.
  struct Case {
    Task* parent;
    AtomicDynamicObject* params;
    int64_t xt;
    const char* want;
  } cases[] = {
      {nullptr, good.get(), 1, "spawnPip: nil parent"},
      {t, nullptr, 1, "spawnPip: nil PipParams AtomicDynamicObject"},
      {t, intOut.get(), 1, "spawnPip: PipParams._stdout must be TextWrite, got Int"},
      {t, empty.get(), 1, "spawnPip: PipParams._stdout must be TextWrite, got <nil>"},
      {t, noErr.get(), 1, "spawnPip: PipParams._stderr must be TextWrite, got <nil>"},
      {t, good.get(), 0, "wordFromXT: VirtXT was 0"},
      {t, good.get(), 0x7FFFFFFF, "Dictionary.GetByOrdinal: out of range 2147483647"},
      {t, good.get(), -1, "DCForModule: unknown module slot 4294967295"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      (void)spawnPip(c.parent, nullptr, c.xt, c.params);
    } catch (const Fault& f) {
      got = f.message();
    }
    EXPECT_EQ(got, c.want);
  }
  // A refused spawn must leave no trace: no descendant counted, no id used up and no thread
  // started.
  EXPECT_EQ(t->descendantCount.load(), 0);
  EXPECT_EQ(t->nextPipID, 0);
  EXPECT_EQ(LiveChildTaskThreads(), 0);
}

TEST(ChildTasks, CreateSubTaskNestsCountsAndReaps) {
  Ref<Session> s = plainSession();
  Task* root = s->task();
  auto [a, pa] = CreateSubTask(root);
  auto [b, pb] = CreateSubTask(a.get());
  EXPECT_EQ(a->name, root->name + "/pip");
  EXPECT_EQ(a->currentSearchOrder, root->currentSearchOrder);
  EXPECT_EQ(PipID(pa.get()), 1);
  EXPECT_EQ(PipID(pb.get()), 1);  // ids are per parent
  // The root counts descendants at every depth, so a and its child b make 2, although only a is a
  // direct child.
  EXPECT_EQ(root->descendantCount.load(), 2);
  EXPECT_TRUE(root->dc->IsLockedOrSealed());
  // A child whose run ended waits for its own descendants.
  notePipRunFinished(a.get());
  // a has finished but b still lives under it, so neither is reaped and the count stays at 2.
  EXPECT_EQ(root->descendantCount.load(), 2);
  notePipRunFinished(b.get());
  // Ending b lets both go: the count drops from 2 to 0 in one call, and with that the root's
  // context unlocks.
  EXPECT_EQ(root->descendantCount.load(), 0);
  EXPECT_FALSE(root->dc->IsLockedOrSealed());
  EXPECT_TRUE(root->children.empty());
  std::string msg;
  try {
    PipID(nullptr);
  } catch (const Fault& f) {
    msg = f.message();
  }
  EXPECT_EQ(msg, "Pip.ID: nil Pip");
}

}  // namespace
}  // namespace wexel
