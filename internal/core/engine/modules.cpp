/*
 * Keeps the process-wide table of modules and turns names into words for a task. AddModule gives a
 * module its id and publishes it, finishInstall gives it its installed name, and abandonModule
 * takes it out again; these writers hold mu_, while look-ups by id read atomics without it.
 * RegisterCoreModule has to run before the search-order makers, which raise without a core module.
 * FindNameInTask tries the task's search order and then the environment's find scope, with that
 * scope's cache in front, and `using` puts a new order in place. WithTaskFindScope mirrors the
 * order into the find scope.
 */
#include "internal/core/engine/modules.h"

#include <algorithm>
#include <mutex>

#include "internal/core/collections/list.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/retain_forever.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

Module* NewModule(std::string_view name, DictionaryContext* dc, std::string_view prefix) {
  return retainForever(makeImmortal<Module>(std::string(name), dc, std::string(prefix)));
}

// ---------------------------------------------------------------- registry

Modules::Modules() {
  for (auto& c : chunks_) c.store(nullptr, std::memory_order_relaxed);
}

Modules& Modules::Get() {
  static Modules* const reg = new Modules();  // never destroyed: threads may read it until _Exit
  return *reg;
}

// Splits an id into a chunk number (high bits) and a place in the chunk (low bits), which agree
// only while kChunk equals 1 << kChunkBits. The chunk number isn't range-checked, so callers
// compare the id with count_ first. Null means the chunk hasn't been made.
std::atomic<Module*>* Modules::slotPtr(int64_t id) const noexcept {
  std::atomic<Module*>* chunk = chunks_[size_t(id >> kChunkBits)].load(std::memory_order_acquire);
  return chunk ? &chunk[size_t(id & (kChunk - 1))] : nullptr;
}

Module* Modules::moduleByName(std::string_view name) const {
  std::shared_lock lk(mu_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Module* Modules::moduleByID(int64_t id) const noexcept {
  // The acquire load pairs with the release store that ends AddModule: a reader that sees an id
  // below count_ also sees its chunk and slot filled. A null slot after that belongs to an
  // abandoned module.
  if (id <= 0 || id >= count_.load(std::memory_order_acquire)) return nullptr;
  std::atomic<Module*>* s = slotPtr(id);
  return s ? s->load(std::memory_order_acquire) : nullptr;
}

void Modules::AddModule(Module* m) {
  if (!m) raise("AddModule: nil module");
  if (m->name.empty()) raise("AddModule: empty name");
  if (!m->dc) raise("AddModule: nil dc");
  std::unique_lock lk(mu_);
  if (byName_.find(std::string_view(m->name)) != byName_.end()) raisef("AddModule: duplicate module name %q", m->name);
  // The next id is the count itself. abandonModule empties a slot but leaves count_ alone, so an
  // old id isn't handed to another module and XTs that carry it can't land in the wrong one.
  int64_t id = count_.load(std::memory_order_relaxed);
  if (id >= kMaxChunks * kChunk) raise("AddModule: module registry full");
  auto& chunkCell = chunks_[size_t(id >> kChunkBits)];
  if (!chunkCell.load(std::memory_order_relaxed)) {
    auto* chunk = new std::atomic<Module*>[size_t(kChunk)];  // never freed: lock-free readers index it
    for (int64_t i = 0; i < kChunk; ++i) chunk[i].store(nullptr, std::memory_order_relaxed);
    // Released after the slots are nulled, so a reader that loads the chunk pointer finds null or
    // a module in each slot. If the insertion below throws, the chunk stays and the next AddModule
    // uses it.
    chunkCell.store(chunk, std::memory_order_release);
  }
  byName_.emplace(m->name, m);  // may throw before anything is published
  m->moduleId = id;
  m->dc->setModuleId(id);
  // The slot is published after the id is set in the module and its context, and the count is
  // raised last; in another order a reader could find a module without its id, or a valid id with
  // no module.
  slotPtr(id)->store(m, std::memory_order_release);
  count_.store(id + 1, std::memory_order_release);
}

DictionaryContext* Modules::DCForModule(const Task* /*task*/, int64_t id) const {
  if (id == 0) raise("DCForModule: moduleId 0 not implemented");
  Module* m = moduleByID(id);
  if (!m) raisef("DCForModule: unknown module slot %d", id);
  return m->dc;
}

// Module id 0 marks an XT that names no registered module: it belongs to `plain`, or to the global
// context when plain is null. Other ids go through the registry, which raises if the module is
// unknown or abandoned. The ordinal is passed on without a range check.
XTPlace placeOfXT(const Task* task, int64_t xt, DictionaryContext* plain) {
  DecodedXT d = DecodeXT(xt);
  if (d.moduleId != 0) return XTPlace{Modules::Get().DCForModule(task, d.moduleId), d.ordinal};
  return XTPlace{plain ? plain : GlobalDC(), d.ordinal};
}

namespace {
// Returns a view into the caller's text, so it lives no longer than that text; input of blanks
// alone gives an empty view, which finishInstall then refuses.
std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

void Modules::finishInstall(Module* m, std::string_view name, std::string_view version, std::string_view prefix) {
  if (!m) raise("finishInstall: nil module");
  name = trimSpace(name);
  version = trimSpace(version);
  prefix = trimSpace(prefix);
  if (name.empty()) raise("finishInstall: empty name");
  if (prefix.empty()) raise("finishInstall: empty prefix");
  std::unique_lock lk(mu_);
  auto it = byName_.find(name);
  // Finding m itself under the name is allowed, so a module can be installed under the name it
  // already has. The test comes before the first change: a clash leaves both modules as they were.
  if (it != byName_.end() && it->second != m) raisef("finishInstall: duplicate module name %q", name);
  auto fresh = std::make_shared<ModuleRefList>();
  fresh->reserve(8);
  std::string newName(name);
  // The old key has to go while m->name still spells it. Once the name is overwritten the entry
  // couldn't be found, and the module would stay reachable under both names.
  auto old = byName_.find(std::string_view(m->name));
  if (old != byName_.end() && old->second == m) byName_.erase(old);
  m->name = newName;
  m->version = std::string(version);
  m->prefix = std::string(prefix);
  m->requiresList = std::move(fresh);
  if (m->dc) m->dc->setName(newName);
  byName_.emplace(std::move(newName), m);
}

void Modules::abandonModule(Module* m) {
  if (!m) return;
  std::unique_lock lk(mu_);
  auto it = byName_.find(std::string_view(m->name));
  // Both removals check that the entry still is m, so abandoning a module twice, or one that was
  // never added, doesn't remove another module that has the same name.
  if (it != byName_.end() && it->second == m) byName_.erase(it);
  if (m->moduleId > 0 && m->moduleId < count_.load(std::memory_order_relaxed)) {
    std::atomic<Module*>* s = slotPtr(m->moduleId);
    Module* expected = m;
    if (s) s->compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

// ---------------------------------------------------------------- core module

namespace {
std::mutex gCoreMu;
std::atomic<Module*> gCore{nullptr};
}  // namespace

void RegisterCoreModule(DictionaryContext* dc) {
  if (!dc) raise("RegisterCoreModule: nil dc");
  std::lock_guard lk(gCoreMu);
  // gCore is set after AddModule succeeds, so a raise there leaves registration open for another
  // try. A repeated call with the same context does no more than fill in a missing prefix; a
  // different context raises.
  if (!gCore.load(std::memory_order_acquire)) {
    Module* m = NewModule("core", dc, "core");
    Modules::Get().AddModule(m);
    gCore.store(m, std::memory_order_release);
    return;
  }
  Module* m = Modules::Get().moduleByName("core");
  if (!m || m->dc != dc) raise("RegisterCoreModule: core already registered with a different DC");
  if (m->prefix.empty()) m->prefix = "core";
}

Module* CoreModule() noexcept { return gCore.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- search orders

ModuleRefListPtr newCoreOnlySearchOrder() {
  bumpNameLookupGeneration();  // a new list may sit where an old one was
  Module* core = CoreModule();
  if (!core) raise("newCoreOnlySearchOrder: core module not registered");
  auto list = std::make_shared<ModuleRefList>();
  list->reserve(8);
  if (core->prefix.empty()) core->prefix = "core";
  list->push_back(NewModuleReference(core, "core"));
  return list;
}

ModuleRefListPtr newLocalCoreSearchOrder(Module* local) {
  if (!local) raise("newLocalCoreSearchOrder: nil local module");
  bumpNameLookupGeneration();
  Module* core = CoreModule();
  if (!core) raise("newLocalCoreSearchOrder: core module not registered");
  auto list = std::make_shared<ModuleRefList>();
  list->reserve(8);
  if (local->prefix.empty()) local->prefix = "local";
  if (core->prefix.empty()) core->prefix = "core";
  list->push_back(NewModuleReference(local, "local"));
  list->push_back(NewModuleReference(core, "core"));
  // The module and the caller share one list object, not copies: a reference appended through
  // either shows up in both. Local stands before core, so a local word hides a core word of the
  // same name.
  local->requiresList = list;
  return list;
}

// The first match wins and case counts. The result is borrowed and stays valid while some list
// holds the reference.
ModuleReference* findModuleRefByPrefix(const ModuleRefList* list, std::string_view prefix) noexcept {
  if (!list) return nullptr;
  for (const auto& r : *list) {
    if (r && r->prefix == prefix) return r.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------- lookup

bool splitModuleQualified(std::string_view name, std::string_view& prefix, std::string_view& word) noexcept {
  // Splits at the first backslash: json\parse gives "json" and "parse", and a\b\c gives "a" and
  // "b\c". With an empty side the name isn't qualified, so findUnchecked looks it up whole as an
  // ordinary name.
  size_t i = name.find('\\');
  if (i == std::string_view::npos || i == 0 || i + 1 >= name.size()) return false;
  prefix = name.substr(0, i);
  word = name.substr(i + 1);
  return true;
}

FoundWord findNameInContext(DictionaryContext* dc, std::string_view name) {
  return findNameInContext(dc, name, WordNameHash{}(name));
}

FoundWord findNameInContext(DictionaryContext* dc, std::string_view name, uint64_t hash) {
  if (!dc) return FoundWord{};
  Word* w = dc->FindWordByHashedName(name, hash);
  if (!w) return FoundWord{};
  return FoundWord{w, dc->WordXT(w).first, true};
}

namespace {

// FNV-1a as WordNameHash, noting a module qualifier's backslash on the way.
uint64_t hashName(std::string_view name, bool& qualified) noexcept {
  // Start value and multiplier must stay equal to those of WordNameHash, since the result is
  // handed straight to dictionaries that are searched by that hash; a difference would make
  // existing words look absent.
  uint64_t h = 0xcbf29ce484222325ull;
  bool slash = false;
  for (char c : name) {
    slash |= c == '\\';
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  qualified = slash;
  return h;
}

// The search order decides first, and the find scope catches what it misses, such as words in
// scopes pushed on top by other code. The task's own context is searched directly only when there
// is neither an order nor a find scope.
FoundWord searchUnqualified(Task* task, FindScope* fs, std::string_view name, uint64_t hash) {
  const ModuleRefList* order = task->currentSearchOrder.get();
  if (order && !order->empty()) {
    for (const auto& r : *order) {
      if (!r || !r->module || !r->module->dc) continue;
      FoundWord f = findNameInContext(r->module->dc, name, hash);
      if (f.word) return f;
    }
    if (fs) return fs->FindWordWithXT(name, hash);
    return FoundWord{};
  }
  if (fs) return fs->FindWordWithXT(name, hash);
  return findNameInContext(task->dc, name, hash);
}

FoundWord findUnchecked(Task* task, RunProvider* rp, std::string_view name) {
  bool qualified;
  // One hash of the name for every context searched.
  const uint64_t hash = hashName(name, qualified);
  std::string_view prefix, word;
  if (qualified && splitModuleQualified(name, prefix, word)) {
    // Prefixes resolve against the session's modules when there are any, so a qualified name works
    // even if the current search order leaves that module out. This path skips the cache and
    // hashes the bare word anew, as the hash above covers the prefix too.
    const ModuleRefList* attached = task->sessionModules ? task->sessionModules.get() : task->currentSearchOrder.get();
    ModuleReference* ref = findModuleRefByPrefix(attached, prefix);
    if (!ref || !ref->module) return FoundWord{};
    return findNameInContext(ref->module->dc, word);
  }
  FindScope* fs = rp ? rp->findScope() : nullptr;
  if (!fs) return searchUnqualified(task, fs, name, hash);
  FoundNameCache& cache = fs->foundNames();
  const ModuleRefList* order = task->currentSearchOrder.get();
  // The order's address, its length and the task's context identify the search. The hit points
  // into the cache, where a later store may overwrite it, so it's returned by value.
  if (const FoundWord* hit = cache.find(name, hash, order, order ? order->size() : 0, task->dc)) return *hit;
  FoundWord f = searchUnqualified(task, fs, name, hash);
  // Misses aren't kept: an unknown name runs the full search each time.
  if (f.word) cache.store(name, hash, f);
  return f;
}

}  // namespace

FoundWord FindNameInTask(Task* task, RunProvider* rp, std::string_view name) {
  if (!task || !task->dc) raise("FindNameInTask: nil Task or DictionaryContext");
  FoundWord f = findUnchecked(task, rp, name);
  if (!f.word) return FoundWord{};
  // Runs on cache hits as well, because the cache keeps what a name refers to and not whether this
  // task may use it.
  CheckWordAllowed(f.word, task);
  return f;
}

namespace {

// The environment's find scope already searches exactly `want` (newest
// first): rebuilding it would give an equal one.
bool findScopeIs(const RunProvider* rp, const DictionaryContext* const* want, int64_t n) {
  const FindScope* fs = rp->findScope();
  if (!fs || fs->Len() != n) return false;
  for (int64_t i = 0; i < n; ++i)
    if (fs->At(i) != want[i]) return false;
  return true;
}

}  // namespace

void WithTaskFindScope(RunProvider* rp, Task* task) {
  if (!rp) return;
  auto usable = [](const Ref<ModuleReference>& r) -> DictionaryContext* {
    return r && r->module ? r->module->dc : nullptr;
  };
  // Every run sets the scope up again; most of the time it is unchanged,
  // and then the one in place is kept rather than rebuilt.
  const DictionaryContext* want[FindScope::kMaxScopes];
  int64_t n = 0;
  const ModuleRefList* order = task ? task->currentSearchOrder.get() : nullptr;
  if (order && !order->empty()) {
    // The last entry becomes the base and has to have a context; if it doesn't, the environment is
    // left without a find scope even when earlier entries are usable.
    DictionaryContext* base = usable(order->back());
    if (!base) {
      rp->Scope.reset();
      return;
    }
    // Keeps the writes inside want's 16 places. A longer order goes on to the rebuild, where
    // PushScope raises once a 17th context is pushed.
    if (order->size() <= size_t(FindScope::kMaxScopes)) {
      for (size_t i = 0; i < order->size(); ++i)
        if (DictionaryContext* dc = usable((*order)[i])) want[n++] = dc;
      // Keeping an equal scope also keeps its found names; a rebuilt one starts with an empty
      // cache and moves the global generation, which resets the caches of other environments too.
      if (findScopeIs(rp, want, n)) return;
    }
    auto fs = NewFindScope(base);
    // Pushes from the second-last entry back to the first, because the newest scope is searched
    // first. For local, json, core the base is core, then json (i = 1) and local (i = 0) are
    // pushed, so local is asked first.
    for (size_t i = order->size() - 1; i-- > 0;) {
      if (DictionaryContext* dc = usable((*order)[i])) fs->PushScope(dc);
    }
    // Installed once complete: if a push raises, the environment still has its earlier scope.
    rp->Scope = std::move(fs);
    return;
  }
  DictionaryContext* global = GlobalDC();
  DictionaryContext* own = task ? task->dc : nullptr;
  DictionaryContext* base = global ? global : own;
  if (!base) {
    rp->Scope.reset();
    return;
  }
  // Without an order the task's own context is searched before the global one; when both are the
  // same context it's entered once.
  if (own && own != base) want[n++] = own;
  want[n++] = base;
  if (findScopeIs(rp, want, n)) return;
  auto fs = NewFindScope(base);
  if (own && own != base) fs->PushScope(own);
  rp->Scope = std::move(fs);
}

// ---------------------------------------------------------------- using

void runUsingPrefixes(Task* task, const std::vector<std::string>& prefixes) {
  // Moves the named modules to the front in the order given and keeps the rest behind them. With
  // local, core, json, http attached and in use, `using` json gives json, local, core, http. As it
  // starts from the current order, a later `using` goes ahead of an earlier one.
  if (!task) raise("using: nil Task");
  if (prefixes.empty()) return;
  const ModuleRefListPtr& attached = task->sessionModules ? task->sessionModules : task->currentSearchOrder;
  if (!attached || attached->empty()) raise("using: no Session.modules / search order");
  const ModuleRefListPtr& base = task->currentSearchOrder ? task->currentSearchOrder : attached;

  std::vector<ModuleReference*> chosen;
  chosen.reserve(prefixes.size());
  for (const auto& p : prefixes) {
    ModuleReference* r = findModuleRefByPrefix(attached.get(), p);
    // All prefixes are resolved before a list is built, so an unknown one leaves the task's order
    // unchanged.
    if (!r) raisef("using: unknown prefix %q", p);
    bool seen = false;
    // Entries are compared by identity, so a prefix named twice counts once, at its first place.
    for (ModuleReference* c : chosen) seen = seen || c == r;
    if (!seen) chosen.push_back(r);
  }
  auto order = std::make_shared<ModuleRefList>();
  bumpNameLookupGeneration();  // a new list may sit where an old one was
  order->reserve(std::max<size_t>(8, chosen.size() + base->size()));
  for (ModuleReference* r : chosen) order->push_back(Ref<ModuleReference>(r));
  for (const auto& r : *base) {
    if (!r) continue;
    bool taken = false;
    for (ModuleReference* c : chosen) taken = taken || c == r.get();
    if (!taken) order->push_back(r);
  }
  // Has to come last: base may be a reference to this very member, and the loop above still reads
  // the old list through it. The session's own list isn't touched, so runUsingDefault can bring it
  // back.
  task->currentSearchOrder = std::move(order);
}

void runUsing(Task* task, RunProvider* rp) {
  if (!task) raise("using: nil Task");
  if (!rp) raise("using: nil RunProvider");
  Value operand = rp->DataStack.Pop();
  // The list is borrowed from operand, which stays in scope until the prefixes have been read.
  auto* list = operand.objectAs<List<std::string>>();
  if (!list) raiseTypeMismatch("StringList", operand);
  runUsingPrefixes(task, list->items());
}

void runUsingDefault(Task* task) {
  if (!task || !task->sessionModules) raise("using-default: Task has no Session.modules");
  // Shares the session's list instead of copying it, so modules attached to the session later
  // appear in the search order as well. After a `using` the order is a separate list and doesn't
  // follow such additions.
  task->currentSearchOrder = task->sessionModules;
}

}  // namespace wexel
