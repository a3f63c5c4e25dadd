#include "internal/core/engine/task.h"

#include "internal/core/engine/compiler_hooks.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// See CreateLocalTask. Nothing here may throw: it runs from ~Task.
void retireLocalModule(Module* m, const std::string& localName) noexcept {
  Modules& reg = Modules::Get();
  try {
    // Renamed by an install, or already abandoned: not ours to retire.
    if (reg.moduleByName(localName) != m || reg.moduleByID(m->moduleId) != m) return;
    DictionaryContext* dc = m->dc;
    if (!dc || !dc->dict()) return;
    dc->dict()->ClearBuilding();  // a definition the task left open
    if (auto forgetAll = compilerHooks().forgetAll) forgetAll(dc);
    reg.abandonModule(m);
    m->requiresList.reset();  // the search order the task shared with it
    dc->releaseRetiredStorage();
  } catch (...) {
    // Refused (a method of another module's type has its body here): the
    // module stays whole.
  }
}

}  // namespace

Task::~Task() {
  const int64_t others = countedDC_ ? countedDC_->taskDetached() : 1;
  if (ownedModule && countedDC_ == ownedModule->dc && others == 0) retireLocalModule(ownedModule, ownedModuleName);
}

void Task::attachDC(DictionaryContext* d) {
  if (countedDC_) countedDC_->taskDetached();
  dc = d;
  countedDC_ = d;
  if (d) d->taskAttached();
}

Task::Task() : Object(classIdOf<Task>(), kCapTyped) {}

// ---------------------------------------------------------------- rights kept by running code

void enterKeptRights(Task* t, uint32_t mask, int64_t depth) {
  t->keptRights.push_back(Task::KeptRights{t->restrict, depth});
  t->restrict |= mask;
}

void leaveKeptRights(Task* t, int64_t depth) noexcept {
  if (t->keptRights.empty() || t->keptRights.back().depth != depth) return;
  t->restrict = t->keptRights.back().callerMask;
  t->keptRights.pop_back();
}

void endKeptRightsFrom(Task* t, int64_t depth) noexcept {
  size_t n = t->keptRights.size();
  while (n > 0 && t->keptRights[n - 1].depth >= depth) --n;
  endKeptRightsAfter(t, n);
}

void endKeptRightsAfter(Task* t, size_t n) noexcept {
  if (t->keptRights.size() <= n) return;
  t->restrict = t->keptRights[n].callerMask;
  t->keptRights.resize(n);
}

// ---------------------------------------------------------------- forced-operation cell

ForceOpRef Task::publishNewForceOp() {
  ForceOpRef cell = NewForceOpCell();
  exchangeForceOp(cell);
  return cell;
}

ForceOpRef Task::exchangeForceOp(ForceOpRef cell) {
  ForceOpCell* raw = cell.get();
  std::lock_guard lk(forceOpMu_);
  // A nested run that ends puts the outer activation's cell back: a break
  // recorded meanwhile must stop that one too.
  if (raw && breakPending_.load(std::memory_order_relaxed)) raw->requestStop();
  forceOpRaw_ = raw;
  forceOp_.swap(cell);
  return cell;  // the previous one
}

ForceOpRef Task::forceOpShared() const {
  std::lock_guard lk(forceOpMu_);
  return forceOp_;
}

// Only the running thread replaces piece_ (under the lock, which Break
// takes to mark it), so that thread reads it without one.
Task::WorkPiece Task::workPiece() const { return piece_; }

void Task::beginWorkPiece() {
  if (!eachEventAPiece) return;
  // A piece that no event has carried off and no break has marked is as
  // good as a new one: kept, at no cost. (Only this thread adds holders.)
  if (piece_ && piece_.use_count() == 1 && !piece_->load(std::memory_order_acquire)) return;
  WorkPiece next = std::make_shared<std::atomic<bool>>(false);
  WorkPiece done;  // let go of outside the lock
  std::lock_guard lk(forceOpMu_);
  if (activeRuns_ == 0) return;
  done = std::move(piece_);
  piece_ = std::move(next);
}

void Task::Break() {
  {
    std::lock_guard lk(forceOpMu_);
    if (activeRuns_ > 0) {
      breakPending_.store(true, std::memory_order_release);
      if (piece_) piece_->store(true, std::memory_order_release);
    }
    // A stop written into a cell that no loop polls any more is simply ignored.
    if (forceOp_) forceOp_->requestStop();
  }
  // After the stop is written, so a call cut short finds its run stopping.
  breakWakers_.wakeAll();
}

bool Task::breakProbe(const void* task) noexcept {
  const Task* t = static_cast<const Task*>(task);
  const ForceOpCell* cell = t->forceOpRaw_;
  return (cell && cell->stopRequested()) || t->breakRequested();
}

Task::RunScope::RunScope(Task* t) : t_(t), heard_(t) {
  if (!t_) return;
  WorkPiece first = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(t_->forceOpMu_);
  if (t_->activeRuns_++ == 0) t_->piece_.swap(first);
}

Task::RunScope::~RunScope() {
  if (!t_) return;
  WorkPiece done;  // let go of outside the lock
  std::lock_guard lk(t_->forceOpMu_);
  if (--t_->activeRuns_ == 0) {
    t_->breakPending_.store(false, std::memory_order_release);
    done = std::move(t_->piece_);
  }
}

StopProbe breakProbeOf(const RunFrame* f) {
  Task* task = f ? f->task : nullptr;
  const ForceOpCell* cell = f && f->forceOp ? f->forceOp : task ? task->forceOpCell() : nullptr;
  return [task, cell] { return (cell && cell->stopRequested()) || (task && task->breakRequested()); };
}

Value GetPls(Task* t) {
  if (!t) raise("GetPls: nil Task");
  if (t->pls.isNull()) {
    LocalsMaker make = localsMaker();
    if (!make) raise("GetPls: no DynamicObject maker installed");
    t->pls = make(4);
  }
  return t->pls;
}

// ---------------------------------------------------------------- constructors

Ref<Task> newTaskForModule(std::string_view name, int64_t moduleId, DictionaryContext* dc) {
  if (!dc) raisef("newTaskForModule(%q): nil dc", name);
  Ref<Task> t = makeRef<Task>();
  t->name = std::string(name);
  t->compileModID = moduleId;
  t->attachDC(dc);
  if (auto make = compilerHooks().newState) t->compilerState = make(dc);
  return t;
}

Ref<Task> CreateCoreTask() {
  DictionaryContext* dc = Modules::Get().DCForModule(nullptr, 1);
  Ref<Task> t = newTaskForModule("core", 1, dc);
  t->currentSearchOrder = newCoreOnlySearchOrder();
  t->systemMode = true;
  return t;
}

std::string newLocalModuleName() {
  unsigned char b[8];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error cause(std::strerror(errno));
      raise(wrapErrorf(cause, "newLocalModuleName: rand: %w", cause));
    }
    got += size_t(n);
  }
  uint64_t u = 0;
  for (unsigned char c : b) u = (u << 8) | c;
  return format("local:%d", int64_t(u));
}

Ref<Task> CreateLocalTask() {
  DictionaryContext* global = GlobalDC();
  if (!global || !CoreModule()) raise("CreateLocalTask: global execution environment not initialized");
  std::string name = newLocalModuleName();
  TypeRegistrar* tr = NewModuleTypeRegistrar();
  const auto& l = kLocalContextLimits;
  DictionaryContext* dc = NewDictionaryContext(name, l.dictMax, l.dictCap, l.ctMax, l.ctCap, l.dtMax, l.dtCap, tr);
  Module* m = NewModule(name, dc, "local");
  Modules::Get().AddModule(m);
  Ref<Task> t = newTaskForModule(name, m->moduleId, dc);
  t->currentSearchOrder = newLocalCoreSearchOrder(m);
  t->ownedModule = m;
  t->ownedModuleName = name;
  return t;
}

}  // namespace wexel
