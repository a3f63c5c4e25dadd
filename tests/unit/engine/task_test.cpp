#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// The global context registered as the core module, as the start-up of the
// global execution environment leaves it. Every test calls this first, so
// the core module is the first one this process registers.
DictionaryContext* globalEnv() {
  static DictionaryContext* g = [] {
    DictionaryContext* dc = NewGlobalDictionaryContext(GetTypeRegistrar());
    InitializeCoreReservedDTSlots(dc);
    SetGlobalDC(dc);
    RegisterCoreModule(dc);
    dc->dict()->Add(NewWord("first", WordFlags::Colon));
    return dc;
  }();
  return g;
}

Word* addWord(DictionaryContext* dc, const char* name, uint32_t flags = WordFlags::Colon) {
  Word* w = NewWord(name, flags);
  dc->dict()->Add(w);
  return w;
}

TEST(Modules, CoreIsModuleOneAndFirstWordXT) {
  DictionaryContext* g = globalEnv();
  EXPECT_EQ(g->name(), "global");
  EXPECT_EQ(g->moduleId(), 1);
  EXPECT_EQ(g->dict()->moduleId(), 1);
  EXPECT_EQ(g->dict()->maxSize(), 5000);
  EXPECT_EQ(g->ct()->MaxSize(), 50000);
  EXPECT_EQ(g->dt()->MaxSize(), 1000);
  EXPECT_EQ(g->dt()->Len(), 3);
  EXPECT_EQ(g->dict()->GetByOrdinal(0)->XT(), 4294967297);
  EXPECT_EQ(Modules::Get().DCForModule(nullptr, 1), g);
  EXPECT_EQ(CoreModule()->prefix, "core");
  RegisterCoreModule(g);  // same context again: fine
  EXPECT_EQ(faultOf([] { RegisterCoreModule(NewGlobalDictionaryContext(nullptr)); }),
            "RegisterCoreModule: core already registered with a different DC");
}

TEST(Modules, RegistryIdsAndRefusals) {
  globalEnv();
  Modules& reg = Modules::Get();
  DictionaryContext* dc = NewDictionaryContext("reg-a", 8, 4, 8, 4, 8, 4, nullptr);
  Module* a = NewModule("reg-a", dc, "a");
  reg.AddModule(a);
  EXPECT_GT(a->moduleId, 1);
  EXPECT_EQ(dc->moduleId(), a->moduleId);
  EXPECT_EQ(dc->dict()->moduleId(), a->moduleId);

  Module* dup = NewModule("reg-a", NewDictionaryContext("x", 8, 4, 8, 4, 8, 4, nullptr), "x");
  EXPECT_EQ(faultOf([&] { reg.AddModule(dup); }), "AddModule: duplicate module name \"reg-a\"");
  EXPECT_EQ(dup->moduleId, 0);
  EXPECT_EQ(faultOf([&] { reg.AddModule(nullptr); }), "AddModule: nil module");
  EXPECT_EQ(faultOf([&] { reg.AddModule(NewModule("", dc, "")); }), "AddModule: empty name");
  EXPECT_EQ(faultOf([&] { reg.AddModule(NewModule("no-dc", nullptr, "")); }), "AddModule: nil dc");
  EXPECT_EQ(faultOf([&] { reg.DCForModule(nullptr, 0); }), "DCForModule: moduleId 0 not implemented");

  int64_t old = a->moduleId;
  reg.abandonModule(a);
  EXPECT_EQ(reg.moduleByID(old), nullptr);
  EXPECT_EQ(reg.moduleByName("reg-a"), nullptr);
  EXPECT_EQ(faultOf([&] { reg.DCForModule(nullptr, old); }), "DCForModule: unknown module slot " + std::to_string(old));
  Module* b = NewModule("reg-b", NewDictionaryContext("reg-b", 8, 4, 8, 4, 8, 4, nullptr), "b");
  reg.AddModule(b);
  EXPECT_GT(b->moduleId, old);  // ids are never reused

  reg.finishInstall(b, "  pkg  ", " 1.2 ", " p ");
  EXPECT_EQ(b->name, "pkg");
  EXPECT_EQ(b->version, "1.2");
  EXPECT_EQ(b->dc->name(), "pkg");
  EXPECT_EQ(reg.moduleByName("pkg"), b);
  EXPECT_EQ(reg.moduleByName("reg-b"), nullptr);
  ASSERT_TRUE(b->requiresList);
  EXPECT_TRUE(b->requiresList->empty());
}

TEST(Tasks, CoreAndLocalTasks) {
  DictionaryContext* g = globalEnv();
  Ref<Task> core = CreateCoreTask();
  EXPECT_EQ(core->name, "core");
  EXPECT_EQ(core->compileModID, 1);
  EXPECT_EQ(core->dc, g);
  EXPECT_TRUE(core->systemMode);
  ASSERT_EQ(core->currentSearchOrder->size(), 1u);
  EXPECT_EQ((*core->currentSearchOrder)[0]->prefix, "core");

  Ref<Task> l1 = CreateLocalTask();
  Ref<Task> l2 = CreateLocalTask();
  auto isLocalName = [](const std::string& n) {
    if (n.rfind("local:", 0) != 0) return false;
    std::string num = n.substr(6);
    if (!num.empty() && num[0] == '-') num.erase(0, 1);
    return !num.empty() && num.find_first_not_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(isLocalName(l1->name)) << l1->name;
  EXPECT_NE(l1->name, l2->name);
  EXPECT_FALSE(l1->systemMode);
  EXPECT_EQ(l1->restrict, 0u);
  EXPECT_EQ(l1->dc->name(), l1->name);
  EXPECT_EQ(l1->dc->dict()->maxSize(), 4096);
  EXPECT_EQ(l1->dc->ct()->MaxSize(), 32768);
  EXPECT_EQ(l1->dc->dt()->MaxSize(), 8192);
  ASSERT_NE(l1->dc->tr(), nullptr);
  EXPECT_EQ(l1->dc->tr()->Parent(), GetTypeRegistrar());
  Module* m = Modules::Get().moduleByID(l1->compileModID);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dc, l1->dc);
  EXPECT_EQ(m->requiresList, l1->currentSearchOrder);  // the same list object
  ASSERT_EQ(l1->currentSearchOrder->size(), 2u);
  EXPECT_EQ((*l1->currentSearchOrder)[0]->prefix, "local");
  EXPECT_EQ((*l1->currentSearchOrder)[1]->module, CoreModule());
  EXPECT_EQ(faultOf([] { newTaskForModule("t", 5, nullptr); }), "newTaskForModule(\"t\"): nil dc");
}

TEST(RunProvider, FreshEnvironment) {
  DictionaryContext* g = globalEnv();
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  for (int i = 0; i < 1024; ++i) rp->DataStack.Push(Value::integer(i));
  EXPECT_EQ(faultOf([&] { rp->DataStack.Push(Value()); }), "Stack overflow: dataStack");
  for (int i = 0; i < 1024; ++i) rp->OStack.Push(Value::integer(i));  // the return limit, not 256
  EXPECT_EQ(faultOf([&] { rp->OStack.Push(Value()); }), "Stack overflow: oStack");
  for (int i = 0; i < 256; ++i) rp->ZStack.Push(Value());
  EXPECT_EQ(faultOf([&] { rp->ZStack.Push(Value()); }), "Stack overflow: zStack");
  EXPECT_TRUE(rp->Stdin->GetNextRune().second);
  rp->Stdout->WriteString("discarded");
  ASSERT_NE(rp->findScope(), nullptr);
  EXPECT_EQ(rp->findScope()->Base(), g);
  EXPECT_EQ(faultOf([&] { rp->setParser(nullptr); }), "SetParser: nil Parser");
  EXPECT_EQ(faultOf([] { ResetFindScopeBase(nullptr, nullptr); }), "ResetFindScopeBase: nil RunProvider");
}

// A local task attached to the core module and one more module "m".
struct Fixture {
  Ref<Task> task = CreateLocalTask();
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  Module* lib;

  explicit Fixture(const std::string& libName) {
    DictionaryContext* dc = NewDictionaryContext(libName, 16, 4, 16, 4, 16, 4, nullptr);
    lib = NewModule(libName, dc, "m");
    Modules::Get().AddModule(lib);
    task->sessionModules = task->currentSearchOrder;  // the session shares its list with the task
    task->sessionModules->push_back(NewModuleReference(lib, "m"));
  }
};

TEST(FindNameInTask, OrderQualifiedNamesAndRestrictions) {
  DictionaryContext* g = globalEnv();
  Fixture fx("find-lib");
  Task* t = fx.task.get();
  Word* coreW = addWord(g, "find-both");
  Word* libW = addWord(fx.lib->dc, "find-both");
  Word* localW = addWord(t->dc, "find-local-core");
  addWord(g, "find-local-core");
  addWord(fx.lib->dc, "lib-only");

  EXPECT_EQ(FindNameInTask(t, fx.rp.get(), "find-local-core").word, localW);  // local shadows core
  FoundWord f = FindNameInTask(t, fx.rp.get(), "find-both");
  EXPECT_EQ(f.word, coreW);  // core shadows imports until `using`
  EXPECT_EQ(f.xt, coreW->XT());

  runUsingPrefixes(t, {"m"});
  EXPECT_EQ(FindNameInTask(t, fx.rp.get(), "find-both").word, libW);
  runUsingPrefixes(t, {"core", "local"});  // lib left out of the order...
  EXPECT_EQ(FindNameInTask(t, fx.rp.get(), "find-both").word, coreW);
  f = FindNameInTask(t, fx.rp.get(), "m\\lib-only");  // ...but still reachable qualified
  EXPECT_EQ(f.word, fx.lib->dc->dict()->GetByName("lib-only"));
  EXPECT_EQ(DecodeXT(f.xt).moduleId, fx.lib->moduleId);
  for (const char* plain : {"\\lib-only", "lib-only\\", "m\\", "x\\lib-only", "m\\nothing"})
    EXPECT_FALSE(FindNameInTask(t, fx.rp.get(), plain).ok) << plain;

  Word* threads = addWord(t->dc, "find-threads");
  threads->srFlags = SR::Threads;
  Word* sys = addWord(t->dc, "find-sys", WordFlags::Colon | WordFlags::System);
  t->restrict = SR::Threads;
  EXPECT_EQ(faultOf([&] { FindNameInTask(t, fx.rp.get(), "find-threads"); }), "operation not allowed");
  EXPECT_EQ(faultOf([&] { FindNameInTask(t, fx.rp.get(), "find-sys"); }), "operation not allowed");
  t->restrict = 0;
  t->systemMode = true;
  EXPECT_EQ(FindNameInTask(t, fx.rp.get(), "find-sys").word, sys);
  EXPECT_EQ(FindNameInTask(t, fx.rp.get(), "find-threads").word, threads);

  EXPECT_EQ(faultOf([&] { FindNameInTask(nullptr, nullptr, "x"); }), "FindNameInTask: nil Task or DictionaryContext");
}

// The environment keeps the names it found; whatever could change a
// search's answer is seen at the next look-up of the name.
TEST(FindNameInTask, FoundNamesFollowChanges) {
  DictionaryContext* g = globalEnv();
  Fixture fx("found-lib");
  Task* t = fx.task.get();
  RunProvider* rp = fx.rp.get();
  WithTaskFindScope(rp, t);
  Word* coreW = addWord(g, "found-name");
  auto find = [&](Task* task, const char* name) { return FindNameInTask(task, rp, name).word; };
  ASSERT_EQ(find(t, "found-name"), coreW);
  EXPECT_EQ(find(t, "found-name"), coreW);

  // A word of an earlier context of the order shadows the one found before;
  // rolled back, it no longer does.
  const int64_t localLen = t->dc->dict()->Len();
  Word* localW = addWord(t->dc, "found-name");
  EXPECT_EQ(find(t, "found-name"), localW);
  t->dc->dict()->RollbackTo(localLen);
  EXPECT_EQ(find(t, "found-name"), coreW);

  // A module joining the order, then put first.
  Word* libW = addWord(fx.lib->dc, "found-lib-name");
  EXPECT_EQ(find(t, "found-lib-name"), libW);
  addWord(fx.lib->dc, "found-name");
  runUsingPrefixes(t, {"m"});
  EXPECT_EQ(find(t, "found-name"), fx.lib->dc->dict()->GetByName("found-name"));
  runUsingDefault(t);
  EXPECT_EQ(find(t, "found-name"), coreW);

  // A grown list seen without a new list; another task through the same
  // environment; the restriction checked at every look-up.
  Fixture other("found-other");
  Word* otherW = addWord(other.lib->dc, "found-other-name");
  EXPECT_EQ(find(t, "found-other-name"), nullptr);
  t->currentSearchOrder->push_back(NewModuleReference(other.lib, "o"));
  EXPECT_EQ(find(t, "found-other-name"), otherW);
  Word* twin = addWord(t->dc, "found-twin");
  Word* otherTwin = addWord(other.task->dc, "found-twin");
  EXPECT_EQ(find(t, "found-twin"), twin);
  EXPECT_EQ(find(other.task.get(), "found-twin"), otherTwin);
  EXPECT_EQ(find(t, "found-twin"), twin);
  coreW->srFlags = SR::Threads;
  t->restrict = SR::Threads;
  EXPECT_EQ(faultOf([&] { find(t, "found-name"); }), "operation not allowed");
  t->restrict = 0;
  coreW->srFlags = 0;
}

TEST(Using, ReorderAndDefault) {
  globalEnv();
  Fixture fx("using-lib");
  Task* t = fx.task.get();
  auto prefixes = [&] {
    std::vector<std::string> out;
    for (const auto& r : *t->currentSearchOrder) out.push_back(r->prefix);
    return out;
  };
  ModuleRefListPtr shared = t->sessionModules;
  runUsingPrefixes(t, {});
  EXPECT_EQ(t->currentSearchOrder, shared);
  runUsingPrefixes(t, {"m", "core", "m"});
  EXPECT_EQ(prefixes(), (std::vector<std::string>{"m", "core", "local"}));
  EXPECT_EQ(faultOf([&] { runUsingPrefixes(t, {"local", "nope"}); }), "using: unknown prefix \"nope\"");
  EXPECT_EQ(prefixes(), (std::vector<std::string>{"m", "core", "local"}));
  EXPECT_EQ(shared->size(), 3u);  // the attached list never changes

  fx.rp->DataStack.Push(Value::object(NewStringListFromSlice({"local"})));
  runUsing(t, fx.rp.get());  // the opcode's form: pops a StringList
  EXPECT_EQ(prefixes(), (std::vector<std::string>{"local", "m", "core"}));
  fx.rp->DataStack.Push(Value::integer(1));
  EXPECT_EQ(faultOf([&] { runUsing(t, fx.rp.get()); }), "type mismatch: expected StringList, got Int");

  runUsingDefault(t);
  EXPECT_EQ(t->currentSearchOrder, shared);
  DictionaryContext* later = NewDictionaryContext("using-later", 8, 4, 8, 4, 8, 4, nullptr);
  Module* lm = NewModule("using-later", later, "later");
  Modules::Get().AddModule(lm);
  shared->push_back(NewModuleReference(lm, "later"));  // a later import shows at once
  EXPECT_EQ(prefixes().back(), "later");

  Ref<Task> bare = makeRef<Task>();
  EXPECT_EQ(faultOf([&] { runUsingDefault(bare.get()); }), "using-default: Task has no Session.modules");
  EXPECT_EQ(faultOf([&] { runUsingPrefixes(bare.get(), {"x"}); }), "using: no Session.modules / search order");
  EXPECT_EQ(faultOf([&] { runUsingPrefixes(nullptr, {"x"}); }), "using: nil Task");
}

TEST(WithTaskFindScope, BuildsFromSearchOrder) {
  DictionaryContext* g = globalEnv();
  Fixture fx("scope-lib");
  Task* t = fx.task.get();
  runUsingPrefixes(t, {"m"});  // order: m, local, core
  WithTaskFindScope(fx.rp.get(), t);
  FindScope* fs = fx.rp->findScope();
  ASSERT_EQ(fs->Len(), 3);
  EXPECT_EQ(fs->At(0), fx.lib->dc);  // first entry searched first
  EXPECT_EQ(fs->Base(), g);

  for (int i = 0; i < 16; ++i) t->currentSearchOrder->push_back((*t->currentSearchOrder)[0]);
  EXPECT_EQ(faultOf([&] { WithTaskFindScope(fx.rp.get(), t); }), "Stack overflow: findScopes");
  EXPECT_EQ(fx.rp->findScope(), fs);  // the old scope stays

  Ref<Task> plain = newTaskForModule("plain", t->compileModID, t->dc);  // no search order
  WithTaskFindScope(fx.rp.get(), plain.get());
  ASSERT_EQ(fx.rp->findScope()->Len(), 2);
  EXPECT_EQ(fx.rp->findScope()->At(0), t->dc);
  EXPECT_EQ(fx.rp->findScope()->Base(), g);
}

// A break from another thread may read the task's cell just as the
// activation that owns it ends. Shared ownership keeps the cell alive, the
// stale stop is never seen by a later activation, and a break that lands
// while an activation runs is seen by it.
TEST(Break, FromAnotherThreadAcrossActivations) {
  globalEnv();
  Ref<Task> t = CreateLocalTask();
  Break(nullptr);
  t->Break();  // not running: nothing to do

  std::atomic<bool> done{false};
  std::thread breaker([&] {
    while (!done.load(std::memory_order_acquire)) t->Break();
  });
  for (int i = 0; i < 2000; ++i) {
    ForceOpRef cell = t->publishNewForceOp();  // an activation starts
    cell->set(ForceOpCell::kExec);             // a native method injects an opcode
    (void)cell->take();
    t->exchangeForceOp(nullptr);  // Stop: the task publishes no cell
    cell.reset();                 // the activation's own reference is gone
  }
  ForceOpRef running = t->publishNewForceOp();
  while (!running->stopRequested()) std::this_thread::yield();
  EXPECT_EQ(running->take(), ForceOpCell::kStop);
  done.store(true, std::memory_order_release);
  breaker.join();

  t->exchangeForceOp(nullptr);
  EXPECT_EQ(t->forceOpCell(), nullptr);
  ForceOpRef fresh = t->publishNewForceOp();
  EXPECT_EQ(fresh->peek(), 0);  // a later run starts clean
  EXPECT_EQ(t->forceOpCell(), fresh.get());
}

}  // namespace
}  // namespace wexel
