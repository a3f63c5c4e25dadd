// Benchmark and BenchResults: a script measures a stretch of its own work,
// elapsed time on the monotonic clock plus the change of the process's heap
// counters, and reads the outcome property by property or as one line.
//
// The heap counters cover the whole process, so other threads' work during
// the measurement counts too. A benchmark is used by the task that holds it
// and takes no lock; a result never changes once made.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/core/value/object.h"

namespace wexel {

// One reading of the process's memory counters.
struct MemStats {
  uint64_t heapInUse = 0;  // bytes
  uint64_t allocs = 0;     // allocations since the process started
  uint32_t numGC = 0;      // collection cycles since the process started
};

// The current counters. Heap bytes come from the allocator in use (the
// sanitizer's when one is linked, else the C library's). Objects are freed by
// reference counting, so there are no collection cycles, and the C library
// keeps no allocation count: both read 0.
MemStats readMemStats() noexcept;

class BenchResults final : public Object {
 public:
  static constexpr const char* kHostName = "BenchResults";
  static inline Type* languageType = nullptr;
  BenchResults(std::string name, int64_t duration, double memDeltaMB, uint64_t allocs, uint32_t numGC) noexcept
      : Object(classIdOf<BenchResults>(), kCapTyped),
        Name(std::move(name)),
        Duration(duration),
        MemDeltaMB(memDeltaMB),
        Allocs(allocs),
        NumGC(numGC) {}
  Type* WexelType() const override { return languageType; }

  // "BenchResults: name: …, duration: …, memDeltaMB: …, allocs: …, numGC: …)".
  std::string Fmt() const;

  const std::string Name;
  const int64_t Duration;  // nanoseconds
  const double MemDeltaMB;
  const uint64_t Allocs;
  const uint32_t NumGC;
};

class Benchmark final : public Object {
 public:
  static constexpr const char* kHostName = "Benchmark";
  static inline Type* languageType = nullptr;
  using Clock = std::chrono::steady_clock;
  Benchmark() noexcept : Object(classIdOf<Benchmark>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void Start();
  // Ends the span begun by the last Start (or the clock's zero without one)
  // and makes its results; the benchmark keeps its fields, so a later End
  // measures a longer span from the same start.
  Ref<BenchResults> End();

  std::string Name;
  MemStats before, after;
  Clock::time_point start{}, end{};
  bool started = false;  // without a start, the span runs from the zero time
};

// The heap change in megabytes, negative when the heap shrank (never a
// wrapped unsigned difference).
double memDeltaMB(uint64_t before, uint64_t after) noexcept;
// The elapsed nanoseconds, clamped to the signed 64-bit range.
int64_t clampedNanos(Benchmark::Clock::duration d) noexcept;

// Registers Benchmark and BenchResults.
void registerBenchmarkTypes();

}  // namespace wexel
