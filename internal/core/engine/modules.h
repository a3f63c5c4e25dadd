// Modules: the one process-wide module registry, the search orders built
// from it, and name lookup across modules on behalf of the engine.
//
// Ids are slot numbers: slot 0 is never used (the core module, added first,
// gets 1) and ids are never reused. Reads by id (moduleByID, DCForModule) are
// lock-free: slots live in fixed chunks of atomic pointers that never move,
// and a slot is published (release) only after the module and its context
// carry their id. Changes and name lookups take a reader/writer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/engine/find_scope.h"
#include "internal/core/engine/module.h"

namespace wexel {

class Task;
class RunProvider;

class Modules {
 public:
  // The registry (an immortal heap singleton).
  static Modules& Get();

  Module* moduleByName(std::string_view name) const;
  // Null for ids of 0 or less, past the end, and emptied slots. Lock-free.
  Module* moduleByID(int64_t id) const noexcept;
  // Assigns the next id and writes it into the module, its context and the
  // context's dictionary. Raises "AddModule: nil module", "AddModule: empty
  // name", "AddModule: nil dc", "AddModule: duplicate module name %q".
  void AddModule(Module* m);
  // Lock-free. Raises "DCForModule: moduleId 0 not implemented" and
  // "DCForModule: unknown module slot %d". The task is not consulted.
  DictionaryContext* DCForModule(const Task* task, int64_t id) const;
  // Renames a (local) module into an installed one; id and slot stay.
  void finishInstall(Module* m, std::string_view name, std::string_view version, std::string_view prefix);
  // Removes the module's name entry and empties its slot; the id is not reused.
  void abandonModule(Module* m);
  // One past the highest id given out.
  int64_t SlotCount() const noexcept { return count_.load(std::memory_order_acquire); }

  Modules();

 private:
  static constexpr int64_t kChunkBits = 10;
  static constexpr int64_t kChunk = int64_t(1) << kChunkBits;
  static constexpr int64_t kMaxChunks = 4096;

  std::atomic<Module*>* slotPtr(int64_t id) const noexcept;

  std::atomic<std::atomic<Module*>*> chunks_[kMaxChunks];
  std::atomic<int64_t> count_{1};
  mutable std::shared_mutex mu_;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Module*, NameHash, std::equal_to<>> byName_;
};

// Registers the global context as module "core" (id 1, prefix "core").
// Raises "RegisterCoreModule: nil dc" and, for a second call with another
// context, "RegisterCoreModule: core already registered with a different DC".
void RegisterCoreModule(DictionaryContext* dc);
// The core module, or null before it is registered.
Module* CoreModule() noexcept;

// Search orders (room for 8).
ModuleRefListPtr newCoreOnlySearchOrder();
ModuleRefListPtr newLocalCoreSearchOrder(Module* local);
// The first non-null entry whose prefix is exactly `prefix`; null for a null list.
ModuleReference* findModuleRefByPrefix(const ModuleRefList* list, std::string_view prefix) noexcept;

// (prefix, word) of a module-qualified name: a backslash (the first one)
// that is neither the first nor the last character. False for a plain name.
bool splitModuleQualified(std::string_view name, std::string_view& prefix, std::string_view& word) noexcept;

// The word and its XT in one context (no restriction check).
FoundWord findNameInContext(DictionaryContext* dc, std::string_view name);
// The same with the name's WordNameHash already taken.
FoundWord findNameInContext(DictionaryContext* dc, std::string_view name, uint64_t hash);

// Name resolution for a task: a qualified name in the attached module only;
// otherwise the search order, then the find scope; without a search order
// the find scope, or the task's own context. Not found: (null, 0, false).
// A found word the task may not use raises "operation not allowed". Raises
// "FindNameInTask: nil Task or DictionaryContext".
FoundWord FindNameInTask(Task* task, RunProvider* rp, std::string_view name);

// Where an execution token's word lives: the dictionary context of the XT's
// module part, or `plain` (the global context when null) for an XT without
// one, and the word's ordinal there, unchecked. Raises DCForModule's
// failures for a module part that names no module.
struct XTPlace {
  DictionaryContext* dc = nullptr;
  int64_t ordinal = 0;
};
XTPlace placeOfXT(const Task* task, int64_t xt, DictionaryContext* plain);

// Rebuilds the environment's find scope from the task's search order (first
// entry searched first), or from the global context and the task's context.
// Raises "Stack overflow: findScopes" beyond 16 usable entries, leaving the
// old scope in place.
void WithTaskFindScope(RunProvider* rp, Task* task);

// The bodies of `using` (with the prefixes of its StringList operand) and
// `using-default`.
void runUsingPrefixes(Task* task, const std::vector<std::string>& prefixes);
void runUsingDefault(Task* task);
// OpUsing: pops the StringList ( prefixList -- ) and reorders.
void runUsing(Task* task, RunProvider* rp);

}  // namespace wexel
