// Child tasks ("pips"): a word run on a thread of its own, sharing its
// parent's module, dictionary context, search order, session and
// restriction mask, with a run environment whose streams the script picks.
//
// Children form a tree under the task that started them. While any child of
// a tree lives, the tree's dictionary context is locked against changes. The
// first fault anywhere in a tree stops every task of the tree and, when a
// child raised it, prints its report on the child's own output. Once the
// tree is idle again (its root has no descendants left) the latch re-arms,
// so a fault of a later generation of children is reported as well.
//
// Threads: each child runs on a detached thread that ends after its run and
// its reaping; LiveChildTaskThreads counts the threads still running.
#pragma once

#include <cstdint>
#include <utility>

#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/object_dynamic.h"

namespace wexel {

class Word;

// The handle of a child task.
class Pip final : public Object {
 public:
  static constexpr const char* kHostName = "Pip";
  static inline Type* languageType = nullptr;
  Pip(int64_t id, Ref<Task> task) noexcept : Object(classIdOf<Pip>(), kCapTyped), id(id), task(std::move(task)) {}
  Type* WexelType() const override { return languageType; }

  const int64_t id;
  const Ref<Task> task;
};

// Raises "Pip.ID: nil Pip" for a null handle.
int64_t PipID(const Pip* p);

// The word an execution token names (module-qualified or in the task's own
// context). Raises.
Word* wordFromXT(const Task* task, int64_t xt);

// A child of `parent`, registered in its children and counted in every
// ancestor; installs the context's lock predicate on first use. Raises.
std::pair<Ref<Task>, Ref<Pip>> CreateSubTask(Task* parent);

// Checks the parameters, resolves the word, makes the child and starts its
// thread. Every failure is raised on the calling thread before anything
// starts. `parentRp` is the parent's run environment: when the child is
// given the parent's own output or error sink, the parent's environment is
// switched to the same synchronised sink so their writes never interleave
// mid-text.
Ref<Pip> spawnPip(Task* parent, RunProvider* parentRp, int64_t xt, AtomicDynamicObject* params);

// Reaping bookkeeping.
void notePipRunFinished(Task* child);
void tryReap(Task* t);
// Writes Stop into every running descendant of `t`.
void propagateFaultDown(Task* t);
// The first fault of a task tree is recorded at its root and stops the tree
// (the engine's fault escalation, set by the embedding start-up).
void escalateFaultUp(Task* task, const RunFaultPtr& f, RunProvider* rp);

// Child threads still running (spawned and not yet reaped and ended).
int64_t LiveChildTaskThreads() noexcept;

// Registers the language type "Pip" (class method newPipParams).
void registerPipTypes();
// Installs the body of `(spawnPip)`.
void installChildTaskOpHandlers();

}  // namespace wexel
