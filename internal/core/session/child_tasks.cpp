#include "internal/core/session/child_tasks.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/engine/modules.h"
#include "internal/core/session/pipe.h"
#include "internal/core/session/sync_text_write.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

std::atomic<int64_t> gLiveChildThreads{0};

Task* rootOf(Task* t) noexcept {
  while (t->parent) t = t->parent.get();
  return t;
}

// Adds `delta` to the descendant count of `t` and of every ancestor above
// it. Returns true when the topmost count (the root's) reached 0.
bool addToAncestors(Task* t, int64_t delta) noexcept {
  bool rootIdle = false;
  for (Task* a = t; a; a = a->parent.get()) {
    int64_t now = a->descendantCount.fetch_add(delta, std::memory_order_acq_rel) + delta;
    if (!a->parent) rootIdle = now <= 0;
  }
  return rootIdle;
}

// The latch re-arms once the tree is idle: a later generation of children
// gets its first fault reported too.
void rearmIfIdle(Task* root) noexcept {
  if (root->descendantCount.load(std::memory_order_acquire) <= 0)
    root->sessionFaultOnce.store(false, std::memory_order_release);
}

bool treeStopped(Task* t) noexcept { return rootOf(t)->sessionFaultOnce.load(std::memory_order_acquire); }

// The child's thread: one nested run of the word, then the bookkeeping. The
// run scope makes a stop that arrives before the activation starts stick.
void childMain(Ref<Task> child, std::unique_ptr<RunProvider> rp, Word* w) {
  {
    Task::RunScope scope(child.get());
    if (!treeStopped(child.get())) {
      try {
        // The result is dropped: a fault has been escalated by the run loop.
        (void)runExecWord(child.get(), rp.get(), w);
      } catch (...) {
        // Nothing may leave the thread.
      }
    }
  }
  rp.reset();  // lets go of the sinks and the parameters
  try {
    notePipRunFinished(child.get());
  } catch (...) {
  }
  child = Ref<Task>();
  gLiveChildThreads.fetch_sub(1, std::memory_order_acq_rel);
}

// The sink a child is given: synchronised, and shared with the parent's own
// environment when it is the parent's current sink, so that both write
// through one lock.
Value shareSink(Value& parentObj, const Value& given, RunProvider* parentRp, bool isErr) {
  Object* g = given.asObject();
  if (parentRp && parentObj.isObject()) {
    Object* p = parentObj.asObject();
    if (p == g) {
      Value s = synchronisedSink(given);
      if (isErr) parentRp->setStderr(s);
      else parentRp->setStdout(s);
      return s;
    }
    if (SyncTextWrite* ps = parentObj.objectAs<SyncTextWrite>(); ps && ps->inner().asObject() == g) return parentObj;
  }
  return synchronisedSink(given);
}

Value requireSink(AtomicDynamicObject* params, const char* key, const char* msg) {
  Value v = params->HasField(key) ? params->Get(key) : Value();
  if (!v.isObject() || !v.asObject()->asTextWrite()) raiseLabelledMismatch(msg, v);
  return v;
}

}  // namespace

int64_t PipID(const Pip* p) {
  if (!p) raise("Pip.ID: nil Pip");
  return p->id;
}

int64_t LiveChildTaskThreads() noexcept { return gLiveChildThreads.load(std::memory_order_acquire); }

Word* wordFromXT(const Task* task, int64_t xt) {
  if (xt == 0) raise("wordFromXT: VirtXT was 0");
  XTPlace at = placeOfXT(task, xt, task ? task->dc : nullptr);
  Dictionary* d = at.dc ? at.dc->dict() : nullptr;
  if (!d) raisef("wordFromXT: nil DC for xt %v", Value::integer(xt));
  Word* w = d->GetByOrdinal(at.ordinal);
  if (!w) raisef("wordFromXT: invalid xt %v", Value::integer(xt));
  return w;
}

std::pair<Ref<Task>, Ref<Pip>> CreateSubTask(Task* parent) {
  if (!parent) raise("CreateSubTask: nil parent");
  if (!parent->dc) raise("CreateSubTask: parent has nil dc");
  Ref<Task> child = makeRef<Task>();
  child->name = parent->name + "/pip";
  child->compileModID = parent->compileModID;
  child->attachDC(parent->dc);
  child->compilerState = NewCompilerState(parent->dc, child.get());
  child->parent = Ref<Task>(parent);
  child->restrict = parent->restrict;
  child->session = parent->session;
  child->sessionModules = parent->sessionModules;
  child->currentSearchOrder = parent->currentSearchOrder;  // the same list, not a copy

  Ref<Pip> pip;
  {
    std::lock_guard lk(parent->childrenMu);
    child->pipId = ++parent->nextPipID;
    if (!parent->dc->hasLockFn()) {
      // Holds the root for good: the predicate stays on the context.
      Ref<Task> root(rootOf(parent));
      parent->dc->setLockFn([root] { return root->descendantCount.load(std::memory_order_acquire) > 0; });
    }
    pip = makeRef<Pip>(child->pipId, child);
    parent->children[child->pipId] = Ref<Object>(pip.get());
    addToAncestors(parent, 1);
  }
  return {std::move(child), std::move(pip)};
}

Ref<Pip> spawnPip(Task* parent, RunProvider* parentRp, int64_t xt, AtomicDynamicObject* params) {
  if (!parent) raise("spawnPip: nil parent");
  if (!params) raise("spawnPip: nil PipParams AtomicDynamicObject");
  Value out = requireSink(params, "_stdout", "spawnPip: PipParams._stdout must be TextWrite, got %T");
  Value err = requireSink(params, "_stderr", "spawnPip: PipParams._stderr must be TextWrite, got %T");
  Word* w = wordFromXT(parent, xt);

  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  Value childOut = parentRp ? shareSink(parentRp->StdoutObj, out, parentRp, false) : synchronisedSink(out);
  Value childErr;
  if (err.asObject() == out.asObject()) childErr = childOut;
  else childErr = parentRp ? shareSink(parentRp->StderrObj, err, parentRp, true) : synchronisedSink(err);

  auto [child, pip] = CreateSubTask(parent);
  std::string base = "pip";
  Value name = params->HasField("_name") ? params->Get("_name") : Value();
  if (name.isString() && !name.asString().empty()) base = std::string(name.asString());
  else if (!w->name.empty()) base = w->name;
  child->name = base + "#" + std::to_string(pip->id);

  rp->setStdout(childOut);
  rp->setStderr(childErr);
  rp->DataStack.Push(Value::object(Ref<AtomicDynamicObject>(params)));

  gLiveChildThreads.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread(childMain, child, std::move(rp), w).detach();
  } catch (...) {
    // No thread: undo the registration so the tree does not stay locked.
    gLiveChildThreads.fetch_sub(1, std::memory_order_acq_rel);
    notePipRunFinished(child.get());
    raise("spawnPip: cannot start thread");
  }
  return pip;
}

void notePipRunFinished(Task* child) {
  if (!child) return;
  {
    std::lock_guard lk(child->childrenMu);
    child->runFinished = true;
  }
  tryReap(child);
}

void tryReap(Task* t) {
  if (!t || !t->parent) return;
  bool finished;
  int64_t id;
  {
    std::lock_guard lk(t->childrenMu);
    finished = t->runFinished;
    id = t->pipId;
  }
  if (!finished || t->descendantCount.load(std::memory_order_acquire) > 0) return;
  Ref<Task> parent = t->parent;
  Ref<Object> dropped;  // released outside the lock
  {
    // The thread that removes the child is the one that counts it out: its
    // own thread and its last descendant's reaping may both get here.
    std::lock_guard lk(parent->childrenMu);
    auto it = parent->children.find(id);
    if (it == parent->children.end()) return;
    dropped = std::move(it->second);
    parent->children.erase(it);
  }
  if (addToAncestors(parent.get(), -1)) rearmIfIdle(rootOf(parent.get()));
  tryReap(parent.get());
}

void propagateFaultDown(Task* t) {
  if (!t) return;
  std::vector<Ref<Task>> kids;
  {
    std::lock_guard lk(t->childrenMu);
    kids.reserve(t->children.size());
    for (auto& [id, obj] : t->children)
      if (Pip* p = static_cast<Pip*>(obj.get())) kids.push_back(p->task);
  }
  for (const Ref<Task>& k : kids) {
    k->Break();
    propagateFaultDown(k.get());
  }
}

void escalateFaultUp(Task* task, const RunFaultPtr& f, RunProvider* rp) {
  if (!task || !f) return;
  Task* root = rootOf(task);
  bool expected = false;
  if (!root->sessionFaultOnce.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  {
    std::lock_guard lk(root->childrenMu);
    root->sessionFault = f;
    root->sessionFaultPipId = task == root ? 0 : task->pipId;
  }
  // The report goes out before the root is stopped: a root whose run ends
  // may stop reading the output (a captured run hands its text back).
  if (task->parent && rp) {
    try {
      WriteRunFaultReport(rp, f);
    } catch (...) {
      // A sink that fails cannot take the report's thread down.
    }
  }
  propagateFaultDown(root);
  // A faulting root has already left its activation; a child's fault stops
  // the root's run as well.
  if (task != root) root->Break();
  rearmIfIdle(root);
}

// ---------------------------------------------------------------- language side

namespace {

// (spawnPip) ( params xt -- ): both operands are checked where they lie.
void opSpawnPip(Activation& a) {
  Stack<Value>& ds = a.rp->DataStack;
  if (ds.Len() < 2) raisef("Stack underflow: %s", ds.name());
  const Value& xt = ds.AddrAt(0);
  if (!xt.isInt()) raiseTypeMismatch("Int", xt);
  const Value& pv = ds.AddrAt(1);
  AtomicDynamicObject* params = pv.objectAs<AtomicDynamicObject>();
  if (!params && !pv.isNull()) raiseTypeMismatch("*AtomicDynamicObject", pv);
  int64_t x = xt.asInt();
  Ref<AtomicDynamicObject> keep(params);
  ds.Drop();
  ds.Drop();
  (void)spawnPip(a.task, a.rp, x, keep.get());
}

void nativePipNewPipParams(RunFrame* f, const TypeObjPair&) {
  if (!f || !f->rp) raise("Pip.newPipParams: nil RunFrame/RP");
  Ref<AtomicDynamicObject> p = NewAtomicDynamicObject();
  p->Set("_stdout", f->rp->StdoutObj);
  p->Set("_stderr", f->rp->StderrObj);
  f->ds().Push(Value::object(p));
}

constexpr NativeMember kPipClassMethods[] = {
    {"newPipParams", nativePipNewPipParams},
};

}  // namespace

void registerPipTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(Pip::kHostName, nullZero, MakePointerTypeCheckCoerce<Pip>(Pip::kHostName));
  t->restrict = SR::Threads;
  t->registerNativeClassMethods(kPipClassMethods);
  reg->RegisterCurrentType(t);
  Pip::languageType = t;
}

void installChildTaskOpHandlers() { setOpHandler(OpSpawnPip, opSpawnPip); }

}  // namespace wexel
