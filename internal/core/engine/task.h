// Task: one thread of control of the interpreter: the state the inner
// interpreter advances while it runs code for one owner (the core
// bootstrap, a session, a child task), plus the fields of the task tree.
//
// Threading: a task's run state and stacks belong to the thread running it.
// Other threads reach a running task only through its forced-operation cell
// (Break), whose publication is guarded by a small mutex so a breaking thread
// always holds a live reference; the tree fields are written under
// childrenMu or atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/core/engine/modules.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/force_op.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class Word;
class DictionaryContext;
class CompilerState;
class Session;
struct RunFault;
struct DoneChan;


class Task final : public Object {
 public:
  static constexpr const char* kHostName = "Task";
  static inline Type* languageType = nullptr;

  // The first task made installs the value layer's reader of restriction
  // masks, so member checks see the task's own mask.
  Task();
  // The end of a local task retires its module (see CreateLocalTask).
  ~Task() override;
  Type* WexelType() const override { return languageType; }

  std::string name;
  int64_t ip = 0;
  int64_t compileModID = 0;
  DictionaryContext* dc = nullptr;
  // Sets dc and counts the task among the context's tasks until it ends.
  void attachDC(DictionaryContext* d);
  // The module CreateLocalTask made for this task, and the name it got.
  Module* ownedModule = nullptr;
  std::string ownedModuleName;
  std::shared_ptr<CompilerState> compilerState;
  Word* pendingExecWord = nullptr;
  int64_t pendingExecCS = 0;
  int64_t pendingForceOp = 0;
  bool pendingThrow = false;
  int64_t rsNestFloor = 0;
  std::shared_ptr<DoneChan> doneChan;  // the engine's one-slot result queue
  int64_t advisoryTimeoutS = 0;
  uint32_t restrict = 0;
  bool systemMode = false;

  // ---- rights kept by running code
  // A colon word defined by a task that was refused rights keeps those
  // refusals (its prologue, OpKeepRights): while a call of it runs, the
  // task's mask is the caller's mask and the definer's together. Each such
  // call that has not returned has an entry here, oldest first: the mask
  // its caller ran with and the return-stack depth of the frame its caller
  // pushed for it. Only the thread running the task touches it.
  struct KeptRights {
    uint32_t callerMask;
    int64_t depth;
  };
  std::vector<KeptRights> keptRights;

  // ---- task tree
  Ref<Task> parent;  // strong: a child needs its root while it runs; reaping drops the child
  int64_t pipId = 0;
  std::mutex childrenMu;
  std::unordered_map<int64_t, Ref<Object>> children;  // id -> Pip, under childrenMu
  int64_t nextPipID = 0;                               // under childrenMu
  std::atomic<int64_t> descendantCount{0};
  bool runFinished = false;  // under childrenMu
  // Set by the tree's first escalated fault; cleared once the tree is idle.
  std::atomic<bool> sessionFaultOnce{false};
  std::shared_ptr<const RunFault> sessionFault;  // under childrenMu
  int64_t sessionFaultPipId = 0;                 // under childrenMu

  Value pls;                  // task-local storage, made on first use
  Session* session = nullptr;  // weak back pointer; null for the bootstrap core task
  // The session's attached-module list (shared with the session; null
  // without a session) and the search order (first entry searched first).
  ModuleRefListPtr sessionModules;
  ModuleRefListPtr currentSearchOrder;

  // ---- forced-operation cell of the running activation
  // The running thread's view: no lock (only that thread replaces it).
  ForceOpCell* forceOpCell() const noexcept { return forceOpRaw_; }
  // A fresh cell holding 0, published as the task's forceOp.
  ForceOpRef publishNewForceOp();
  // Replaces the published cell (nested runs restore the outer one; Stop
  // publishes none) and returns the previous one.
  ForceOpRef exchangeForceOp(ForceOpRef cell);
  // Another thread's view: a reference that keeps the cell alive.
  ForceOpRef forceOpShared() const;

  // Writes Stop into the running activation's cell. While a script, prompt
  // line or handler runs (inside a RunScope) the break is also recorded, so
  // it stops the whole of it: every activation published or put back before
  // the scope ends starts stopped, and the outer interpreter reads no more
  // tokens. A break while nothing runs leaves nothing behind.
  // Then it wakes the host calls that a break must cut short (BreakScope::Wake).
  void Break();
  bool breakRequested() const noexcept { return breakPending_.load(std::memory_order_acquire); }
  BreakWakers& breakWakers() noexcept { return breakWakers_; }

  // ---- the piece of work a break ends
  // The piece is what one break ends: a whole unit of work (a RunScope: a
  // sent script with the event loop it runs itself, a prompt line, a
  // child's run), or, in a front-end's event loop, whose driver runs the
  // loop again after a break, one event's handler (from one take to the
  // next). A break marks its piece (true) for good. The events a piece
  // posts carry it, and an event loop drops those still queued once their
  // piece is broken: a later run would do a part of what the broken one
  // meant to (one of a pair of events, a step of a chain) and report it
  // done.
  using WorkPiece = std::shared_ptr<std::atomic<bool>>;
  // The running thread's piece (null outside a unit of work); for that
  // thread only.
  WorkPiece workPiece() const;
  // An event loop's take: where each event is a piece of its own
  // (eachEventAPiece), the running thread starts a new piece; nothing
  // outside a unit of work.
  void beginWorkPiece();
  // Set by the front-end's event-loop driver while it runs the loop.
  bool eachEventAPiece = false;

  // Whether the task's run on this thread is asked to stop: Stop in the
  // cell of its running activation, or the break recorded for the whole
  // unit of work. For the thread that runs the task (it reads the cell that
  // only that thread replaces); the probe of its BreakScope.
  static bool breakProbe(const void* task) noexcept;

  // While it lives, every host wait on this thread hears a break of the
  // task (BreakScope::requested(), waitForDescriptor, BreakScope::Wake):
  // the run makes itself known to its thread once, and no member that may
  // wait opens anything of its own. Task::RunScope and every activation of
  // the inner interpreter open one, so whatever starts a run (a session's
  // run, a prompt line, an event handler, a child task, a module's compile)
  // is heard. A nested run of the same task opens nothing more; one of
  // another task on the same thread (a module's compile under `install`)
  // is heard beside the outer one, whose break ends its waits too. Ends
  // with its C++ scope, by a fault too.
  class HeardBreak {
   public:
    explicit HeardBreak(Task* t) noexcept : scope_(&Task::breakProbe, t, t ? &t->breakWakers_ : nullptr) {}

   private:
    BreakScope scope_;
  };

  // Marks a whole unit of work (one script run, one prompt line, one run of
  // an event handler). Scopes nest; the outermost one's end forgets a break.
  // The unit's waits hear the task's break (HeardBreak), those between its
  // activations too (the source of a script read from a pipe).
  class RunScope {
   public:
    explicit RunScope(Task* t);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    Task* t_;
    HeardBreak heard_;
  };

 private:
  std::atomic<bool> breakPending_{false};
  int activeRuns_ = 0;  // under forceOpMu_
  WorkPiece piece_;     // replaced by the running thread under forceOpMu_
  mutable std::mutex forceOpMu_;
  ForceOpRef forceOp_;
  ForceOpCell* forceOpRaw_ = nullptr;
  DictionaryContext* countedDC_ = nullptr;  // the context attachDC counted us on
  BreakWakers breakWakers_;
};

// Null-tolerant forms.
inline void Break(Task* t) {
  if (t) t->Break();
}
// True once a break asks the run of the frame to stop: Stop in its cell, or,
// for a member called outside an activation (a compound name walked at the
// prompt has no cell), the break recorded on its task. For waits on other
// threads, which the run's own BreakScope does not reach (a watcher that
// shuts a listener down, a command's runner); valid while the member runs.
StopProbe breakProbeOf(const RunFrame* f);

// ---- rights kept by running code (see Task::keptRights)

// A call of a word that keeps `mask` begins, in the frame at `depth`: the
// task's mask gains `mask` until the call ends.
void enterKeptRights(Task* t, uint32_t mask, int64_t depth);
// The call entered at `depth` returns: the caller's mask comes back. Only
// the newest call can return, and only into the frame it was entered in;
// anything else (a prologue cell met elsewhere) changes nothing.
void leaveKeptRights(Task* t, int64_t depth) noexcept;
// A throw lands in the frame at `depth`: every call entered at that depth
// or above has ended, and the mask of the oldest one's caller comes back.
void endKeptRightsFrom(Task* t, int64_t depth) noexcept;
// Ends every call after the first `n` (a run that ends, however it ends,
// ends the calls it entered).
void endKeptRightsAfter(Task* t, size_t n) noexcept;

// Ends, when it goes, every call of a kept-rights word entered while it
// lived: one per activation of the loop.
class KeptRightsFloor {
 public:
  explicit KeptRightsFloor(Task* t) noexcept : t_(t), n_(t->keptRights.size()) {}
  ~KeptRightsFloor() {
    if (t_->keptRights.size() > n_) endKeptRightsAfter(t_, n_);
  }
  KeptRightsFloor(const KeptRightsFloor&) = delete;
  KeptRightsFloor& operator=(const KeptRightsFloor&) = delete;

 private:
  Task* t_;
  size_t n_;
};

// Raises "GetPls: nil Task"; makes the DynamicObject on first use.
Value GetPls(Task* t);

// A task on a module: name, ip 0, compile module, context and a new compiler
// state; everything else zero. Raises "newTaskForModule(%q): nil dc".
Ref<Task> newTaskForModule(std::string_view name, int64_t moduleId, DictionaryContext* dc);

// "core", module 1, core-only search order, system mode on.
Ref<Task> CreateCoreTask();
// A task on a new local module (child registrar, local limits, prefix
// "local", local-then-core search order). Raises "CreateLocalTask: global
// execution environment not initialized" before the global context exists.
//
// When the task ends (its last reference goes) and no other task runs on
// its context, the module is retired: forgotten back to empty (everything
// the task defined goes, the values it kept included) and taken out of the
// registry, so its name is free and an execution token naming it fails
// ("unknown module slot") instead of running anything. The module, context,
// dictionary and word objects themselves stay, emptied: values, frames and
// words may point at them by plain pointer. A module that became an
// installed one, or that cannot be forgotten back to empty (a type of
// another module holds a method whose body is in it), is kept as it was.
Ref<Task> CreateLocalTask();

// "local:%d" from 8 bytes of the OS secure random source read as a
// big-endian signed integer. Raises "newLocalModuleName: rand: %w".
std::string newLocalModuleName();

}  // namespace wexel
