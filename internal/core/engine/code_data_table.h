// CodeDataTable: the bounded table behind a context's code table (Int cells)
// and data table (any values).
//
// Storage never moves and is never freed while the table is in use (a
// retired context's tables give back what lies past their length):
//   - the code table reserves address space for kMaxCodeCells cells and
//     their decoded entries at creation, so the inner interpreter may hold
//     a raw pointer to cell 0 for a whole activation; memory is taken a page
//     at a time as cells are first written, so a table that stays small
//     costs a few pages whatever its limit (a local module's limit is
//     256 KB of cells);
//   - the code cells at and past the length always read 0 (OpINVALID), two
//     more cells than the limit included: the inner interpreter fetches
//     straight-line code without a length test (a fetch past the end lands
//     on OpINVALID, whose case reports the bounds fault), and takes a cell
//     followed by a non-zero one as inside the table;
//   - a code table keeps, kCodeRegionBytes past each cell, the inner
//     interpreter's decoded entry for the cell: where its dispatch jumps
//     when it fetches that cell (the case of the cell's opcode, or of a
//     fused group of cells starting there, chosen once). An entry depends
//     on its own cell and at most kDecodedSpan - 1 cells after it; every
//     change of a cell puts the entries that may depend on it back to the
//     decode step, and every entry up to two past the longest length the
//     table has had is either that step or a decoded entry;
//   - the data table likewise reserves its cells at their limit (zero bytes
//     are null values), so a reference to a cell stays valid across appends
//     and a read is an index.
// Truncation lowers the length and empties the cells past it; later appends
// reuse them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <memory>
#include <type_traits>

#include "internal/core/value/fmt.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/invariant.h"

namespace wexel {

// The decoded entries of a code table lie this far past its cells, so the
// dispatch reaches a cell's entry from the cell's own address. A code
// table holds at most kMaxCodeCells cells (and its two zero cells).
constexpr size_t kCodeRegionBytes = size_t(1) << 19;
constexpr int64_t kMaxCodeCells = int64_t(kCodeRegionBytes / sizeof(int64_t)) - 2;
// The most cells a decoded entry looks at: its own and those after it.
constexpr int64_t kDecodedSpan = 9;
// The entry of a cell not decoded since it last changed: the inner
// interpreter's decode step (defined with the interpreter).
const void* codeDecodeEntry() noexcept;

// Zero-filled address space taken page by page on first write (throws
// std::bad_alloc when there is none), and its release. The first
// `expectedBytes` are asked for at once: one call instead of a fault per
// page as the table fills (no more than a hint: where the kernel cannot,
// they fault in as the others do).
void* reserveCells(size_t bytes, bool holdsReferences, size_t expectedBytes = 0);
// Asks for the pages of [p, p + bytes) of such a reservation at once.
void populateCells(void* p, size_t bytes) noexcept;
void unreserveCells(void* p, size_t bytes, bool holdsReferences) noexcept;
// Gives back the whole pages of a reservation past `usedBytes`; they read
// as zero afterwards and take memory again when written.
void releaseCellsPast(void* p, size_t usedBytes, size_t bytes) noexcept;

template <class Cell>
class CodeDataTable : public Object {
 public:
  static constexpr bool kCode = std::is_same_v<Cell, int64_t>;

  int64_t Len() const noexcept { return len_; }
  int64_t MaxSize() const noexcept { return maxSize_; }

  // Index of the new cell. Raises "CodeDataTable: overflow at len %d, maxSize %d"
  // and what is full (raiseFull).
  int64_t Append(Cell c) {
    if (len_ >= maxSize_) raiseFull();
    if constexpr (kCode)
      WEXEL_INVARIANT(slot(len_) == 0 && slot(len_ + 1) == 0, "the code cells past the length read OpINVALID");
    slotForWrite(len_) = std::move(c);
    if constexpr (kCode) {
      forgetDecoded(len_ - kDecodedSpan + 1, len_);
      setDecoded(len_ + 2, decodeEntry_);
    }
    return len_++;
  }

  // Cells from idx up move one place up. Raises for idx outside 0..Len()
  // ("CodeDataTable: insert out of range: idx %d, len %d") or a full table.
  int64_t InsertAt(int64_t idx, Cell c) {
    if (idx < 0 || idx > len_) raisef("CodeDataTable: insert out of range: idx %d, len %d", idx, len_);
    if (len_ >= maxSize_) raiseFull();
    slotForWrite(len_);  // make sure the new last cell has storage
    for (int64_t i = len_; i > idx; --i) slot(i) = std::move(slot(i - 1));
    slot(idx) = std::move(c);
    if constexpr (kCode) {
      noteChange();
      forgetDecoded(idx - kDecodedSpan + 1, len_);
      setDecoded(len_ + 2, decodeEntry_);
    }
    ++len_;
    return idx;
  }

  // Raises "CodeDataTable: write out of range: idx %d, len %d".
  void Write(int64_t idx, Cell c) {
    if (idx < 0 || idx >= len_) raisef("CodeDataTable: write out of range: idx %d, len %d", idx, len_);
    slot(idx) = std::move(c);
    if constexpr (kCode) {
      noteChange();
      forgetDecoded(idx - kDecodedSpan + 1, idx);
    }
  }

  // A reference for in-place update; valid for the table's life. (A code
  // cell's decoded entries are reset here, before the update: nothing runs
  // between the two.)
  // Raises "CodeDataTable: read out of range: idx %d, len %d".
  Cell& Ref(int64_t idx) {
    if (idx < 0 || idx >= len_) raisef("CodeDataTable: read out of range: idx %d, len %d", idx, len_);
    if constexpr (kCode) {
      noteChange();
      forgetDecoded(idx - kDecodedSpan + 1, idx);
    }
    return slot(idx);
  }

  // The cell; an index outside the table is a bounds fault.
  const Cell& Read(int64_t idx) const {
    if (idx < 0 || idx >= len_) raiseIndexOutOfRange(idx, len_);
    return const_cast<CodeDataTable*>(this)->slot(idx);
  }

  // Raises "CodeDataTable: truncate out of range: n %d, len %d" for n outside
  // 0..Len(). Storage is kept; value cells beyond drop their references.
  void Truncate(int64_t n) {
    if (n < 0 || n > len_) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len_);
    dropFrom(n);
    if constexpr (kCode) {
      noteChange();
      forgetDecoded(n - kDecodedSpan + 1, len_ + 1);
    }
    len_ = n;
  }
  void Clear() noexcept {
    dropFrom(0);
    if constexpr (kCode) {
      noteChange();
      forgetDecoded(0, len_ + 1);
    }
    len_ = 0;
  }

  // Gives back the written pages past the length. Every access checks the
  // length first and a write past it takes storage again, so nothing reads
  // what was given back (it reads as zero, as an unwritten cell), but this
  // is meant for a table whose context is retired.
  void releaseStoragePastLen() noexcept {
    releaseCellsPast(flat_.get(), size_t(len_) * sizeof(Cell), cellBytes());
    if constexpr (kCode) releaseCellsPast(decoded(), size_t(len_ + 2) * sizeof(void*), kCodeRegionBytes);
  }

  // The contiguous cells (never moves).
  Cell* cells() noexcept { return flat_.get(); }

  // Moves whenever a cell already in the table changes (written, moved or
  // cut); appending leaves it. What is learnt from a stretch of code holds
  // while it stays.
  uint64_t cellChanges() const noexcept
    requires kCode
  {
    return changes_.load(std::memory_order_acquire);
  }

  // The decoded entries, parallel to the cells (entry i is cell i's).
  const void** decoded() noexcept
    requires kCode
  {
    return reinterpret_cast<const void**>(reinterpret_cast<char*>(flat_.get()) + kCodeRegionBytes);
  }
  // Sets entry i, a decoded entry of cell i (below the length), and keeps
  // count of the highest one decoded so that a change far from it resets
  // nothing. Tasks on several threads may run (and so decode) the same
  // code; each writes the same entry.
  void setDecodedEntry(int64_t i, const void* e) noexcept
    requires kCode
  {
    WEXEL_INVARIANT(i >= 0 && i < len_ && e, "a decoded entry is set for a cell of the table");
    setDecoded(i, e);
    int64_t h = decodedHigh_.load(std::memory_order_relaxed);
    while (i > h && !decodedHigh_.compare_exchange_weak(h, i, std::memory_order_relaxed)) {
    }
  }

 protected:
  // Raises "CodeDataTable: maxSize must be > 0" for a limit of 0 or less.
  // The capacity is a hint only: both tables are reserved at their limit,
  // and a code table's first `capacity` cells are taken at once.
  CodeDataTable(uint32_t classId, int64_t maxSize, int64_t capacity)
      : Object(classId, kCapTyped), maxSize_(checkedMax(maxSize)) {
    if constexpr (kCode)
      if (maxSize_ > kMaxCodeCells) raisef("CodeDataTable: maxSize %d above the limit %d", maxSize_, kMaxCodeCells);
    const size_t bytes = kCode ? 2 * kCodeRegionBytes : cellBytes();
    const int64_t expected = !kCode || capacity < 0 ? 0 : capacity < maxSize_ ? capacity : maxSize_;
    flat_.reset(static_cast<Cell*>(reserveCells(bytes, !kCode, size_t(expected) * sizeof(Cell))));
    flat_.get_deleter().bytes = bytes;
    if constexpr (kCode) {
      // The decoded entries of the expected cells fill as the cells do.
      populateCells(decoded(), size_t(expected) * sizeof(void*));
      decodeEntry_ = codeDecodeEntry();
      setDecoded(0, decodeEntry_);
      setDecoded(1, decodeEntry_);
    }
  }
  ~CodeDataTable() override { dropFrom(0); }

 private:
  static int64_t checkedMax(int64_t m) {
    if (m <= 0) raise("CodeDataTable: maxSize must be > 0");
    return m;
  }
  // Bytes of the cells' reservation: a code table's region, or a data
  // table's cells at its limit.
  // A full table is a module that has defined as much as it may: the
  // message says so in the user's terms, and how to get room back, after
  // the table's own counts.
  [[noreturn]] void raiseFull() const {
    raisef("CodeDataTable: overflow at len %d, maxSize %d: %s", len_, maxSize_,
           kCode ? "the module's code table (the compiled bodies of its words) is full; run a forget: mark to give "
                   "back what was defined after it, or start a new session"
                 : "the module's data table (the literals, variables, constants and locals of its words) is full; run "
                   "a forget: mark to give back what was defined after it, or start a new session");
  }
  size_t cellBytes() const noexcept { return kCode ? kCodeRegionBytes : size_t(maxSize_) * sizeof(Cell); }
  // Zero bytes are a cell's empty value (0, a null Value): the reservation
  // needs no construction, and what lies past the length is always empty.
  Cell& slot(int64_t i) noexcept { return flat_.get()[size_t(i)]; }
  Cell& slotForWrite(int64_t i) noexcept { return slot(i); }
  void dropFrom(int64_t n) noexcept {
    for (int64_t i = n; i < len_; ++i) slot(i) = Cell();
  }
  void noteChange() noexcept { changes_.fetch_add(1, std::memory_order_acq_rel); }
  void setDecoded(int64_t i, const void* e) noexcept {
    if constexpr (kCode) __atomic_store_n(&decoded()[size_t(i)], e, __ATOMIC_RELAXED);
  }
  // Puts the entries from..to back to the decode step (none above the
  // highest decoded one: those were never changed from it).
  void forgetDecoded(int64_t from, int64_t to) noexcept {
    if constexpr (kCode) {
      const int64_t hi = std::min(to, decodedHigh_.load(std::memory_order_relaxed));
      for (int64_t i = std::max<int64_t>(from, 0); i <= hi; ++i) setDecoded(i, decodeEntry_);
    }
  }

  struct Unreserve {
    size_t bytes = 0;
    void operator()(Cell* p) const noexcept { unreserveCells(p, bytes, !kCode); }
  };

  int64_t maxSize_;
  int64_t len_ = 0;
  std::unique_ptr<Cell, Unreserve> flat_;
  const void* decodeEntry_ = nullptr;
  std::atomic<int64_t> decodedHigh_{-1};
  std::atomic<uint64_t> changes_{1};
};

// The code table of a context: Int cells read by the inner interpreter.
class CodeTable final : public CodeDataTable<int64_t> {
 public:
  static constexpr const char* kHostName = "CodeTable";
  static inline Type* languageType = nullptr;  // set when "CodeTable" registers
  CodeTable(int64_t maxSize, int64_t capacity) : CodeDataTable(classIdOf<CodeTable>(), maxSize, capacity) {}
  Type* WexelType() const override { return languageType; }
};

// The data table of a context: literals and word slots.
class DataTable final : public CodeDataTable<Value> {
 public:
  static constexpr const char* kHostName = "DataTable";
  static inline Type* languageType = nullptr;  // set when "DataTable" registers
  DataTable(int64_t maxSize, int64_t capacity) : CodeDataTable(classIdOf<DataTable>(), maxSize, capacity) {}
  Type* WexelType() const override { return languageType; }

  // As the base, and counts, per slot, how often a forget or a rollback
  // removed it: a reference kept from before must not read the slot's next
  // owner.
  void Truncate(int64_t n);
  // Truncations so far (one relaxed load: the fast check of a reference).
  uint64_t truncations() const noexcept { return truncations_.load(std::memory_order_acquire); }
  // How often slot idx was removed.
  uint32_t removalsOf(int64_t idx) const;

 private:
  std::atomic<uint64_t> truncations_{0};
  mutable std::mutex removalsMu_;
  std::vector<uint32_t> removals_;  // under removalsMu_
};

// Counted tables (a context holds its own for the whole process). Raise for
// maxSize <= 0.
Ref<CodeTable> NewCodeTable(int64_t maxSize, int64_t capacity);
Ref<DataTable> NewDataTable(int64_t maxSize, int64_t capacity);

}  // namespace wexel
