/*
 * Measures a span by taking a heap reading and a clock time at each end, then turns the pairs into
 * differences that cannot wrap. Start stores the first pair in the Benchmark; End stores the
 * second and builds a separate BenchResults from both. Scripts reach this through native methods
 * and property accessors, which unwrap the receiver and convert the plain C++ fields to language
 * values. registerBenchmarkTypes must run before either class can report its language type.
 */
#include "internal/core/session/benchmark.h"

#include <malloc.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "internal/core/text/interval.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

// Present only when a sanitizer's allocator is linked in; the C library's
// statistics do not see the blocks it hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace wexel {

MemStats readMemStats() noexcept {
  MemStats m;
  // The weak symbol has a null address when no sanitizer is linked, so this tests for presence and
  // does not call it. Either way allocs and numGC keep their default 0.
  if (__sanitizer_get_current_allocated_bytes) {
    m.heapInUse = __sanitizer_get_current_allocated_bytes();
  } else {
    // The mallinfo2 fields are size_t; the int fields of plain mallinfo would wrap on heaps beyond
    // 2 GiB.
    struct mallinfo2 mi = mallinfo2();
    m.heapInUse = uint64_t(mi.uordblks) + uint64_t(mi.hblkhd);  // small blocks plus mapped ones
  }
  return m;
}

double memDeltaMB(uint64_t before, uint64_t after) noexcept {
  constexpr double kMB = 1048576.0;
  // The heap may shrink during the span: the difference is signed, not an
  // unsigned wrap-around near 2^64.
  if (after >= before) return double(after - before) / kMB;
  // Subtracts the smaller from the larger and negates afterwards: 3145728 falling to 1048576 gives
  // 2097152 bytes, hence -2.0.
  return -(double(before - after) / kMB);
}

int64_t clampedNanos(Benchmark::Clock::duration d) noexcept {
  using namespace std::chrono;
  // A duration of the clock's own unit may exceed the nanosecond range.
  using Wide = duration<long double, std::nano>;
  long double ns = duration_cast<Wide>(d).count();
  // Compares with >= because a long double too narrow for 2^63 - 1 rounds the bound up to 2^63,
  // and a duration of exactly that size must still be clamped.
  if (ns >= static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (ns <= static_cast<long double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  // Now known to fit, the value is converted again from the original duration, which avoids the
  // rounding a long double may bring.
  return duration_cast<nanoseconds>(d).count();
}

namespace {

// Cumulative counters only grow, but a difference is never allowed to wrap.
template <class U>
U grownBy(U before, U after) noexcept {
  // 5 then 8 gives 3; 8 then 5 gives 0 instead of a number near the top of U's range.
  return after >= before ? U(after - before) : U(0);
}

}  // namespace

void Benchmark::Start() {
  // Memory is read before the clock here and after it in End, which keeps the cost of both
  // readings out of the timed span. A second Start replaces the first.
  before = readMemStats();
  start = Clock::now();
  started = true;
}

Ref<BenchResults> Benchmark::End() {
  end = Clock::now();
  after = readMemStats();
  // Without a Start the duration is the int64 maximum, not a measured time, and the memory change
  // equals the whole heap in use, since before still holds zeros.
  int64_t duration = started ? clampedNanos(end - start) : std::numeric_limits<int64_t>::max();
  return makeRef<BenchResults>(Name, duration, memDeltaMB(before.heapInUse, after.heapInUse),
                               grownBy(before.allocs, after.allocs), grownBy(before.numGC, after.numGC));
}

std::string BenchResults::Fmt() const {
  // Two 64-bit byte counts differ by at most 2^44 megabytes, so a sign, 14 digits, the point and
  // six decimals fit easily; snprintf would cut anything longer.
  char mb[64];
  std::snprintf(mb, sizeof mb, "%f", MemDeltaMB);
  return "BenchResults: name: " + Name + ", duration: " + durationString(Duration) + ", memDeltaMB: " + mb +
         ", allocs: " + std::to_string(Allocs) + ", numGC: " + std::to_string(NumGC) + ")";
}

// ---------------------------------------------------------------- language types

namespace {

template <class T>
T* recvOf(const Value& v) {
  // Property accessors receive a bare value, while receiverAs expects a pair, so the type half is
  // left null.
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

// An unsigned counter as an Int when it fits (it always does in practice).
Value countValue(uint64_t n) {
  return n <= uint64_t(std::numeric_limits<int64_t>::max()) ? Value::integer(int64_t(n)) : Value::uinteger(n);
}

void nativeStart(RunFrame*, const TypeObjPair& p) { receiverAs<Benchmark>(p)->Start(); }

void nativeEnd(RunFrame* f, const TypeObjPair& p) {
  Benchmark* b = receiverAs<Benchmark>(p);
  // Each call pushes a new result object, so results fetched earlier keep their numbers when the
  // benchmark is ended again.
  f->ds().Push(Value::object(b->End()));
}

void nativeNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(makeRef<Benchmark>())); }

void nativeFmt(RunFrame* f, const TypeObjPair& p) {
  BenchResults* r = receiverAs<BenchResults>(p);
  f->ds().Push(Value::string(r->Fmt()));
}

constexpr NativeMember kBenchmarkMethods[] = {
    {"start", nativeStart},
    {"end", nativeEnd},
};

constexpr NativeMember kBenchmarkClassMethods[] = {
    {"new", nativeNew},
};

constexpr NativeMember kBenchResultsMethods[] = {
    {"fmt", nativeFmt},
};

template <class T>
Type* newType() {
  return NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
}

Value benchmarkName(const Value& v) { return Value::string(recvOf<Benchmark>(v)->Name); }
void setBenchmarkName(const Value& v, const Value& name) {
  // checkString runs before the assignment, so a refused value leaves the old name. Results
  // already made hold their own copy and do not follow a rename.
  recvOf<Benchmark>(v)->Name = std::string(checkString(name));
}

void registerBenchmark(TypeRegistrar* reg) {
  Type* t = newType<Benchmark>();
  t->registerProperty("name", "String", benchmarkName, setBenchmarkName);
  t->registerNativeMethods(kBenchmarkMethods);
  t->registerNativeClassMethods(kBenchmarkClassMethods);
  reg->RegisterCurrentType(t);
  Benchmark::languageType = t;
}

Value benchResultsName(const Value& v) { return Value::string(recvOf<BenchResults>(v)->Name); }
// Passes the stored nanoseconds on, including the int64 maximum that End reports for a benchmark
// never started.
Value benchResultsDuration(const Value& v) { return IntervalValue(recvOf<BenchResults>(v)->Duration); }
Value benchResultsMemDeltaMB(const Value& v) { return Value::floating(recvOf<BenchResults>(v)->MemDeltaMB); }
Value benchResultsAllocs(const Value& v) { return countValue(recvOf<BenchResults>(v)->Allocs); }
Value benchResultsNumGC(const Value& v) { return countValue(recvOf<BenchResults>(v)->NumGC); }

void registerBenchResults(TypeRegistrar* reg) {
  Type* t = newType<BenchResults>();
  // The result properties are registered with a getter and no setter, matching the const fields
  // behind them.
  t->registerProperty("name", "String", benchResultsName);
  t->registerProperty("duration", "Interval", benchResultsDuration);
  t->registerProperty("memDeltaMB", "Float", benchResultsMemDeltaMB);
  t->registerProperty("allocs", "Int", benchResultsAllocs);
  t->registerProperty("numGC", "Int", benchResultsNumGC);
  t->registerNativeMethods(kBenchResultsMethods);
  reg->RegisterCurrentType(t);
  BenchResults::languageType = t;
}

}  // namespace

void registerBenchmarkTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerBenchmark(reg);
  registerBenchResults(reg);
}

}  // namespace wexel
