/*
 * Refuses bad operands and oversized requests before any harm is done. The pop functions peek,
 * check, then drop, and hand mismatches to the labelled raisers. The allocation checks compare a
 * request's 128-bit size with one process-wide limit, worked out from memory figures and
 * optionally lowered through a shared atomic.
 */
#include "internal/core/value/args.h"

#include "internal/core/value/primitive_types.h"
#include "internal/core/value/catchable_fault.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace wexel {

double popNumeric(Stack<Value>& ds) {
  double d = checkCoerceNumericToFloat(ds.Peek());
  ds.Drop();
  return d;
}

int64_t popIntegral(Stack<Value>& ds, std::string_view label) {
  const Value& v = ds.Peek();
  if (!v.isInt() && !v.isUint()) [[unlikely]] raiseNotIntegral(label, v);
  // A Uint above the Int range comes back negative: 2^64-1 gives -1.
  int64_t n = int64_t(v.bits());
  ds.Drop();
  return n;
}

int64_t popIntIndexOf(Stack<Value>& ds, std::string_view owner) {
  const Value& v = ds.Peek();
  if (!v.isInt()) [[unlikely]] raiseLabelledMismatch("%s: expected Int index, got %T", owner, v);
  int64_t n = v.asInt();
  ds.Drop();
  return n;
}

void raiseWant(std::string_view label, std::string_view what, const Value& got) {
  raiseLabelledMismatch("%s: want %s, got %T", label, what, got);
}

void raiseNotIntegral(std::string_view label, const Value& got) {
  raiseLabelledMismatch("%s: expected Int or Uint, got %T", label, got);
}

void raiseCoerceRefusal(std::string_view typeName, const Value& got) {
  raiseLabelledMismatch("%s.checkCoerceType: expected %s or nil, got %T", typeName, typeName, got);
}

void raiseClassOnlyRefusal(std::string_view typeName, const Value& got) {
  raiseLabelledMismatch("%s.checkCoerceType: %s is a class-only type (got %T)", typeName, typeName, got);
}

namespace {

uint64_t physicalMemory() noexcept {
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return uint64_t(8) << 30;  // unknown: assume a small machine
  return uint64_t(pages) * uint64_t(size);
}

// The memory limit of the process's control group ("max" or absent: none).
uint64_t cgroupMemoryLimit() noexcept {
  try {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    uint64_t n = 0;
    // The word "max" fails to read as a number, so control falls through to UINT64_MAX, which
    // never wins the caller's std::min.
    if (in >> n && n > 0) return n;
  } catch (...) {
  }
  return UINT64_MAX;
}

std::string decimal(unsigned __int128 n) {
  std::string s;
  do {
    // Digits come out lowest first, hence the insertion at the front; do-while makes zero "0", not
    // an empty string.
    s.insert(s.begin(), char('0' + int(n % 10)));
    n /= 10;
  } while (n);
  return s;
}

std::atomic<uint64_t> gLoweredLimit{0};  // 0: the machine's share

}  // namespace

uint64_t scriptAllocationLimit() noexcept {
  // Measured once, on the first call: 16 GiB of memory under a 4 GiB group limit gives 512 MiB.
  static const uint64_t limit = std::min(physicalMemory(), cgroupMemoryLimit()) / 8;
  const uint64_t lowered = gLoweredLimit.load(std::memory_order_relaxed);
  // The min means a setting above the machine's share has no effect.
  return lowered ? std::min(lowered, limit) : limit;
}

void setScriptAllocationLimit(uint64_t bytes) noexcept { gLoweredLimit.store(bytes, std::memory_order_relaxed); }

void checkAllocation(std::string_view who, uint64_t count, uint64_t itemSize, uint64_t extra) {
  // The cast must precede the multiplication: 2^61 items of 8 bytes make 2^64, which would wrap to
  // 0 in 64 bits.
  unsigned __int128 bytes = (unsigned __int128)count * itemSize + extra;
  if (bytes > scriptAllocationLimit()) [[unlikely]]
    raiseCatchable(format("%s: cannot allocate %s bytes", who, decimal(bytes)));
}

Status allocationStatus(std::string_view who, uint64_t count, uint64_t itemSize, uint64_t extra) {
  unsigned __int128 bytes = (unsigned __int128)count * itemSize + extra;
  // A request exactly at the limit passes.
  if (bytes > scriptAllocationLimit()) [[unlikely]]
    return Error::refusal(format("%s: cannot allocate %s bytes", who, decimal(bytes)));
  return {};
}

}  // namespace wexel
