// DictionaryContext: the compile and run unit of one module: its dictionary,
// code table, data table and type registrar. A context can be sealed (closed
// to changes until unsealed) or locked (its lock function reports true while
// child tasks of the owning task tree run).
//
// ContextMark: the six value-stack depths and the three table lengths at one
// moment; what `(`, `{` and `[` leave for their closers.
//
// Contexts are immortal: tasks, modules, frames and words point at them by
// plain pointer for the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/engine/code_data_table.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/find_scope.h"

namespace wexel {

class TypeRegistrar;

class DictionaryContext final : public Object, public Scope {
 public:
  static constexpr const char* kHostName = "DictionaryContext";
  static inline Type* languageType = nullptr;  // set when "DictionaryContext" registers

  DictionaryContext(std::string name, int64_t dictMax, int64_t dictCap, int64_t ctMax, int64_t ctCap, int64_t dtMax,
                    int64_t dtCap, TypeRegistrar* tr);
  Type* WexelType() const override { return languageType; }

  const std::string& name() const noexcept { return name_; }
  // Renames the context and its dictionary (module install).
  void setName(std::string n);
  int64_t moduleId() const noexcept { return moduleId_; }
  // Sets the id here and in the dictionary (the module registry does this).
  void setModuleId(int64_t id) noexcept;

  Dictionary* dict() const noexcept { return dict_; }
  CodeTable* ct() const noexcept { return ct_.get(); }
  DataTable* dt() const noexcept { return dt_.get(); }
  TypeRegistrar* tr() const noexcept { return tr_; }

  void Seal() noexcept { sealed_.store(true, std::memory_order_relaxed); }
  void Unseal() noexcept { sealed_.store(false, std::memory_order_relaxed); }
  bool sealed() const noexcept { return sealed_.load(std::memory_order_relaxed); }

  // The lock function; installed once, before the first child task starts.
  using LockFn = std::function<bool()>;
  bool hasLockFn() const noexcept { return bool(lockedFn_); }
  void setLockFn(LockFn fn) { lockedFn_ = std::move(fn); }
  bool IsLockedOrSealed() const;

  // Raises "DictionaryContext %q is %s: cannot %s" (name, "sealed" or
  // "locked", operation) unless the context is open. Inline: every code
  // cell compiled passes here.
  void panicIfLockedOrSealed(std::string_view operation) const {
    if (sealed() || lockedFn_) [[unlikely]]
      refuseIfLockedOrSealed(operation);
  }

  // Checks "allot DT", appends a null cell and returns its index.
  int64_t AllotDTIndex();

  Word* FindWordByName(std::string_view name) const override;
  Word* FindWordByHashedName(std::string_view name, uint64_t hash) const override;
  DictionaryContext* asDictionaryContext() noexcept override { return this; }
  bool HasName(std::string_view name) const { return FindWordByName(name) != nullptr; }
  // (XT, true) with this context's module id; (0, false) for a null word.
  std::pair<int64_t, bool> WordXT(const Word* w) const noexcept;

  // The tasks whose context this is (counted by Task::attachDC): a local
  // task's module is retired only when no other task still runs on it.
  void taskAttached() noexcept { tasks_.fetch_add(1, std::memory_order_relaxed); }
  // The count left.
  int64_t taskDetached() noexcept { return tasks_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // For a context forgotten back to empty whose module has left the
  // registry: seals it and gives back what its empty dictionary and tables
  // still hold. The object stays (a context value, a frame or a word
  // may still point at it) and reads as an empty, sealed context.
  void releaseRetiredStorage();

 private:
  std::string name_;
  int64_t moduleId_ = 0;
  Dictionary* dict_;
  Ref<CodeTable> ct_;
  Ref<DataTable> dt_;
  TypeRegistrar* tr_;
  std::atomic<bool> sealed_{false};
  LockFn lockedFn_;
  void refuseIfLockedOrSealed(std::string_view operation) const;
  std::atomic<int64_t> tasks_{0};
};

// A new immortal context. The capacities only pre-size storage; the limits
// bound the dictionary and the two tables. Raises for a limit of 0 or less.
DictionaryContext* NewDictionaryContext(std::string_view name, int64_t dictMax, int64_t dictCap, int64_t ctMax,
                                        int64_t ctCap, int64_t dtMax, int64_t dtCap, TypeRegistrar* tr);

// Null-tolerant forms of the context operations.
inline bool IsLockedOrSealed(const DictionaryContext* dc) { return dc && dc->IsLockedOrSealed(); }
inline void panicIfLockedOrSealed(const DictionaryContext* dc, std::string_view op) {
  if (dc) dc->panicIfLockedOrSealed(op);
}

// Limits of the global context and of a local module's context. A local
// module's dictionary is not pre-sized: every local task makes one and it
// outlives the task, while most tasks define a handful of words or none.
struct ContextLimits {
  int64_t dictMax, dictCap, ctMax, ctCap, dtMax, dtCap;
};
constexpr ContextLimits kGlobalContextLimits{5000, 2048, 50000, 6144, 1000, 128};
constexpr ContextLimits kLocalContextLimits{4096, 0, 32768, 256, 8192, 32};

// The "global" context of the core module, once the global execution
// environment has made it; null before. Set once (later calls with another
// context are ignored and return false).
DictionaryContext* GlobalDC() noexcept;
bool SetGlobalDC(DictionaryContext* dc) noexcept;
// Makes a context named "global" with the global limits.
DictionaryContext* NewGlobalDictionaryContext(TypeRegistrar* tr);
// Appends the core context's three reserved data cells: null (cold-boot
// target), null (warm-boot target), false (bye request).
void InitializeCoreReservedDTSlots(DictionaryContext* dc);

// ContextMark: depths in selector order (data, temp, X, Y, Z, O) and the
// lengths of the executing context's dictionary, code and data tables.
class ContextMark final : public Object {
 public:
  static constexpr const char* kHostName = "ContextMark";
  static inline Type* languageType = nullptr;  // set when "ContextMark" registers

  ContextMark() : Object(classIdOf<ContextMark>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  int64_t stacks[6] = {0, 0, 0, 0, 0, 0};
  int64_t dict = 0, ct = 0, dt = 0;
};

}  // namespace wexel
