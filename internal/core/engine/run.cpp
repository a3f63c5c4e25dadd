// The inner interpreter.
//
// Invariants that hold before any call that can fail (the catch handler of
// the loop reads them to fill LastOp, LastIP and LastExecDC):
//  1. `ip` is the index of the next unread cell of `execDC`'s code table
//     (past the opcode and the operands read so far).
//  2. `op` is the opcode being executed.
//  3. `code` and `ct` belong to `execDC`; they are reloaded whenever
//     `execDC` changes. Code tables never move (allocated at their limit),
//     but they grow while compiling. Straight-line code is fetched without
//     a length test: the cells at and past the length read OpINVALID, whose
//     case turns a fetch past the end into the bounds fault. Every place
//     that sets `ip` to anything but the next cell (branches, calls,
//     out-of-line bodies) tests it against the length (JUMP_TO,
//     NEXT_CHECK). A cell followed by a non-zero cell is inside the table
//     (IN_TABLE); operands and look-aheads test the length only when the
//     cell after them reads zero.
//  4. `ip` and `execDC` are never passed by reference: a callee that moves
//     them works on the Activation, between SPILL and UNSPILL, so they are
//     not forced into memory for the whole loop.
//  5. Out-of-line handlers see the registers through the Activation: the
//     loop spills them before the call and reloads them after.
//  6. Every cell is script-writable: opcodes, operands, selectors and module
//     ids are range-checked before use.
//  7. The forced-operation cell is polled at each fetch through `next` and at
//     the end of every jump (a branch taken), call, return and out-of-line
//     body (NEXT_POLL); straight-line inline cases and a branch not taken
//     skip it. Every loop takes a jump, so a break stops any loop within one
//     iteration.
//  8. Inline cases that push or pop work on `dsv`/`dsn` in place: the data
//     stack is preallocated to its limit, so its storage never moves and the
//     slots at and above the depth are always empty (null).
//  9. `dsn` is a copy of the data stack's depth, written through at every
//     change (DS_SET), so the stack record is current before any call; a
//     case that lets anything else move the depth (a Stack method, a call)
//     reads it back (DS_SYNC) before the next dispatch. UNSPILL does so.
// 10. A fetch jumps through the cell's decoded entry (code_data_table.h):
//     the decode step, an opcode's own case, or a fused group's, which the
//     decode step chose only with all the group's cells inside the table and
//     which reads them unchecked. A group leaves `op` and `ip` as its cells
//     would, one by one, wherever it can fail, and falls back to the cells'
//     own cases where its fast path does not apply.
// 11. While `lent` is set, the O stack holds at that cell an alias of a
//     method's receiver without a count (bodyKeepsLoan). Only the cases such
//     a body is made of run meanwhile; SPILL, which comes before anything out
//     of line, a fault and a Stop, first gives the alias its own count.
// 12. Such a body is also called without its return frame: `owed` holds
//     where its caller resumes, and its closing ODrop goes back there. A
//     body like that cannot look at the return stack, and whatever could
//     (the same SPILL, a fault, a Stop, a forced operation, a nested call)
//     settles the loan first, which pushes the frame the call would have
//     pushed, in a slot made ready before the call.
#include "internal/core/engine/run.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <tuple>

#include "internal/core/collections/map.h"
#include "internal/core/collections/range.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiled_path.h"
#include "internal/core/engine/compiler_hooks.h"
#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/numeric_ops.h"
#include "internal/core/engine/object_typed.h"
#include "internal/core/engine/op_bodies.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/shared_cell.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/engine/throw.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/catchable_fault.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/invariant.h"
#include "internal/core/value/member_epoch.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type.h"

namespace wexel {

namespace {

// The out-of-line bodies by opcode: the engine's own (Body rows) are filled
// in at compile time; the Layer rows' slots are installed by the rings above
// through setOpHandler, from the embedding start-up, before the first run.
OpHandler gHandlers[kNumOpCodes] = {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) fn,
#include "internal/core/engine/opcodes.def"
#undef OPCODE
};
thread_local int tRunDepth = 0;

// The lowest address of this thread's stack (0 when it cannot be told).
// The main thread's comes from the start-up stack's layout when it can:
// glibc finds it by reading /proc/self/maps, a file read at every start.
uintptr_t stackLowBound() noexcept {
  if (getpid() == gettid())
    if (const uintptr_t low = mainStackLowBound()) return low;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? reinterpret_cast<uintptr_t>(addr) : 0;
}

// Native stack still free below the caller's frame.
size_t nativeStackLeft() noexcept {
  thread_local const uintptr_t low = stackLowBound();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return SIZE_MAX;
  return here > low ? here - low : 0;
}

// What a run may still need below its nesting check: one more level of
// nesting (a compound walk, a member call) and the unwinding of a fault.
// The sanitizers make frames several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WEXEL_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WEXEL_SANITIZED_FRAMES 1
#endif
#endif
#ifdef WEXEL_SANITIZED_FRAMES
constexpr size_t kNestingStackReserve = size_t(1) << 20;
#else
constexpr size_t kNestingStackReserve = size_t(256) << 10;
#endif

// Nesting ends at kMaxRunNesting, or earlier when the thread's native stack
// runs short, with the same clean fault: frames differ between builds and
// stacks between threads, and running out of stack would end the process.
struct RunDepthGuard {
  RunDepthGuard() {
    if (tRunDepth >= kMaxRunNesting || nativeStackLeft() < kNestingStackReserve)
      raise("nested run depth limit exceeded");
    ++tRunDepth;
  }
  ~RunDepthGuard() { --tRunDepth; }
};

[[noreturn, gnu::cold]] void notImplemented(int64_t op) {
  raisef("not implemented: %s", kOpCodeRows[op].word);
}

[[noreturn, gnu::cold]] void csIsNil() { raise("CS is nil"); }
[[noreturn, gnu::cold]] void underflow(const Stack<Value>& s) { raisef("Stack underflow: %s", s.name()); }
[[noreturn, gnu::cold]] void overflow(const Stack<Value>& s) { raisef("Stack overflow: %s", s.name()); }

// The innermost frame's loop iterator when it walks a Range, else null.
inline RangeIterator* topRangeIterator(ReturnStackType& rs) noexcept {
  return rs.Len() == 0 ? nullptr : rs.Peek().topRange();
}

// Cell i of a code table, formed without pointer arithmetic on an index a
// script may have aimed anywhere; the loop reads it only after a test.
inline const int64_t* cellAt(const int64_t* code, int64_t i) noexcept {
  return reinterpret_cast<const int64_t*>(reinterpret_cast<uintptr_t>(code) + uint64_t(i) * sizeof(int64_t));
}

Word* wordForXT(const Task* task, int64_t xt, DictionaryContext* execDC) {
  if (xt == 0) raise("exec: VirtXT was 0");
  XTPlace at = placeOfXT(task, xt, execDC);
  Dictionary* d = at.dc ? at.dc->dict() : nullptr;
  if (!d || at.ordinal < 0 || at.ordinal >= d->Len()) raisef("exec: invalid xt %v", Value::integer(xt));
  return d->GetByOrdinal(at.ordinal);
}

// What a fused group's cells must hold (fused_groups.def): an opcode, or
// one of these for an operand.
constexpr int64_t AnyCell = -1;
constexpr int64_t ZeroCell = -2;
constexpr int64_t NonZeroCell = -3;

// The decoded entries of fused groups, numbered after the opcodes (the
// entry of a cell that starts no group is its opcode's own case).
enum FusedEntry : int {
  kFuseBadOp = kNumOpCodes,  // an opcode out of range
#define FUSED(Name, lends, cells) kFuse##Name,
#include "internal/core/engine/fused_groups.def"
#undef FUSED
  kNumEntries
};

// What a group is to a lent body (bodyKeepsLoan).
enum class Lends : uint8_t { No, Keeps, Path, Jump };

struct FusedGroup {
  int entry;
  Lends lends;
  int n;    // cells
  int key;  // the first later cell that must hold an opcode, tested first (0: none)
  int64_t cells[kDecodedSpan];
};

constexpr FusedGroup fusedGroup(int entry, Lends lends, std::initializer_list<int64_t> cells) {
  // A decoded entry may look at kDecodedSpan cells at most (code tables
  // decode again only that far back from a changed cell).
  if (cells.size() < 2 || cells.size() > size_t(kDecodedSpan) || *cells.begin() < 0)
    throw "a fused group is an opcode and 1 to kDecodedSpan - 1 cells after it";
  FusedGroup g{entry, lends, int(cells.size()), 0, {}};
  int k = 0;
  for (int64_t c : cells) g.cells[k++] = c;
  for (k = g.n - 1; k >= 1; --k)
    if (g.cells[k] >= 0) g.key = k;
  return g;
}

#define WEXEL_GROUP_CELLS(...) {__VA_ARGS__}
constexpr FusedGroup kFusedGroups[] = {
#define FUSED(Name, lends, cells) fusedGroup(kFuse##Name, Lends::lends, WEXEL_GROUP_CELLS cells),
#include "internal/core/engine/fused_groups.def"
#undef FUSED
};
#undef WEXEL_GROUP_CELLS
constexpr int kNumGroups = int(std::size(kFusedGroups));
static_assert(kNumGroups < 256);

// The groups by their first cell's opcode: those of opcode `op` are
// order[first[op]] up to order[first[op + 1]], the longest first (between
// equally long ones, the table's order).
struct GroupsByOpcode {
  uint8_t first[kNumOpCodes + 1] = {};
  uint8_t order[kNumGroups] = {};
};

constexpr GroupsByOpcode groupsByOpcode() {
  GroupsByOpcode by;
  int at = 0;
  for (int op = 0; op < kNumOpCodes; ++op) {
    by.first[op] = uint8_t(at);
    for (int n = kDecodedSpan; n >= 2; --n)
      for (int g = 0; g < kNumGroups; ++g)
        if (kFusedGroups[g].cells[0] == op && kFusedGroups[g].n == n) by.order[at++] = uint8_t(g);
  }
  by.first[kNumOpCodes] = uint8_t(at);
  return by;
}
constexpr GroupsByOpcode kGroupsByOpcode = groupsByOpcode();

// Whether the cells at c, `room` of them inside the table, hold group g.
inline bool holdsGroup(const FusedGroup& g, const int64_t* c, int64_t room) noexcept {
  if (g.n > room || c[g.key] != g.cells[g.key]) return false;
  for (int k = 1; k < g.n; ++k) {
    const int64_t want = g.cells[k];
    const int64_t cell = c[k];
    if (want == AnyCell) continue;
    if (want == ZeroCell ? cell != 0 : want == NonZeroCell ? cell == 0 : cell != want) return false;
  }
  return true;
}

// The group that starts at c (whose opcode op is in range), `room` cells
// inside the table, with `lends` other than No when `lent` is set; null
// for none.
inline const FusedGroup* groupAt(const int64_t* c, int64_t op, int64_t room, bool lent) noexcept {
  for (int k = kGroupsByOpcode.first[op]; k < kGroupsByOpcode.first[op + 1]; ++k) {
    const FusedGroup& g = kFusedGroups[kGroupsByOpcode.order[k]];
    if ((!lent || g.lends != Lends::No) && holdsGroup(g, c, room)) return &g;
  }
  return nullptr;
}

// The entry for the cell at p of a table of `len` cells: the fused group
// that starts there, or the opcode's own case. A group is chosen only when
// all its cells lie inside the table, so its case reads them unchecked.
// Out of line: a cell is decoded once, and inlined into the loop the search
// costs the hot cases registers.
[[gnu::noinline]] int decodeGroup(const int64_t* c, int64_t p, int64_t len) noexcept {
  if (p < 0 || p >= len) return OpINVALID;
  const int64_t op = c[p];
  if (uint64_t(op) >= uint64_t(kNumOpCodes)) return kFuseBadOp;
  const FusedGroup* g = groupAt(c + p, op, len - p, false);
  return g ? g->entry : int(op);
}

// The cells each opcode a lent body may hold takes, else 0.
constexpr std::array<uint8_t, kNumOpCodes> kLentCells = [] {
  std::array<uint8_t, kNumOpCodes> cells{};
#define LENT_OP(Name, n) cells[Op##Name] = n;
#include "internal/core/engine/fused_groups.def"
#undef LENT_OP
  return cells;
}();

// Whether the body of a language-defined method at `entry` may run with
// its receiver lent to the O stack (an alias without a count of its own,
// Value::overwriteAlias) while the receiver stays on the stack it was found
// on, which keeps it alive. So the body must leave every stack but the
// data stack alone, call nothing and show nobody the O stack: literals,
// the data-stack operations (numeric cases and `(cs) 0` forms, whose slow
// paths touch the data stack only), field reads and writes through `o:`
// paths, branches that stay inside, then the closing ODrop Unnest
// (fused_groups.def lists what may come before it). Anything else running
// meanwhile (an out-of-line body, a fault, Stop) first gives the alias its
// own count (the loop's OWN_LENT).
bool bodyKeepsLoan(const CodeTable& ct, const DataTable& dt, int64_t entry) {
  constexpr int64_t kMaxBody = 64;
  constexpr int kMaxBranches = 8;
  const int64_t* c = const_cast<CodeTable&>(ct).cells();
  const int64_t len = ct.Len();
  int64_t targets[kMaxBranches];
  int branches = 0;
  uint64_t starts = 0;  // bit k: a cell starts at entry + k
  for (int64_t i = entry; i >= 0 && i < len && i - entry < kMaxBody;) {
    starts |= uint64_t(1) << (i - entry);
    const int64_t op = c[i];
    if (op == OpODrop) {
      if (i + 1 >= len || c[i + 1] != OpUnnest) return false;
      // Branches land on a cell's start inside the body (a script may
      // have written any offset).
      for (int b = 0; b < branches; ++b)
        if (targets[b] < entry || targets[b] > i || !((starts >> (targets[b] - entry)) & 1)) return false;
      return true;
    }
    if (uint64_t(op) >= uint64_t(kNumOpCodes)) return false;
    if (kLentCells[op] != 0) {
      i += kLentCells[op];
      continue;
    }
    const FusedGroup* g = groupAt(c + i, op, len - i, true);
    if (!g) return false;
    switch (g->lends) {
      case Lends::Path: {
        const int64_t d = c[i + 1];
        if (d < 0 || d >= dt.Len()) return false;
        const CompiledPath* path = compiledPathOf(dt.Read(d));
        if (!path || path->selector() != 5 || (path->shape() != PathShape::Get && path->shape() != PathShape::Store))
          return false;
        break;
      }
      case Lends::Jump:
        if (branches == kMaxBranches) return false;
        targets[branches++] = int64_t(uint64_t(i + g->n) + uint64_t(c[i + g->n - 1]));
        break;
      default:
        break;
    }
    i += g->n;
  }
  return false;
}

// Reads the body of the owner thread's kept method again after its code
// changed (or the first time). Out of line: bodies change rarely.
// Only a receiver on the temp, X, Y or Z stack (`selector` 1 to 4) of a
// method of the executing module (`moduleId`, the path's own: a compiled
// path lives in one context's data table) is lent.
[[gnu::noinline]] void noteLoanable(PathMember& m, const CodeTable& ct, const DataTable& dt, int64_t selector,
                                    int64_t moduleId) noexcept {
  m.bodyRead = ct.cellChanges();
  m.lends = uint64_t(selector - 1) < 4 && m.mm->wexelModuleID == moduleId &&
            bodyKeepsLoan(ct, dt, m.mm->wexelColonCode);
}

// Set by the loop when first asked (see codeDecodeEntry).
const void* gDecodeEntry = nullptr;

// The fused groups that start with an l.name read (decoded only where the
// data cell holds such a site).
constexpr std::array<bool, kNumEntries> kLocalGetLead = [] {
  std::array<bool, kNumEntries> lead{};
  lead[kFuseLocalGet] = true;
#define FUSED_LOCAL_LIT_OP(Name, lends, cells, ...) lead[kFuse##Name] = true;
#define FUSED_LOCAL_LIT_CMP_BRANCH(Name, lends, cells, ...) lead[kFuse##Name] = true;
#define FUSED_LOCAL_OP(Name, lends, cells, ...) lead[kFuse##Name] = true;
#define FUSED_LOCAL_LIT_OP_STORE(Name, lends, cells, ...) lead[kFuse##Name] = true;
#define FUSED_LOCAL_OP_STORE(Name, lends, cells, ...) lead[kFuse##Name] = true;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_LIT_OP
#undef FUSED_LOCAL_LIT_CMP_BRANCH
#undef FUSED_LOCAL_OP
#undef FUSED_LOCAL_LIT_OP_STORE
#undef FUSED_LOCAL_OP_STORE
  return lead;
}();

// Of the groups that end with an l.name! store: where the store's data
// cell lies from the group's first cell, and the group without the store.
struct LocalStoreTail {
  int data = 0;  // 0: no store
  int without = 0;
};
constexpr std::array<LocalStoreTail, kNumEntries> kLocalStoreTail = [] {
  std::array<LocalStoreTail, kNumEntries> tail{};
#define FUSED_LOCAL_LIT_OP_STORE(Name, lends, cells, Without, ...) tail[kFuse##Name] = {7, kFuse##Without};
#define FUSED_LOCAL_OP_STORE(Name, lends, cells, Without, ...) tail[kFuse##Name] = {5, kFuse##Without};
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_LIT_OP_STORE
#undef FUSED_LOCAL_OP_STORE
  return tail;
}();

// Whether `entry`, the decoded entry of the cell at `at`, agrees with the
// cells as they stand (invariant 10): the decode step, or what the decode
// step would choose now (a member path's group may have been demoted to
// the plain literal's). For the test builds' check at each fetch.
[[maybe_unused]] bool entryAgrees(const void* entry, void* const* entries, const int64_t* code, int64_t at,
                                  int64_t len) noexcept {
  if (entry == gDecodeEntry) return true;
  int group = decodeGroup(code, at, len);
  if (entry == entries[group]) return true;
  // A group ending with a store whose data cell holds no l.name! site...
  if (kLocalStoreTail[group].data != 0) {
    group = kLocalStoreTail[group].without;
    if (entry == entries[group]) return true;
  }
  // ...and one starting with a read whose data cell holds no l.name site.
  return (group == kFusePath || kLocalGetLead[group]) &&
         (entry == entries[kFusePath] || entry == entries[kFuseLit] || entry == entries[kFuseLocalGet] ||
          entry == entries[kFuseLocalStore]);
}

// The group of a member path whose data cell holds an l.name or an
// l.name! site, else Path's.
int localSiteGroup(const Value& v) noexcept {
  const CompiledPath* path = compiledPathOf(v);
  if (!path || path->viaPls()) return kFusePath;
  if (path->shape() == PathShape::LocalGet) return kFuseLocalGet;
  if (path->shape() == PathShape::LocalStore) return kFuseLocalStore;
  return kFusePath;
}

// The field of the running call's locals that the l.name site in data
// cell v reads, if v still holds such a site (a cell may be rewritten
// after it was decoded): the one the site kept for this call's record, or
// on the call's first read, the one found by name (and kept). Null sends
// the cells to the member path's case.
// `serial` and `epoch` are the running call's and the member epoch.
[[gnu::always_inline]] inline const Value* localGetField(const Value& v, uint32_t compiledPathId,
                                                         ReturnStackType& rs, uint64_t serial,
                                                         uint64_t epoch) noexcept {
  if (!v.isObject() || v.asObject()->classId() != compiledPathId) [[unlikely]]
    return nullptr;
  const CompiledPath* path = static_cast<const CompiledPath*>(v.asObject());
  const Value* field = path->localField(serial, epoch);
  if (!field && path->shape() == PathShape::LocalGet) [[unlikely]]
    field = findLocalField(*path, rs);
  return field;
}

// The same field when it holds an Int, else null.
[[gnu::always_inline]] inline const Value* localIntField(const Value& v, uint32_t compiledPathId, ReturnStackType& rs,
                                                         uint64_t serial, uint64_t epoch) noexcept {
  const Value* field = localGetField(v, compiledPathId, rs, serial, epoch);
  return field && field->isInt() ? field : nullptr;
}

// The field of the running call's locals that the l.name! site in data
// cell v replaces, if v still holds such a site and the site kept the
// field for this call (a call's first store takes the member path).
[[gnu::always_inline]] inline Value* keptLocalStoreField(const Value& v, uint32_t compiledPathId, uint64_t serial,
                                                         uint64_t epoch) noexcept {
  if (!v.isObject() || v.asObject()->classId() != compiledPathId) [[unlikely]]
    return nullptr;
  return static_cast<const CompiledPath*>(v.asObject())->localField(CompiledPath::storeKey(serial), epoch);
}

// Whether the cells at e of a code table of `len` cells are a variable
// word's body (`_DTRef _unnest`). A cell past the length reads 0.
[[gnu::always_inline]] inline bool isVarBody(const int64_t* code, int64_t len, int64_t e) noexcept {
  if (uint64_t(e) >= uint64_t(len)) return false;
  const int64_t* body = cellAt(code, e);
  return body[0] == OpDTRef && body[1] == OpUnnest;
}

// Whether slot d of `dt` is one of the global data table's reserved slots.
[[gnu::always_inline]] inline bool isReservedCoreSlot(const DataTable* dt, int64_t d) noexcept {
  if (d >= kReservedCoreSlots) [[likely]]
    return false;
  const DictionaryContext* g = GlobalDC();
  return g && g->dt() == dt;
}

// Replaces a local's value with an Int.
[[gnu::always_inline]] inline void storeLocalInt(Value& into, int64_t i) noexcept {
  if (into.counted()) [[unlikely]]
    into = Value::integer(i);
  else
    into.overwriteScalar(Kind::Int, uint64_t(i));
}

}  // namespace

uintptr_t mainStackLowBound() noexcept {
  // The kernel puts the program's file name at the very top of the start-up
  // stack, just below an 8-byte end marker, and AT_EXECFN points at it; the
  // stack's mapping ends at the next byte. glibc gives the main thread the
  // stack limit below that end (rounded down to pages), unless a mapping
  // lies closer, which the kernel's gap below the stack (at least the limit
  // itself, up to 1 GB here) rules out. Anything else: 0, and the caller
  // asks glibc.
  const auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!execfn) return 0;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t top = reinterpret_cast<uintptr_t>(execfn) + std::strlen(execfn) + 1 + sizeof(void*);
  if (page == 0 || top % page != 0) return 0;
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  const uintptr_t size = uintptr_t(rl.rlim_cur) & ~(page - 1);
  if (size == 0 || size > (uintptr_t(1) << 30) || size >= top) return 0;
  return top - size;
}

void setOpHandler(int64_t op, OpHandler h) noexcept {
  // Only the higher rings' slots: an inline case never reads the table and
  // an engine body is fixed by its row.
  if (op >= 0 && op < kNumOpCodes && kOpCodeRows[op].body == OpBody::Layer) gHandlers[op] = h;
}

int64_t Activation::operand() {
  CodeTable* ct = execDC->ct();
  if (ip < 0 || ip >= ct->Len()) raiseIndexOutOfRange(ip, ct->Len());
  return ct->cells()[ip++];
}

Stack<Value>& Activation::requireCS() {
  if (!cs) csIsNil();
  return *cs;
}

int64_t EncodeIP(int64_t moduleId, int64_t index) noexcept {
  return int64_t((uint64_t(moduleId) << 32) | uint64_t(moduleId + index));
}

void decodeIp(const Task* task, int64_t enc, DictionaryContext*& dc, int64_t& index) {
  uint64_t mid = uint64_t(enc) >> 32;
  if (mid != 0) {
    dc = Modules::Get().DCForModule(task, int64_t(mid));
    index = int64_t(uint64_t(enc) & 0xFFFFFFFFull) - int64_t(mid);
  } else {
    dc = GlobalDC();
    index = int64_t(uint64_t(enc) & 0xFFFFFFFFull);
  }
}

std::pair<int64_t, bool> armExecWord(Task* task, Word* w, DictionaryContext*& execDC, Stack<Value>& ds,
                                     int64_t& subCode, ReturnStackType& rs, int64_t& ip) {
  if (!w) raise("armExecWord: nil word");
  CheckWordAllowed(w, task);
  if (w->subCode >= 0) subCode = w->subCode;
  if (w->dtIdx >= 0) ds.Push(Value::integer(w->dtIdx));
  if (isAxiom(w)) return {w->opCode, false};
  if (w->colonCode >= 0) {
    int64_t mid = execDC && w->moduleId == execDC->moduleId() ? 0 : w->moduleId;
    nestIntoColon(rs, execDC, ip, mid, w->colonCode);
    return {0, true};
  }
  raisef("exec: colon word %q has no entry", w->name);
}

Status checkOStackExecAllowed(int64_t sel, const Word* w) {
  if (sel == 5 && requiresStackContext(w) && isOSContextRestricted(w))
    return errorf("word %q is not allowed with o: prefix", w->name);
  return {};
}

// escalateFaultUp belongs to the task tree (session/child_tasks.cpp).

namespace {

// The loop's hottest locals (the instruction pointer, the data stack's
// storage) are bound to callee-saved registers under g++, which otherwise
// keeps them in stack slots in a function this large: every dispatch would
// then load and store the instruction pointer, a dependency through memory.
// The binding only places the variable; its meaning is unchanged.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PINNED(type, name, reg) register type name asm(reg)
#else
#define PINNED(type, name, reg) type name
#endif

// The loop proper. Returns when Stop runs; raises on failure with the
// registers spilled into `a`.
void loop(Activation& a, ForceOpCell* cell) {
  if (!cell) [[unlikely]] {
    // Asked for the decode step's address (codeDecodeEntry), not a run. A
    // label's address outlives the call: it is code, not a local.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    gDecodeEntry = &&L_Decode;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    return;
  }
  Task* const task = a.task;
  RunProvider* const rp = a.rp;
  Stack<Value>& ds = rp->DataStack;
  ReturnStackType& rs = *rp->Return;
  // The executing context changes rarely: it lives in the Activation,
  // which the out-of-line bodies read anyway. The selected stack is a local
  // (most `(cs) 0` forms clear it), spilled with the instruction pointer.
  DictionaryContext*& execDC = a.execDC;
  Stack<Value>* cs = a.cs;
  CodeTable* ct = execDC->ct();
  const int64_t* code = ct->cells();
  DataTable* dtab = execDC->dt();
  // The instruction pointer is a pointer to the next cell (`ip` is
  // `pc - code`): the fetch needs neither the code base nor an index. It is
  // formed through uintptr_t because a script may aim it anywhere; it is
  // only read after a bounds test.
  PINNED(const int64_t*, pc, "r15") = cellAt(code, a.ip);
  int64_t op = 0;
  // The data stack is preallocated, so its storage never moves: the hot
  // cases push and pop inline on it.
  PINNED(Value* const, dsv, "r13") = ds.data();
  // The depth is kept in a register and written through to the stack
  // record at every change, so whatever the loop calls sees it current;
  // after a call that may have moved it (DS_SYNC) it is read back.
  int64_t& dsnMem = ds.depthRef();
  PINNED(int64_t, dsn, "r12") = dsnMem;
  const int64_t dsMax = ds.maxSize();
  // A top to work on and room for one more (two more): uint64_t(dsn - 1)
  // below this.
  const uint64_t dsTopAndRoom = uint64_t(dsMax - 1);
  const uint64_t dsTopAndTwoRoom = uint64_t(dsMax >= 2 ? dsMax - 2 : 0);
  // Filled by a member path that calls a language-defined method.
  CompoundNest nest;
  // The O-stack cell of a receiver lent to a method's body (see
  // bodyKeepsLoan), or null; kept as long as that body runs (the O stack is
  // preallocated, so its cells never move).
  Value* lent = nullptr;
  // The cell where the caller of a lent body resumes while its return frame
  // is owed (invariant 12), or null. Set and cleared together with `lent`;
  // the executing code does not change meanwhile.
  const int64_t* owed = nullptr;
  // The lookup a member path finds in the shared record (a path another
  // thread owns).
  PathMember kept;
  const uint32_t typedObjectId = classIdOf<TypedObject>();
  const uint32_t compiledPathId = classIdOf<CompiledPath>();

#define RELOAD_CODE()    \
  do {                   \
    ct = execDC->ct();   \
    code = ct->cells();  \
    dtab = execDC->dt(); \
  } while (0)
#define IP() int64_t(pc - code)
// Before anything out of line can see the stacks, a lent receiver takes
// its own count and an owed return frame is pushed (its slot is ready, so
// the push cannot fail).
#define OWN_LENT()                                   \
  do {                                               \
    WEXEL_INVARIANT(lent || !owed, "a return frame is owed only while a receiver is lent"); \
    if (lent) [[unlikely]] {                         \
      lent->ownAlias();                              \
      lent = nullptr;                                \
      if (owed) {                                    \
        rs.PushNew(int64_t(owed - code));            \
        owed = nullptr;                              \
      }                                              \
    }                                                \
  } while (0)
#define SPILL()         \
  do {                  \
    a.ip = IP();        \
    a.op = op;          \
    a.cs = cs;          \
    OWN_LENT();         \
    WEXEL_INVARIANT(!lent && !owed, "a lent receiver is settled before a spill"); \
  } while (0)
#define UNSPILL()              \
  do {                         \
    RELOAD_CODE();             \
    pc = cellAt(code, a.ip);   \
    cs = a.cs;                 \
    DS_SYNC();                 \
  } while (0)
#define DS_SET(n) (dsnMem = dsn = (n))
#define DS_SYNC() (dsn = dsnMem)
// Moves to cell `to` of the current code, which must be in the table.
#define JUMP_TO(to)                                                \
  do {                                                             \
    const int64_t to_ = (to);                                      \
    if (uint64_t(to_) >= uint64_t(ct->Len())) [[unlikely]] {       \
      pc = cellAt(code, to_);                                      \
      raiseIndexOutOfRange(to_, ct->Len());                        \
    }                                                              \
    pc = code + to_;                                               \
  } while (0)
// Whether pc[k] is a cell of the table; pc[k + 1] must be readable (pc[k]
// at most one past the end).
#define IN_TABLE(k) (pc[(k) + 1] != 0 || uint64_t(IP()) + (k) < uint64_t(ct->Len()))
#define OPERAND(var)                                                          \
  do {                                                                        \
    if (!IN_TABLE(0)) [[unlikely]] raiseIndexOutOfRange(IP(), ct->Len());     \
    var = *pc++;                                                              \
  } while (0)
#define DS_NEED(k)                            \
  do {                                        \
    if (dsn < (k)) [[unlikely]] underflow(ds); \
  } while (0)
#define DS_ROOM()                                 \
  do {                                            \
    if (dsn >= dsMax) [[unlikely]] overflow(ds);  \
  } while (0)
#define PUSH_SCALAR(k, bits)                    \
  do {                                          \
    DS_ROOM();                                  \
    dsv[dsn].overwriteScalar((k), (bits));      \
    DS_SET(dsn + 1);                            \
  } while (0)
// Threaded dispatch: every case ends with its own copy of fetch and jump,
// which predicts far better than one shared indirect jump. The jump must
// come after the scope of every local with a destructor has closed: an
// indirect jump out of a scope runs no destructors under g++ and does not
// compile under clang. Straight-line cases don't poll the forced-operation
// cell: every loop passes a branch, a call, a return or an out-of-line body,
// and those end with NEXT_POLL, so a break still stops any loop within a few
// cells.
// NEXT_POLL ends the cases that jump with a tested target (JUMP_TO) or
// return; NEXT_CHECK ends those whose callee may have moved `ip` anywhere
// (it takes the fetch path, which tests the length).
#define NEXT_POLL()                                  \
  do {                                               \
    FRAME_INVARIANTS();                              \
    if (cell->pending()) [[unlikely]] goto next;     \
    NEXT();                                          \
  } while (0)
// The end of a branch? whose offset `o` was read and whose flag `truth` was
// taken: on to the next cell, or a jump, which polls.
#define BRANCH_UNLESS(truth, o)                             \
  do {                                                      \
    if (!(truth)) {                                         \
      JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));       \
      NEXT_POLL();                                          \
    }                                                       \
    NEXT();                                                 \
  } while (0)
#define NEXT_CHECK()                                                                      \
  do {                                                                                    \
    FRAME_INVARIANTS();                                                                   \
    if (cell->pending() || uint64_t(IP()) >= uint64_t(ct->Len())) [[unlikely]] goto next; \
    NEXT();                                                                               \
  } while (0)
// The cell's decoded entry (code_data_table.h) is where its dispatch
// goes: no range test of the opcode, and a fused group chosen once. `op`
// is the cell, the opcode a fault reports.
#define ENTRY_OF(at)                                                                                     \
  const_cast<void*>(__atomic_load_n(                                                                     \
      reinterpret_cast<const void* const*>(reinterpret_cast<uintptr_t>(at) + kCodeRegionBytes), __ATOMIC_RELAXED))
#define NEXT()               \
  do {                       \
    LOOP_INVARIANTS();       \
    op = *pc;                \
    ++pc;                    \
    WEXEL_INVARIANT(ENTRY_OF(pc - 1) == kEntries[uint64_t(op) < uint64_t(kNumOpCodes) ? op : int64_t(kFuseBadOp)] || \
                        entryAgrees(ENTRY_OF(pc - 1), kEntries, code, IP() - 1, ct->Len()),                 \
                    "a cell's decoded entry agrees with the cell");                                         \
    goto* ENTRY_OF(pc - 1);  \
  } while (0)
// What holds at the top of the loop, checked in the test builds only
// (value/invariant.h). Before each fetch: the data stack's depth within its
// limit and written through (invariant 9), the slot at it empty (invariant
// 8). Where a jump, call, return or out-of-line body ends (NEXT_POLL,
// NEXT_CHECK), what only those change: the return and O stacks' depths
// within their limits, the tables the executing context's (invariant 3).
#define LOOP_INVARIANTS()                                                                                  \
  do {                                                                                                     \
    WEXEL_INVARIANT(dsn >= 0 && dsn <= dsMax && dsn == dsnMem, "the data stack's depth is in bounds and current"); \
    WEXEL_INVARIANT(dsn == dsMax || dsv[dsn].isNull(), "the data stack's slot at its depth is empty");      \
  } while (0)
#define FRAME_INVARIANTS()                                                                                 \
  do {                                                                                                     \
    WEXEL_INVARIANT(rs.Len() >= 0 && rs.Len() <= rs.maxSize(), "the return stack's depth is in bounds");   \
    WEXEL_INVARIANT(rp->OStack.Len() >= 0 && rp->OStack.Len() <= rp->OStack.maxSize(),                    \
                    "the O stack's depth is in bounds");                                                   \
    WEXEL_INVARIANT(ct == execDC->ct() && code == ct->cells() && dtab == execDC->dt(),                     \
                    "the code and data tables are the executing context's");                               \
  } while (0)
// An execution token may name a word whose body is another exec (a boot
// defer word aimed at itself): such chains never pass through NEXT, so they
// poll for a break themselves.
#define EXEC_DISPATCH()                              \
  do {                                               \
    if (cell->stopRequested()) [[unlikely]] {        \
      op = OpStop;                                   \
    }                                                \
    goto dispatch;                                   \
  } while (0)
// A stack word on the selected stack: it needs one (the `(cs) n` before it)
// and leaves none selected. The body's braces close before the case's NEXT.
// The selected stack may be the data stack, so its depth is read back.
#define ON_CS(...)          \
  do {                      \
    if (!cs) csIsNil();     \
    __VA_ARGS__             \
    cs = nullptr;           \
    DS_SYNC();              \
  } while (0)

  static void* const kLabels[kNumOpCodes] = {
#define WEXEL_OP_LABEL_Inline(Name) &&L_##Name
#define WEXEL_OP_LABEL_Body(Name) &&L_Handler
#define WEXEL_OP_LABEL_Layer(Name) &&L_Handler
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) WEXEL_OP_LABEL_##body(Name),
#include "internal/core/engine/opcodes.def"
#undef OPCODE
  };
  // Every decoded entry: the opcodes' own cases, then the fused groups.
  static void* const kEntries[kNumEntries] = {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) WEXEL_OP_LABEL_##body(Name),
#include "internal/core/engine/opcodes.def"
#undef OPCODE
      &&F_BadOp,
#define FUSED(Name, lends, cells) &&F_##Name,
#include "internal/core/engine/fused_groups.def"
#undef FUSED
  };
#undef WEXEL_OP_LABEL_Inline
#undef WEXEL_OP_LABEL_Body
#undef WEXEL_OP_LABEL_Layer

  try {
  next:
    // Poll the forced-operation cell, then fetch.
    if (cell->pending()) [[unlikely]] {
      // A forced operation (a break, the debugger's) sees the stacks as
      // the calls left them.
      OWN_LENT();
      op = cell->take();
      // A forced operation may run any case, and the cases read the cells
      // at pc unchecked as far as one past the end; a body that aimed ip
      // further fails here first (Stop reads no cell).
      if (op != 0 && (op == OpStop || uint64_t(IP()) <= uint64_t(ct->Len()))) goto dispatch;
    }
    if (uint64_t(IP()) >= uint64_t(ct->Len())) [[unlikely]] {
      SPILL();
      raiseIndexOutOfRange(a.ip, ct->Len());
    }
    NEXT();
  dispatch:
    // An opcode handed over without a fetch (forced, or an axiom word's).
    LOOP_INVARIANTS();
    FRAME_INVARIANTS();
    if (uint64_t(op) >= uint64_t(kNumOpCodes)) [[unlikely]]
      raisef("Invalid opcode: %s", OpCodeName(op));
    goto* kLabels[op];

  L_Decode: {
    // The first fetch of the cell at pc - 1 since it last changed: its
    // entry is chosen and kept (only for a cell inside the table; past the
    // end it is OpINVALID's case, which reports the bounds fault).
    const int64_t at = IP() - 1;
    const int64_t len = ct->Len();
    int group = decodeGroup(code, at, len);
    // A member path reads its data cell without a length test (a cell past
    // the length reads null, see F_Path), so only an index inside the data
    // table's reservation gets the group. The operand is a cell of this
    // entry's span: a change of it decodes again. A group that ends with an
    // l.name! store is the group without it unless the store's data cell
    // holds such a site, and one that starts with an l.name read is Path's
    // unless its data cell holds one.
    if (const LocalStoreTail tail = kLocalStoreTail[group]; tail.data != 0) {
      const int64_t d = code[at + tail.data];
      if (uint64_t(d) >= uint64_t(dtab->MaxSize()) || localSiteGroup(dtab->cells()[d]) != kFuseLocalStore)
        group = tail.without;
    }
    if (kLocalGetLead[group] && group != kFuseLocalGet) {
      const int64_t d = code[at + 1];
      if (uint64_t(d) >= uint64_t(dtab->MaxSize()) || localSiteGroup(dtab->cells()[d]) != kFuseLocalGet)
        group = kFusePath;
    }
    if (group == kFusePath) {
      const int64_t d = code[at + 1];
      if (uint64_t(d) >= uint64_t(dtab->MaxSize())) group = kFuseLit;
      else group = localSiteGroup(dtab->cells()[d]);
    }
    void* const entry = kEntries[group];
    if (at >= 0 && at < len) ct->setDecodedEntry(at, entry);
    goto* entry;
  }
  F_BadOp:
    // The prologue cells of a word that keeps its definer's rights
    // (opcodes.h), the only cells past the table that run.
    if (op == OpKeepRights) {
      int64_t mask;
      OPERAND(mask);
      SPILL();
      {
        // The frame the caller pushed is the top one; the body runs in a
        // frame of its own that returns onto OpEndKeptRights.
        const int64_t depth = rs.Len();
        rs.PushNew(a.ip);
        enterKeptRights(task, uint32_t(mask), depth);
      }
      UNSPILL();
      JUMP_TO(IP() + 2);
      NEXT_POLL();
    }
    if (op == OpEndKeptRights) {
      leaveKeptRights(task, rs.Len());
      NEXT();
    }
    raisef("Invalid opcode: %s", OpCodeName(op));

  L_INVALID:
    // Straight-line code ran past the end of its table: the fetch of the
    // cell at the length fails as a bounds fault, with ip on that cell.
    if (uint64_t(IP() - 1) >= uint64_t(ct->Len())) {
      --pc;
      raiseIndexOutOfRange(IP(), ct->Len());
    }
    raise("Atempt to execute OpCode 0 (INVALID)");

  L_Stop: {
    if (!a.keepCell) task->exchangeForceOp(nullptr);
    task->ip = EncodeIP(execDC->moduleId(), IP());
    SPILL();
    return;
  }
  L_Nop:
    NEXT();

    // ---- stack shuffles on the selected stack. Each one works on the
    // slots in place when the stack is deep enough; a shallow stack takes
    // the general path, which fails the way it always has.
  L_Dup:
    ON_CS({
      cs->Push(cs->Peek());
    });
    NEXT();
  L_QDup:
    ON_CS({
      const Value& v = cs->Peek();
      if (AnyToTruthy(v)) cs->Push(v);
    });
    NEXT();
  L_Dup2:
    ON_CS({
      if (cs->Len() >= 2) {
        cs->Push(cs->At(1));
        cs->Push(cs->At(1));
      } else {
        Value x = cs->At(1);
        Value y = cs->At(0);
        cs->Push(std::move(x));
        cs->Push(std::move(y));
      }
    });
    NEXT();
  L_Drop:
    ON_CS({
      cs->Drop();
    });
    NEXT();
  L_Drop2:
    ON_CS({
      cs->Drop();
      cs->Drop();
    });
    NEXT();
  L_Swap:
    ON_CS({
      Value& t = cs->AddrAt(0);
      Value& u = cs->AddrAt(1);
      t.swap(u);
    });
    NEXT();
  L_Over:
    ON_CS({
      cs->Push(cs->At(1));
    });
    NEXT();
  L_Nip:
    ON_CS({
      if (cs->Len() >= 2) {
        cs->AddrAt(0).swap(cs->AddrAt(1));
        cs->Drop();
      } else {
        Value top = cs->Pop();
        cs->AddrAt(0) = std::move(top);
      }
    });
    NEXT();
  L_Tuck:
    ON_CS({
      if (cs->Len() >= 2) {
        // a b -> a b b -> b a b
        cs->Push(cs->Peek());
        cs->AddrAt(1).swap(cs->AddrAt(2));
      } else {
        Value b = cs->Pop();
        Value x = cs->Pop();
        cs->Push(b);
        cs->Push(std::move(x));
        cs->Push(std::move(b));
      }
    });
    NEXT();
  L_Pick:
    ON_CS({
      Value n = ds.Pop();
      if (!n.isInt() && !n.isUint()) raisef("OpPick: invalid index type: %T", n);
      int64_t d = n.isInt() ? n.asInt() : (n.asUint() > uint64_t(INT64_MAX) ? -1 : int64_t(n.asUint()));
      cs->Push(cs->At(d));
    });
    NEXT();
  L_Rot:
    ON_CS({
      if (cs->Len() >= 3) {
        // a b c -> b a c -> b c a
        cs->AddrAt(2).swap(cs->AddrAt(1));
        cs->AddrAt(1).swap(cs->AddrAt(0));
      } else {
        Value c = cs->Pop();
        Value b = cs->Pop();
        Value x = cs->Pop();
        cs->Push(std::move(b));
        cs->Push(std::move(c));
        cs->Push(std::move(x));
      }
    });
    NEXT();
  L_Depth:
    ON_CS({
      int64_t n = cs->Len();
      ds.Push(Value::integer(n));
    });
    NEXT();
  L_DSto:
    ON_CS({
      Value v = ds.Pop();
      cs->Push(std::move(v));
    });
    NEXT();
  L_ToDS:
    ON_CS({
      Value v = cs->Pop();
      ds.Push(std::move(v));
    });
    NEXT();
  L_Peek:
    ON_CS({
      ds.Push(cs->Peek());
    });
    NEXT();

    // ---- data-stack forms
  L_DDup:
    DS_NEED(1);
    DS_ROOM();
    dsv[dsn].overwriteCopy(dsv[dsn - 1]);
    DS_SET(dsn + 1);
    NEXT();
  L_DDup2:
    if (dsn >= 2 && dsn + 2 <= dsMax) [[likely]] {
      dsv[dsn].overwriteCopy(dsv[dsn - 2]);
      dsv[dsn + 1].overwriteCopy(dsv[dsn - 1]);
      DS_SET(dsn + 2);
    } else {
      Value x = ds.At(1);
      Value y = ds.At(0);
      ds.Push(std::move(x));
      ds.Push(std::move(y));
    }
    DS_SYNC();
    NEXT();
  L_DDrop:
    DS_NEED(1);
    DS_SET(dsn - 1);
    dsv[dsn].clear();
    NEXT();
  L_DDrop2:
    ds.Drop();
    ds.Drop();
    DS_SYNC();
    NEXT();
  L_DSwap:
    if (dsn < 2) [[unlikely]] underflow(ds);
    dsv[dsn - 1].swap(dsv[dsn - 2]);
    NEXT();

    // ---- moves between the data stack and the auxiliary stacks
#define MOVE_OP(Label, from, to) \
  L_##Label: {                   \
    Value v = (from).Pop();      \
    (to).Push(std::move(v));     \
  }                              \
  DS_SYNC();                     \
  NEXT();
    MOVE_OP(DStoTS, ds, rp->TempStack)
    MOVE_OP(TStoDS, rp->TempStack, ds)
    MOVE_OP(XStoDS, rp->XStack, ds)
    MOVE_OP(DStoXS, ds, rp->XStack)
    MOVE_OP(YStoDS, rp->YStack, ds)
    MOVE_OP(DStoYS, ds, rp->YStack)
    MOVE_OP(ZStoDS, rp->ZStack, ds)
    MOVE_OP(DStoZS, ds, rp->ZStack)
#undef MOVE_OP
  L_TDrop:
    rp->TempStack.Drop();
    NEXT();
  L_XDrop:
    rp->XStack.Drop();
    NEXT();
  L_YDrop:
    rp->YStack.Drop();
    NEXT();
  L_ZDrop:
    rp->ZStack.Drop();
    NEXT();
  L_ODrop: {
    // A method's closing cell: its receiver leaves the O stack (which the
    // run environment preallocates, as the data stack).
    Stack<Value>& os = rp->OStack;
    const int64_t n = os.Len();
    if (owed && lent == os.data() + (n - 1)) [[likely]] {
      // The close of a body called without its frame (invariant 12): the
      // lent receiver goes as it came, without a count, and the Unnest
      // after this cell returns to the caller straight away (leaving op as
      // Unnest would). The call found the body ending in ODrop Unnest as
      // its cells stand (bodyRead), and only what settles the loan first
      // can change a cell.
      lent->overwriteScalar(Kind::Null, 0);
      lent = nullptr;
      os.depthRef() = n - 1;
      op = OpUnnest;
      pc = owed;
      owed = nullptr;
      NEXT_POLL();
    }
    if (n <= 0) [[unlikely]] underflow(os);
    OWN_LENT();
    --os.depthRef();
    os.data()[n - 1].clear();
    NEXT();
  }
  L_IsTyped: {
    const Value& v = ds.Peek();
    bool typed = v.isObject() && v.asObject()->has(kCapTyped);
    ds.Push(Value::boolean(typed));
    DS_SYNC();
    NEXT();
  }

    // ---- numeric: Int/Int and Float/Float inline, the rest out of line
#define ARITH_OP(Label, intExpr, floatExpr)                                   \
  L_##Label: {                                                                \
    if (dsn >= 2) [[likely]] {                                                \
      Value* p = dsv + dsn - 2;                                               \
      if (p[0].isInt() && p[1].isInt()) {                                     \
        int64_t x = p[0].asInt(), y = p[1].asInt();                           \
        p[0].overwriteScalar(Kind::Int, uint64_t(intExpr));                   \
        p[1].overwriteScalar(Kind::Null, 0);                                  \
        DS_SET(dsn - 1);                                                      \
        NEXT();                                                               \
      }                                                                       \
      if (p[0].isFloat() && p[1].isFloat()) {                                 \
        double x = p[0].asFloat(), y = p[1].asFloat();                        \
        p[0] = Value::floating(floatExpr);                                    \
        p[1].overwriteScalar(Kind::Null, 0);                                  \
        DS_SET(dsn - 1);                                                      \
        NEXT();                                                               \
      }                                                                       \
    }                                                                         \
    opArith(ds, op);                                                          \
    DS_SYNC();                                                                \
    NEXT();                                                                   \
  }
    ARITH_OP(Add, wrapAdd(x, y), x + y)
    ARITH_OP(Sub, wrapSub(x, y), x - y)
    ARITH_OP(Mul, wrapMul(x, y), x* y)
#undef ARITH_OP
  // Division and remainder: Int by a non-zero Int inline (y == -1 wraps,
  // as the general path does); zero divisors and the rest out of line.
#define INT_DIV_OP(Label, intExpr, slow)                                  \
  L_##Label: {                                                            \
    if (dsn >= 2) [[likely]] {                                            \
      Value* p = dsv + dsn - 2;                                           \
      if (p[0].isInt() && p[1].isInt() && p[1].asInt() != 0) {            \
        int64_t x = p[0].asInt(), y = p[1].asInt();                       \
        p[0].overwriteScalar(Kind::Int, uint64_t(intExpr));               \
        p[1].overwriteScalar(Kind::Null, 0);                              \
        DS_SET(dsn - 1);                                                  \
        NEXT();                                                           \
      }                                                                   \
    }                                                                     \
    slow;                                                                 \
    DS_SYNC();                                                            \
    NEXT();                                                               \
  }
    INT_DIV_OP(Div, y == -1 ? wrapNeg(x) : x / y, opArith(ds, op))
    INT_DIV_OP(Rem, y == -1 ? 0 : x % y, execNumericOp(ds, op))
#undef INT_DIV_OP

#define ZERO_CMP_OP(Label, cmp)                          \
  L_##Label: {                                           \
    if (dsn >= 1) [[likely]] {                           \
      Value* p = dsv + dsn - 1;                          \
      if (p->isInt()) {                                  \
        p->overwriteScalar(Kind::Bool, p->asInt() cmp 0); \
        NEXT();                                       \
      }                                                  \
    }                                                    \
    opZeroCompare(ds, op);                               \
    DS_SYNC();                                           \
    NEXT();                                              \
  }
    ZERO_CMP_OP(ZeroEqual, ==)
    ZERO_CMP_OP(ZeroNotEqual, !=)
    ZERO_CMP_OP(ZeroLessThan, <)
    ZERO_CMP_OP(ZeroLessThanOrEqual, <=)
    ZERO_CMP_OP(ZeroGreaterThan, >)
    ZERO_CMP_OP(ZeroGreaterThanOrEqual, >=)
#undef ZERO_CMP_OP

#define INT_CMP_OP(Label, cmp, slow)                                  \
  L_##Label: {                                                        \
    if (dsn >= 2) [[likely]] {                                        \
      Value* p = dsv + dsn - 2;                                       \
      if (p[0].isInt() && p[1].isInt()) {                             \
        p[0].overwriteScalar(Kind::Bool, p[0].asInt() cmp p[1].asInt()); \
        p[1].overwriteScalar(Kind::Null, 0);                          \
        DS_SET(dsn - 1);                                              \
        NEXT();                                                       \
      }                                                               \
    }                                                                 \
    slow(ds, op);                                                     \
    DS_SYNC();                                                        \
    NEXT();                                                           \
  }
    INT_CMP_OP(Equal, ==, opEquate)
    INT_CMP_OP(NotEqual, !=, opEquate)
    INT_CMP_OP(LessThan, <, opOrder)
    INT_CMP_OP(LessThanOrEqual, <=, opOrder)
    INT_CMP_OP(GreaterThan, >, opOrder)
    INT_CMP_OP(GreaterThanOrEqual, >=, opOrder)
#undef INT_CMP_OP

  L_BitAnd:
  L_BitOr:
  L_BitXor:
  L_BitNot:
  L_BitSet:
  L_BitClear:
  L_BitToggle:
  L_BoolAnd:
  L_BoolOr:
  L_BoolNot:
  L_Compare:
  L_Abs:
  L_Neg:
  L_ShiftLeft:
  L_ShiftRight:
  L_RotateLeft:
  L_RotateRight:
  L_ModRem:
    execNumericOp(ds, op);
    DS_SYNC();
    NEXT();

    // ---- literals
  L_DoLit0:
    PUSH_SCALAR(Kind::Int, 0);
    NEXT();
  L_DoLitNull:
    PUSH_SCALAR(Kind::Null, 0);
    NEXT();
  L_DoLitB: {
    int64_t c;
    OPERAND(c);
    PUSH_SCALAR(Kind::Bool, c != 0);
    NEXT();
  }
  L_DoLitI: {
    int64_t c;
    OPERAND(c);
    PUSH_SCALAR(Kind::Int, uint64_t(c));
    NEXT();
  }
  // ---- fused groups of a literal: the operand is known to be in the
  // table, and so are the cells of the group.
  F_LitI: {
    // The operand is read first, as the literal's own case reads it: a
    // full stack fails with ip past it.
    const int64_t c = *pc++;
    PUSH_SCALAR(Kind::Int, uint64_t(c));
    NEXT();
  }
  F_Lit: {
    const int64_t d = *pc++;
    ds.Push(scriptViewOfCell(dtab->Read(d)));
    DS_SYNC();
    NEXT();
  }
  // An Int literal and the Int operation after it on an Int top (`1 +`,
  // `7 %`, `2 <`), with the results and wrap rules of the operation's own
  // case; any other top pushes the literal and the operation runs on its
  // own. A full stack fails as the literal's push would. (Division is fused
  // only by a non-zero literal.)
#define FUSED_LIT_OP(Group, lends, cells, Name, k, expr)           \
  F_##Group: {                                                     \
    const int64_t c = *pc++;                                       \
    if (uint64_t(dsn - 1) < dsTopAndRoom && dsv[dsn - 1].isInt()) [[likely]] { \
      Value* p = dsv + dsn - 1;                                    \
      const int64_t x = p->asInt();                                \
      op = Op##Name;                                               \
      ++pc;                                                        \
      p->overwriteScalar(Kind::k, uint64_t(expr));                 \
      NEXT();                                                      \
    }                                                              \
    PUSH_SCALAR(Kind::Int, uint64_t(c));                           \
    NEXT();                                                        \
  }
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LIT_OP
  // A literal comparison that `branch?` consumes (as `if` and `while`
  // compile): the flag is never stored. Only a jump polls; a loop's
  // backward jump is always one.
#define FUSED_LIT_CMP_BRANCH(Group, lends, cells, cmp)             \
  F_##Group: {                                                     \
    const int64_t c = *pc++;                                       \
    if (uint64_t(dsn - 1) < dsTopAndRoom && dsv[dsn - 1].isInt()) [[likely]] { \
      op = OpBranchQ;                                              \
      const bool truth = dsv[dsn - 1].asInt() cmp c;               \
      DS_SET(dsn - 1);                                             \
      dsv[dsn].overwriteScalar(Kind::Null, 0);                     \
      const int64_t o = pc[2];                                     \
      pc += 3;                                                     \
      BRANCH_UNLESS(truth, o);                                     \
    }                                                              \
    PUSH_SCALAR(Kind::Int, uint64_t(c));                           \
    NEXT();                                                        \
  }
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LIT_CMP_BRANCH
  // `dup` and a literal comparison that `branch?` consumes (`dup 10 < while`,
  // `dup 0 = if`): the top is compared in place. It needs room for the two
  // pushes the cells would make; otherwise the cells run one by one from
  // the `(cs) 0`.
#define FUSED_DUP_LIT_CMP_BRANCH(Group, lends, cells, cmp)         \
  F_##Group:                                                       \
    if (uint64_t(dsn - 1) < dsTopAndTwoRoom && dsv[dsn - 1].isInt()) [[likely]] { \
      cs = nullptr;                                                \
      op = OpBranchQ;                                              \
      const bool truth = dsv[dsn - 1].asInt() cmp pc[3];           \
      const int64_t o = pc[6];                                     \
      pc += 7;                                                     \
      BRANCH_UNLESS(truth, o);                                     \
    }                                                              \
    cs = &ds;                                                      \
    ++pc;                                                          \
    NEXT();
#include "internal/core/engine/fused_groups.def"
#undef FUSED_DUP_LIT_CMP_BRANCH
  // A comparison of two Ints that `branch?` consumes; other operands take
  // the comparison's own case.
#define FUSED_CMP_BRANCH(Group, lends, cells, Name, cmp)           \
  F_##Group: {                                                     \
    if (dsn >= 2 && dsv[dsn - 2].isInt() && dsv[dsn - 1].isInt()) [[likely]] { \
      op = OpBranchQ;                                              \
      const bool truth = dsv[dsn - 2].asInt() cmp dsv[dsn - 1].asInt(); \
      DS_SET(dsn - 2);                                             \
      dsv[dsn].overwriteScalar(Kind::Null, 0);                     \
      dsv[dsn + 1].overwriteScalar(Kind::Null, 0);                 \
      const int64_t o = pc[1];                                     \
      pc += 2;                                                     \
      BRANCH_UNLESS(truth, o);                                     \
    }                                                              \
    goto L_##Name;                                                 \
  }
#include "internal/core/engine/fused_groups.def"
#undef FUSED_CMP_BRANCH
  L_DoLitU: {
    int64_t c;
    OPERAND(c);
    PUSH_SCALAR(Kind::Uint, uint64_t(c));
    NEXT();
  }
  L_DoLitF: {
    int64_t c;
    OPERAND(c);
    PUSH_SCALAR(Kind::Float, uint64_t(c));  // the cell holds the IEEE-754 bits
    NEXT();
  }
  L_DoLit: {
    int64_t d;
    OPERAND(d);
    ds.Push(scriptViewOfCell(dtab->Read(d)));
    DS_SYNC();
    NEXT();
  }
  F_Path: {
    // DoLit d HandleCompound, a member path: the literal's cell holds the
    // compiled path, which runs straight away rather than its text being
    // pushed and popped. The room check keeps a full stack failing as the
    // push would.
    // The decode step let `d` through only inside the data table's
    // reservation, where a cell past the length reads null (its pages read
    // zero): that falls to the checked read at the end.
    const int64_t d = *pc++;
    const Value& v = dtab->cells()[d];
    if (v.isObject() && v.asObject()->classId() == compiledPathId) [[likely]] {
      CompiledPath* path = static_cast<CompiledPath*>(v.asObject());
      DS_ROOM();
      op = OpHandleCompound;
      ++pc;
      // A record on the selected stack whose type the path has seen last:
      // a field load or store, or a nest into a language-defined method,
      // right here. Everything else runs out of line.
      const Value* topp = nullptr;
      if (lent && path->selector() == 5) {
        // `o:` inside a lent body: the O stack's top is the lent receiver,
        // a record, as its call found it (such a body cannot change it).
        topp = lent;
        WEXEL_INVARIANT(lent == rp->OStack.data() + (rp->OStack.Len() - 1) && lent->isObject(),
                        "a lent receiver is the O stack's top");
      } else {
        Stack<Value>& rcv = rp->stackOf(path->selector());
        const int64_t rn = rcv.Len();
        if (rn > 0 && rcv.data()[rn - 1].isObject() && rcv.data()[rn - 1].asObject()->classId() == typedObjectId)
          topp = rcv.data() + (rn - 1);
      }
      if (topp) {
        const Value& top = *topp;
        TypedObject* rec = static_cast<TypedObject*>(top.asObject());
        const uint64_t epoch = memberEpoch();
        const PathMember* own = path->ownCached(rec->recordType(), epoch);
        const PathMember* m = own;
        if (!m) [[unlikely]] {
          if (path->cached(rec->recordType(), epoch, kept)) m = &kept;
        }
        if (m) [[likely]] {
          WEXEL_INVARIANT(m->typ == rec->recordType(), "a kept member is used for the receiver type it was found for");
          std::vector<Value>& fields = rec->fields();
          switch (path->shape()) {
            case PathShape::Get:
              if (uint64_t(m->field) < fields.size()) {
                dsv[dsn].overwriteCopy(fields[size_t(m->field)]);
                DS_SET(dsn + 1);
                NEXT();
              }
              break;
            case PathShape::Store:
              if (uint64_t(m->field) < fields.size() && dsn > 0 && m->keeps(dsv[dsn - 1])) {
                DS_SET(dsn - 1);
                fields[size_t(m->field)] = std::move(dsv[dsn]);
                NEXT();
              }
              break;
            case PathShape::Invoke: {
              // What the method's call entry does inside a run, minus the
              // trip through the data stack and the forced-operation cell
              // (which must be idle, and the data stack must have room for
              // the two cells that trip would take).
              const MethodMetadata* mm = m->mm;
              Stack<Value>& os = rp->OStack;
              if (m->nestable && !mm->Forgotten() && !cell->pending() && dsn + 2 <= dsMax &&
                  os.Len() < os.maxSize()) {
                const int64_t on = os.Len();
                Value& slot = os.data()[on];
                // A receiver on the temp, X, Y or Z stack, which the body
                // leaves alone, is lent rather than counted, and the body
                // is called without its frame (invariant 12): the owner
                // thread notes for each body whether it may be.
                if (m == own && !lent) {
                  PathMember& mine = const_cast<PathMember&>(*own);
                  if (mine.bodyRead != ct->cellChanges()) [[unlikely]]
                    noteLoanable(mine, *ct, *dtab, path->selector(), execDC->moduleId());
                  if (mine.lends && rs.hasFreeSlot()) {
                    slot.overwriteAlias(top);
                    lent = &slot;
                    ++os.depthRef();
                    op = OpInterrupt;
                    owed = pc;
                    // The body was read as the cells stand (bodyRead), so
                    // its entry is inside the table.
                    WEXEL_INVARIANT(uint64_t(mm->wexelColonCode) < uint64_t(ct->Len()) &&
                                        mm->wexelModuleID == execDC->moduleId(),
                                    "a lent body lies in the executing code table");
                    pc = code + mm->wexelColonCode;
                    NEXT_POLL();
                  }
                }
                // A call made while a loan runs (its body's path cell
                // rewritten since) settles that loan first, so the frames
                // stay in order.
                OWN_LENT();
                slot.overwriteCopy(top);
                ++os.depthRef();
                op = OpInterrupt;
                if (mm->wexelModuleID == execDC->moduleId()) {
                  // A method of the executing module: no context to save.
                  rs.PushNew(IP());
                  JUMP_TO(mm->wexelColonCode);
                  NEXT_POLL();
                }
                nest.moduleId = mm->wexelModuleID;
                nest.entry = mm->wexelColonCode;
                goto compound_nest;
              }
              break;
            }
            default:
              break;
          }
        }
      }
      SPILL();
      nest.nest = false;
      runCompiledPath(a.frame, *path, &nest);
      goto compound_done;
    }
    if (v.isString() && !v.asString().empty()) {
      DS_ROOM();
      op = OpHandleCompound;
      ++pc;
      SPILL();
      nest.nest = false;
      runCompoundLiteral(a.frame, v, &nest);
      goto compound_done;
    }
    if (uint64_t(d) >= uint64_t(dtab->Len())) [[unlikely]] raiseIndexOutOfRange(d, dtab->Len());
    ds.Push(v);
    DS_SYNC();
    NEXT();
  }
  // DoLit d HandleCompound where the decode step found an l.name or an
  // l.name! site in the data cell: a field that the site kept for the
  // running call's own record (CompiledPath::localField) is read or
  // replaced where it lies. Anything else (a first store, a cell rewritten
  // since, a site another thread owns, a full stack) is the member path's
  // case. Nothing here can fail, so `op` and `ip` need not be the cells'.
  // A lent body never gets here: bodyKeepsLoan refuses a body with such a
  // site, and only the compiler writes a compiled path into a data cell.
  F_LocalGet:
    if (dsn < dsMax) [[likely]] {
      WEXEL_INVARIANT(!lent, "no local site runs in a lent body");
      const uint64_t serial = rs.topLocalsSerial();
      const uint64_t epoch = memberEpoch();
      if (const Value* field = localGetField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch)) [[likely]] {
        pc += 2;
        dsv[dsn].overwriteCopy(*field);
        DS_SET(dsn + 1);
        NEXT();
      }
    }
    goto F_Path;
  // An l.name read and the Int work after it, on an Int field (and an Int
  // top for an operation with the top): the results and wrap rules of the
  // cells' own cases, with room on the stack for what the cells would push
  // one by one. Anything else runs the read alone, then the cells after it.
#define FUSED_LOCAL_LIT_OP(Group, lends, groupCells, Name, k, expr)                                 \
  F_##Group:                                                                                        \
    if (dsn + 1 < dsMax) [[likely]] {                                                               \
      const uint64_t serial = rs.topLocalsSerial(), epoch = memberEpoch();                          \
      const Value* field = localIntField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch);  \
      if (field) [[likely]] {                                                                       \
        const int64_t x = field->asInt();                                                           \
        const int64_t c = pc[3];                                                                    \
        op = Op##Name;                                                                              \
        pc += 5;                                                                                    \
        dsv[dsn].overwriteScalar(Kind::k, uint64_t(expr));                                          \
        DS_SET(dsn + 1);                                                                            \
        NEXT();                                                                                     \
      }                                                                                             \
    }                                                                                               \
    goto F_LocalGet;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_LIT_OP
#define FUSED_LOCAL_LIT_CMP_BRANCH(Group, lends, groupCells, cmp)                                   \
  F_##Group:                                                                                        \
    if (dsn + 1 < dsMax) [[likely]] {                                                               \
      const uint64_t serial = rs.topLocalsSerial(), epoch = memberEpoch();                          \
      const Value* field = localIntField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch);  \
      if (field) [[likely]] {                                                                       \
        op = OpBranchQ;                                                                             \
        const bool truth = field->asInt() cmp pc[3];                                                \
        const int64_t o = pc[6];                                                                    \
        pc += 7;                                                                                    \
        BRANCH_UNLESS(truth, o);                                                                    \
      }                                                                                             \
    }                                                                                               \
    goto F_LocalGet;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_LIT_CMP_BRANCH
#define FUSED_LOCAL_OP(Group, lends, groupCells, Name, expr)                                        \
  F_##Group:                                                                                        \
    if (dsn > 0 && dsn < dsMax && dsv[dsn - 1].isInt()) [[likely]] {                                \
      const uint64_t serial = rs.topLocalsSerial(), epoch = memberEpoch();                          \
      const Value* field = localIntField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch);  \
      if (field) [[likely]] {                                                                       \
        Value* p = dsv + dsn - 1;                                                                   \
        const int64_t x = p->asInt();                                                               \
        const int64_t y = field->asInt();                                                           \
        op = Op##Name;                                                                              \
        pc += 3;                                                                                    \
        p->overwriteScalar(Kind::Int, uint64_t(expr));                                              \
        NEXT();                                                                                     \
      }                                                                                             \
    }                                                                                               \
    goto F_LocalGet;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_OP
  // The same with the result stored: what the store's case would do with
  // the result on the top. Where the store's site has kept no field for the
  // call, the group without the store runs and the store's cells after it.
#define FUSED_LOCAL_LIT_OP_STORE(Group, lends, groupCells, Without, expr)                           \
  F_##Group:                                                                                        \
    if (dsn + 1 < dsMax) [[likely]] {                                                               \
      const uint64_t serial = rs.topLocalsSerial(), epoch = memberEpoch();                          \
      const Value* field = localIntField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch);  \
      if (field) [[likely]] {                                                                       \
        Value* into = keptLocalStoreField(dtab->cells()[pc[6]], compiledPathId, serial, epoch);     \
        if (into) [[likely]] {                                                                      \
          const int64_t x = field->asInt();                                                         \
          const int64_t c = pc[3];                                                                  \
          pc += 8;                                                                                  \
          storeLocalInt(*into, expr);                                                               \
          NEXT();                                                                                   \
        }                                                                                           \
      }                                                                                             \
    }                                                                                               \
    goto F_##Without;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_LIT_OP_STORE
#define FUSED_LOCAL_OP_STORE(Group, lends, groupCells, Without, expr)                               \
  F_##Group:                                                                                        \
    if (dsn > 0 && dsn < dsMax && dsv[dsn - 1].isInt()) [[likely]] {                                \
      const uint64_t serial = rs.topLocalsSerial(), epoch = memberEpoch();                          \
      const Value* field = localIntField(dtab->cells()[pc[0]], compiledPathId, rs, serial, epoch);  \
      if (field) [[likely]] {                                                                       \
        Value* into = keptLocalStoreField(dtab->cells()[pc[4]], compiledPathId, serial, epoch);     \
        if (into) [[likely]] {                                                                      \
          const int64_t x = dsv[dsn - 1].asInt();                                                   \
          const int64_t y = field->asInt();                                                         \
          pc += 6;                                                                                  \
          DS_SET(dsn - 1);                                                                          \
          dsv[dsn].overwriteScalar(Kind::Null, 0);                                                  \
          storeLocalInt(*into, expr);                                                               \
          NEXT();                                                                                   \
        }                                                                                           \
      }                                                                                             \
    }                                                                                               \
    goto F_##Without;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_LOCAL_OP_STORE
  F_LocalStore:
    // A store that finds no field kept stays with the member path, which
    // appends a new field as well.
    if (dsn > 0) [[likely]] {
      WEXEL_INVARIANT(!lent, "no local site runs in a lent body");
      Value* field = keptLocalStoreField(dtab->cells()[pc[0]], compiledPathId, rs.topLocalsSerial(), memberEpoch());
      if (field) [[likely]] {
        pc += 2;
        DS_SET(dsn - 1);
        *field = std::move(dsv[dsn]);
        NEXT();
      }
    }
    goto F_Path;
  compound_done:
    UNSPILL();
    if (nest.nest) {
    compound_nest:
      // As the Interrupt the method's entry would have asked for.
      op = OpInterrupt;
      if (nest.moduleId == execDC->moduleId()) {
        // A method of the executing module: no context switch to save.
        rs.PushNew(IP());
        JUMP_TO(nest.entry);
        NEXT_POLL();
      }
      SPILL();
      nestIntoColon(rs, a.execDC, a.ip, nest.moduleId, nest.entry);
      UNSPILL();
    }
    NEXT_CHECK();
  L_CtImmDs: {
    int64_t c;
    OPERAND(c);
    ds.Push(Value::integer(c));
    DS_SYNC();
    NEXT();
  }

    // ---- calls and returns
  L_Nest: {
    int64_t m, e;
    OPERAND(m);
    OPERAND(e);
    if (m == 0) {
      // A call within the executing module: a reused frame, no lookup.
      rs.PushNew(IP());
      JUMP_TO(e);
      NEXT_POLL();
    }
    SPILL();
    nestIntoColon(rs, a.execDC, a.ip, m, e);
    UNSPILL();
    NEXT_CHECK();
  }
  F_Nest0: {
    // A call within the executing module: a reused frame, no lookup.
    const int64_t e = pc[1];
    pc += 2;
    rs.PushNew(IP());
    JUMP_TO(e);
    NEXT_POLL();
  }
  // `v @` and `v !` on a variable word v of this module: what the cells do
  // (push the slot's index, call v's body, whose `_DTRef` makes a reference
  // to the slot and returns, then fetch or store through it) without the
  // reference, when nothing of it can fail or differ: the called body is
  // still a variable's, the index inside the data table, room for the
  // index and the call's frame, and for a store a value under it and a task
  // refused nothing (a refused one's store takes the reference's checks).
  // The reserved core slots keep their own lock, so they run the cells. A
  // reference made and dropped at once was never forgotten in between. The
  // slot is read and written under its guard (loadSharedCell,
  // storeSharedCell): other tasks of the module share it.
  F_VarFetch: {
    const int64_t d = pc[0];
    if (isVarBody(code, ct->Len(), pc[3]) && uint64_t(d) < uint64_t(dtab->Len()) && dsn < dsMax &&
        rs.Len() < rs.maxSize() && !isReservedCoreSlot(dtab, d)) [[likely]] {
      {
        Value v = loadSharedCell(dtab->cells()[d]);
        if (v.isObject() && v.asObject()->classId() == compiledPathId) [[unlikely]]
          v = static_cast<const CompiledPath*>(v.asObject())->text();
        dsv[dsn].swap(v);
      }
      DS_SET(dsn + 1);
      pc += 7;
      NEXT();
    }
    ++pc;
    PUSH_SCALAR(Kind::Int, uint64_t(d));
    NEXT();
  }
  F_VarStore: {
    const int64_t d = pc[0];
    if (isVarBody(code, ct->Len(), pc[3]) && uint64_t(d) < uint64_t(dtab->Len()) && dsn >= 1 && dsn < dsMax &&
        rs.Len() < rs.maxSize() && task->restrict == 0 && !isReservedCoreSlot(dtab, d)) [[likely]] {
      {
        Value v;
        v.swap(dsv[dsn - 1]);
        DS_SET(dsn - 1);
        storeSharedCell(dtab->cells()[d], std::move(v));
      }
      pc += 7;
      NEXT();
    }
    ++pc;
    PUSH_SCALAR(Kind::Int, uint64_t(d));
    NEXT();
  }
  L_Unnest: {
    const ColonFrameMark::Resume back = rs.popResume();
    if (back.dc) {
      execDC = back.dc;
      RELOAD_CODE();
    }
    // A frame's resume point was a cell of its table, or the cell at its
    // length (a call as the last cell). A frame the run did not push (the
    // floor a context mark made under raw cells) resumes in a table that
    // may be shorter, and a table may have been cut back since: such a
    // point takes the fetch path, which reports the bounds fault before a
    // cell past the length is read.
    pc = cellAt(code, back.ip);
    NEXT_CHECK();
  }
  L_Interrupt: {
    int64_t e = popInt(ds);
    int64_t m = popInt(ds);
    SPILL();
    nestIntoColon(rs, a.execDC, a.ip, m, e);
    UNSPILL();
    NEXT_CHECK();
  }
  L_Defer: {
    int64_t i = popInt(ds);
    const Value& slot = execDC->dt()->Read(i);
    checkInt(slot);
    ds.Push(slot);
    op = OpExec;
    goto L_Exec;
  }
  L_BootstrapDefer: {
    int64_t i = popInt(ds);
    DictionaryContext* core = Modules::Get().DCForModule(task, 1);
    const Value& slot = core->dt()->Read(i);
    checkInt(slot);
    if (slot.asInt() == 0) raisef("bootstrapDefer: unset target at core DT[%d]", i);
    ds.Push(slot);
    op = OpExec;
    goto L_Exec;
  }
  L_Exec: {
    bool nested;
    {
      Value x = ds.Pop();
      if (!x.isInt()) raisef("exec: TOS is %T, want VirtualAddr or Int XT", x);
      Word* w = wordForXT(task, x.asInt(), execDC);
      SPILL();
      std::tie(op, nested) = armExecWord(task, w, a.execDC, ds, a.frame.subCode, rs, a.ip);
      UNSPILL();
    }
    if (nested) NEXT_CHECK();
    EXEC_DISPATCH();
  }
  L_ExecWord: {
    // x is dropped before the jump: an indirect jump out of its scope would
    // not release the word it holds.
    bool nested;
    {
      Value x = ds.Pop();
      Word* w = x.objectAs<Word>();
      if (!w) raiseTypeMismatch("*Word", x);
      SPILL();
      std::tie(op, nested) = armExecWord(task, w, a.execDC, ds, a.frame.subCode, rs, a.ip);
      UNSPILL();
    }
    if (nested) NEXT_CHECK();
    EXEC_DISPATCH();
  }

    // ---- branches (offsets count from the cell after the operand)
  L_Branch: {
    int64_t o;
    OPERAND(o);
    JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));
    NEXT_POLL();
  }
    // Pops branch?'s flag (a Bool inline, anything else by its truth).
#define POP_TRUTH(truth)                           \
  do {                                             \
    if (dsn >= 1 && dsv[dsn - 1].isBool()) [[likely]] { \
      truth = dsv[dsn - 1].asBool();               \
      DS_SET(dsn - 1);                             \
      dsv[dsn].overwriteScalar(Kind::Null, 0);     \
    } else {                                       \
      Value f = ds.Pop();                          \
      DS_SYNC();                                   \
      truth = AnyToTruthy(f);                      \
    }                                              \
  } while (0)
  L_BranchQ: {
    // Pop the flag first, then read the offset.
    bool truth;
    POP_TRUTH(truth);
    int64_t o;
    OPERAND(o);
    if (!truth) JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));
    NEXT_POLL();
  }
  F_Branch: {
    const int64_t o = *pc++;
    JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));
    NEXT_POLL();
  }
  F_BranchQ: {
    bool truth;
    POP_TRUTH(truth);
    const int64_t o = *pc++;
    BRANCH_UNLESS(truth, o);
  }
  L_BrSub: {
    int64_t o;
    OPERAND(o);
    rs.Peek().pushSubRet(IP());
    JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));
    NEXT_POLL();
  }
  L_RetSub:
    pc = cellAt(code, rs.Peek().popSubRet());
    NEXT_CHECK();

    // ---- registers
  L_DoCSSelect: {
    int64_t s;
    OPERAND(s);
    cs = s == 0 ? &ds : rp->stackBySelector(s);
    if (!cs) raiseIndexOutOfRange(s, kNumValueStacks);
    NEXT();
  }
  // `(cs) 0` before a stack word that has a data-stack form: that form,
  // one dispatch instead of two. A stack too shallow for an in-place form
  // takes the two cells' own cases, which fail as they always have.
#define FUSED_CS0_FORM(Group, lends, cells, Name) \
  F_##Group:                                    \
    cs = nullptr;      \
    op = Op##Name;     \
    pc += 2;           \
    goto L_D##Name;
#include "internal/core/engine/fused_groups.def"
#undef FUSED_CS0_FORM
#define FUSED_CS0_INPLACE(Group, lends, cells, Name, deep, body) \
  F_##Group:                                                   \
    if (deep) [[likely]] {           \
      cs = nullptr;                  \
      op = Op##Name;                 \
      pc += 2;                       \
      body;                          \
      NEXT();                        \
    }                                \
    cs = &ds;                        \
    ++pc;                            \
    NEXT();
#include "internal/core/engine/fused_groups.def"
#undef FUSED_CS0_INPLACE
  // `(cs) s` and a key item with a plain Map on top of stack s: the Map's
  // own accessors as the opcode's body calls them (same operands, same
  // faults, op and ip on the item's cell), without the trip through the
  // body; a key the Map holds is read in place. Any other receiver runs
  // the two cells.
#define CS_MAP_KEY_ITEM(Group, Name, kind, inPlace)                                                \
  F_##Group: {                                                                                      \
    const int64_t s = pc[0];                                                                        \
    if (uint64_t(s) < uint64_t(kNumValueStacks)) [[likely]] {                                       \
      Stack<Value>& st = rp->stackOf(s);                                                            \
      const int64_t sn = st.Len();                                                                  \
      if (AnyMap* m = sn > 0 ? plainMapOf(st.data()[sn - 1]) : nullptr) [[likely]] {               \
        inPlace;                                                                                    \
        cs = &st;                                                                                   \
        op = Op##Name;                                                                              \
        pc += 2;                                                                                    \
        SPILL();                                                                                    \
        const bool done = runMapKeyKind(ds, m, kind);                                               \
        UNSPILL();                                                                                  \
        if (!done) goto L_Handler;                                                                  \
        cs = nullptr;                                                                               \
        NEXT_CHECK();                                                                               \
      }                                                                                             \
    }                                                                                               \
    op = OpDoCSSelect;                                                                              \
    goto L_DoCSSelect;                                                                              \
  }
  CS_MAP_KEY_ITEM(CsGetByKey, AtBrace, DispatchKind::GetByKey, {
    if (dsn > 0) [[likely]] {
      if (const Value* v = m->findAsGiven(dsv[dsn - 1])) [[likely]] {
        cs = nullptr;
        op = OpAtBrace;
        pc += 2;
        {
          // Copied first: the key's release cannot reach the value then.
          Value found = *v;
          dsv[dsn - 1] = std::move(found);
        }
        NEXT();
      }
    }
  })
  CS_MAP_KEY_ITEM(CsSetByKey, BangBrace, DispatchKind::SetByKey, {})
  CS_MAP_KEY_ITEM(CsHasByKey, QueryBrace, DispatchKind::HasByKey, {})
#undef CS_MAP_KEY_ITEM
  L_CSSelectFromDS: {
    int64_t s = popInt(ds);
    DS_SYNC();
    cs = rp->stackBySelector(s);
    if (!cs) raisef("armCs: selector %d out of range [0,%d)", s, kNumValueStacks);
    NEXT();
  }
  L_DoSubCode: {
    int64_t s;
    OPERAND(s);
    a.frame.subCode = s;
    NEXT();
  }
  L_SubCodeFromDS:
    a.frame.subCode = popInt(ds);
    DS_SYNC();
    NEXT();

    // ---- foreach over a Range: the walk steps inline, and `(foreachTop)`
    // followed by `branch?` (as foreach compiles) takes one dispatch. Any
    // other iterator, or no frame, goes through the out-of-line bodies.
  L_ForeachLoopTop: {
    if (RangeIterator* r = topRangeIterator(rs)) {
      const bool more = r->GetNext();
      PUSH_SCALAR(Kind::Bool, more);
      NEXT_POLL();
    }
    SPILL();
    opForeachTop(a);
    UNSPILL();
    NEXT_CHECK();
  }
  // `(foreachTop) branch? o`, as foreach compiles, in one dispatch; with a
  // body that starts with `i` (`foreach i ...`) that step as well, the
  // iterator being in hand. The loop's closing branch polls for a break.
#define FUSED_FOREACH(Group, lends, cells, withI)                 \
  F_##Group: {                                                    \
    RangeIterator* r = topRangeIterator(rs);                      \
    if (!r) [[unlikely]]                                          \
      goto L_ForeachLoopTop;                                      \
    const bool more = r->GetNext();                               \
    DS_ROOM();                                                    \
    op = OpBranchQ;                                               \
    const int64_t o = pc[1];                                      \
    pc += 2;                                                      \
    if (!more) {                                                  \
      JUMP_TO(int64_t(uint64_t(IP()) + uint64_t(o)));             \
      NEXT_POLL();                                                \
    }                                                             \
    if (withI) {                                                  \
      op = OpI;                                                   \
      ++pc;                                                       \
      dsv[dsn].overwriteScalar(Kind::Int, uint64_t(r->CurrentInt())); \
      DS_SET(dsn + 1);                                            \
    }                                                             \
    NEXT();                                                       \
  }
#include "internal/core/engine/fused_groups.def"
#undef FUSED_FOREACH

  L_I: {
    if (RangeIterator* r = topRangeIterator(rs)) {
      PUSH_SCALAR(Kind::Int, uint64_t(r->CurrentInt()));
      NEXT();
    }
    SPILL();
    opIterAt(a);
    UNSPILL();
    NEXT_CHECK();
  }

    // ---- every other opcode: an out-of-line body, when one is installed
  L_Handler: {
    OpHandler h = gHandlers[op];
    if (!h) notImplemented(op);
    SPILL();
    a.next = 0;
    h(a);
    UNSPILL();
    if (a.next != 0) {
      op = a.next;
      a.next = 0;
      // The handed opcode's case fetches without a length test.
      if (uint64_t(IP()) >= uint64_t(ct->Len())) [[unlikely]] goto next;
      goto dispatch;
    }
    NEXT_CHECK();
  }
  } catch (...) {
    SPILL();
    throw;
  }
#undef RELOAD_CODE
#undef SPILL
#undef OWN_LENT
#undef UNSPILL
#undef IP
#undef IN_TABLE
#undef JUMP_TO
#undef NEXT_CHECK
#undef OPERAND
#undef ON_CS
#undef NEXT
#undef NEXT_POLL
#undef LOOP_INVARIANTS
#undef FRAME_INVARIANTS
#undef ENTRY_OF
#undef POP_TRUTH
#undef BRANCH_UNLESS
#undef DS_NEED
#undef DS_ROOM
#undef PUSH_SCALAR
#undef DS_SET
#undef DS_SYNC
}

#undef PINNED

// The loop, with a refusal a script may catch (CatchableFault) turned into
// a throw of its message from where it was raised, when a catch mark can
// take it: the throw is armed as a native's Throw arms it and the loop goes
// on from the spilled registers, so it lands in the catch code. With no
// mark to land on the refusal stays the fault it was.
void runLoop(Activation& a, ForceOpCell* cell) {
  for (;;) {
    try {
      loop(a, cell);
      return;
    } catch (const CatchableFault& refusal) {
      if (!throwWouldBeCaught(a.task, *a.rp->Return)) throw;
      Throw(refusal.message(), &a.frame);
    }
  }
}

// A finished activation's forced-operation cell, kept for the next
// activation on this thread when nothing can write into it any more: no
// task publishes it (Stop withdrew it), no other thread holds a reference,
// and nothing is pending in it. A reused cell is then indistinguishable
// from a fresh one, and a nested run per immediate word costs no
// allocation for it.
thread_local ForceOpRef tSpareCell;

ForceOpRef takeCell() {
  if (tSpareCell) return std::move(tSpareCell);
  return NewForceOpCell();
}

void keepCellIfIdle(ForceOpRef& cell) noexcept {
  if (cell && cell.use_count() == 1 && cell->peek() == 0) tSpareCell = std::move(cell);
}

// An activation that failed, from inside its catch block: the last
// registers recorded, the compile transaction rolled back (and, when one
// was open, the source drained), the fault captured.
RunFaultPtr activationFault(const Activation& a) {
  Task* task = a.task;
  RunProvider* rp = a.rp;
  rp->LastOp = a.op;
  rp->LastIP = a.ip;
  rp->LastExecDC = a.execDC;
  if (auto abandon = compilerHooks().abandonUnit) abandon(task, rp);
  return captureFault(task, rp);
}

void escalateFault(Task* task, const RunFaultPtr& fault, RunProvider* rp) {
  if (FaultEscalationFn escalate = coreHooks().faultEscalation) escalate(task, fault, rp);
}

// One activation. A failure after the activation started is recorded,
// escalated and stored in `*result` (when `result` is null it is raised as
// a Fault instead); a normal stop stores null. Failures before the start
// (nil arguments, the nesting limit) raise.
void runActivation(Task* task, RunProvider* rp, RunFaultPtr* result) {
  if (!rp) raise("Run: nil RunProvider");
  if (!task) raise("Run: nil Task");
  RunDepthGuard depth;
  KeptRightsFloor kept(task);

  Activation a;
  a.task = task;
  a.rp = rp;
  ForceOpRef cellRef = takeCell();
  task->exchangeForceOp(cellRef);
  ForceOpCell* cell = cellRef.get();
  a.frame = RunFrame{task, rp, -1, cell, task->advisoryTimeoutS};
  // Every wait of the host code this run calls hears its break.
  Task::HeardBreak heard(task);
  try {
    WithTaskFindScope(rp, task);
    decodeIp(task, task->ip, a.execDC, a.ip);
    if (!a.execDC) raise("Run: no executing context");
    if (Word* w = task->pendingExecWord) {
      task->pendingExecWord = nullptr;
      if (requiresStackContext(w)) {
        a.cs = rp->stackBySelector(task->pendingExecCS);
        if (!a.cs) raisef("pendingExec: selector %d out of range [0,%d)", task->pendingExecCS, kNumValueStacks);
      }
      auto [op, nested] = armExecWord(task, w, a.execDC, rp->DataStack, a.frame.subCode, *rp->Return, a.ip);
      if (!nested) cell->set(op);
    } else if (task->pendingForceOp != 0) {
      cell->set(task->pendingForceOp);
      task->pendingForceOp = 0;
    }
    runLoop(a, cell);
  } catch (...) {
    RunFaultPtr fault = activationFault(a);
    if (!result) throw Fault(Error::fromRunFault(fault, fault->Message));
    *result = fault;
    escalateFault(task, fault, rp);
    return;
  }
  keepCellIfIdle(cellRef);
  if (result) result->reset();
}

thread_local SessionRun* tSessionRun = nullptr;

}  // namespace

const void* codeDecodeEntry() noexcept {
  static const void* const entry = [] {
    Activation a;
    loop(a, nullptr);
    return gDecodeEntry;
  }();
  return entry;
}

void Run(Task* task, RunProvider* rp) {
  if (!task || !task->doneChan) {
    runActivation(task, rp, nullptr);
    return;
  }
  // The queue is read only after the run, on this thread.
  std::shared_ptr<DoneChan> done = task->doneChan;
  RunFaultPtr fault;
  runActivation(task, rp, &fault);
  (void)done->TrySend(std::move(fault));
}

void unnestReturnStackTo(ReturnStackType* rs, int64_t depth) {
  if (!rs) return;
  if (depth > rs->Len()) raisef("return stack underflow: len %d < nest floor %d", rs->Len(), depth);
  DictionaryContext* dc = nullptr;
  int64_t ip = 0;
  while (rs->Len() > depth) unnestFromColon(*rs, dc, ip);
}

namespace {

// What every nested run does to its task around the activation: the task
// runs from the interpret floor with the return stack's depth as its nest
// floor, and gets its ip and floor back when the scope ends, also when the
// run ends by a fault. The frames a run leaves above the floor are dropped
// by the caller (quietly or not), since the three kinds of nested run
// differ there.
class NestedRunScope {
 public:
  NestedRunScope(Task* task, RunProvider* rp) noexcept
      : task_(task), rp_(rp), ip_(task->ip), floor_(task->rsNestFloor), depth_(rp->Return->Len()) {
    task->rsNestFloor = depth_;
    task->ip = kInterpretFloorIP;
  }
  ~NestedRunScope() {
    task_->ip = ip_;
    task_->rsNestFloor = floor_;
  }
  NestedRunScope(const NestedRunScope&) = delete;
  NestedRunScope& operator=(const NestedRunScope&) = delete;

  // Whether the run left frames above the floor: it stopped inside its word.
  bool framesLeft() const noexcept { return rp_->Return->Len() > depth_; }
  // Drops the frames left above the floor. Raises what unnesting raises.
  void dropFrames() {
    if (rp_->Return->Len() > depth_) unnestReturnStackTo(rp_->Return.get(), depth_);
  }
  // The same, a failure to unnest ignored.
  void dropFramesQuietly() noexcept {
    try {
      dropFrames();
    } catch (...) {
    }
  }

 private:
  Task* task_;
  RunProvider* rp_;
  int64_t ip_, floor_, depth_;
};

}  // namespace

Status runPendingExec(Task* task, RunProvider* rp, Word* w, int64_t sel, bool* returned) {
  if (!task || !rp || !w) return Error("runPendingExec: nil argument");
  if (SessionRun* s = tSessionRun; s && !s->busy_ && s->task_ == task && s->rp_ == rp) return s->run(w, sel, returned);
  task->pendingExecWord = w;
  task->pendingExecCS = sel;
  NestedRunScope nest(task, rp);
  struct Restore {
    Task* t;
    NestedRunScope& nest;
    ForceOpRef savedCell;
    ~Restore() {
      // With no outer cell (a word run from the outer interpreter) and the
      // nested one already withdrawn by Stop there is nothing to put back.
      if (savedCell || t->forceOpCell()) t->exchangeForceOp(std::move(savedCell));
      nest.dropFramesQuietly();
    }
  } restore{task, nest, task->forceOpCell() ? task->forceOpShared() : nullptr};
  RunFaultPtr fault;
  try {
    runActivation(task, rp, &fault);
  } catch (const Fault& f) {
    // Only failures before the activation started (no fault record).
    return f.toError();
  }
  if (fault) return runFaultError(std::move(fault));
  if (returned) *returned = !nest.framesLeft();
  return Status{};
}

SessionRun::SessionRun(Task* task, RunProvider* rp) noexcept : task_(task), rp_(rp), outer_(tSessionRun) {
  tSessionRun = this;
}

SessionRun::~SessionRun() {
  end();
  tSessionRun = outer_;
}

void SessionRun::end() noexcept {
  if (!started_) return;
  started_ = false;
  --tRunDepth;
  // With no outer cell and the session's already withdrawn there is
  // nothing to put back.
  if (outerCell_ || task_->forceOpCell()) {
    try {
      task_->exchangeForceOp(std::move(outerCell_));
    } catch (...) {
      // Only the lock can fail here; the cell then stays published.
    }
  }
  outerCell_.reset();
  keepCellIfIdle(cell_);
  cell_.reset();
}

Status SessionRun::run(Word* w, int64_t sel, bool* returned) {
  Task* const task = task_;
  RunProvider* const rp = rp_;
  try {
    if (!started_) {
      // What a nested run checks before it starts, once for the session.
      RunDepthGuard guard;
      outerCell_ = task->forceOpCell() ? task->forceOpShared() : nullptr;
      cell_ = takeCell();
      task->exchangeForceOp(cell_);
      started_ = true;
      ++tRunDepth;  // the guard's count, kept until end()
    } else if (cell_->peek() != 0 || task->forceOpCell() != cell_.get() || cell_.use_count() != 2) {
      // (Published, the cell is held here and by the task.)
      // A nested run would not have reused this cell: take a fresh one
      // (publishing it applies a pending break, as a run's start does).
      cell_ = NewForceOpCell();
      task->exchangeForceOp(cell_);
    }
  } catch (const Fault& f) {
    return f.toError();
  }
  busy_ = true;
  KeptRightsFloor kept(task);
  std::optional<NestedRunScope> nest(std::in_place, task, rp);
  Activation a;
  a.task = task;
  a.rp = rp;
  a.keepCell = true;
  ForceOpCell* cell = cell_.get();
  a.frame = RunFrame{task, rp, -1, cell, task->advisoryTimeoutS};
  Task::HeardBreak heard(task);
  RunFaultPtr fault;
  try {
    WithTaskFindScope(rp, task);
    decodeIp(task, task->ip, a.execDC, a.ip);
    if (!a.execDC) raise("Run: no executing context");
    if (requiresStackContext(w)) {
      a.cs = rp->stackBySelector(sel);
      if (!a.cs) raisef("pendingExec: selector %d out of range [0,%d)", sel, kNumValueStacks);
    }
    auto [op, nested] = armExecWord(task, w, a.execDC, rp->DataStack, a.frame.subCode, *rp->Return, a.ip);
    if (!nested) cell->set(op);
    runLoop(a, cell);
  } catch (...) {
    fault = activationFault(a);
  }
  if (fault) {
    // The fault goes up the tree first; then the cell is withdrawn, as the
    // end of a nested run withdraws it, and not reused.
    escalateFault(task, fault, rp);
    end();
  } else if (returned) {
    *returned = !nest->framesLeft();
  }
  nest->dropFramesQuietly();
  nest.reset();
  busy_ = false;
  if (fault) return runFaultError(std::move(fault));
  return Status{};
}

Status runExecWordWithCS(Task* task, RunProvider* rp, Word* w, int64_t sel) {
  if (!task || !rp || !w) return Error("runExecWordWithCS: nil argument");
  if (!requiresStackContext(w)) return errorf("runExecWordWithCS: word %q does not require stack context", w->name);
  if (Status st = checkOStackExecAllowed(sel, w); !st) return st;
  return runPendingExec(task, rp, w, sel);
}

Status runExecWord(Task* task, RunProvider* rp, Word* w) {
  if (requiresStackContext(w)) return runExecWordWithCS(task, rp, w, 0);
  return runPendingExec(task, rp, w, 0);
}

Status runExecWordReturned(Task* task, RunProvider* rp, Word* w, bool& returned) {
  // (Selector 0, the data stack, suits every word, as runExecWord finds.)
  returned = true;
  return runPendingExec(task, rp, w, 0, &returned);
}

void runInterruptNest(Task* task, RunProvider* rp, int64_t moduleId, int64_t entry) {
  if (!task || !rp) raise("runInterruptNest: nil Task or RunProvider");
  rp->DataStack.Push(Value::integer(moduleId));
  rp->DataStack.Push(Value::integer(entry));
  NestedRunScope nest(task, rp);
  task->pendingForceOp = ForceOpCell::kInterrupt;
  ForceOpRef savedCell = task->forceOpShared();
  RunFaultPtr r;
  try {
    runActivation(task, rp, &r);
  } catch (...) {
    task->exchangeForceOp(std::move(savedCell));
    throw;
  }
  task->exchangeForceOp(std::move(savedCell));
  nest.dropFrames();
  if (r) throw Fault(runFaultError(std::move(r)));
}

}  // namespace wexel
