#include "internal/core/numeric/random.h"

#include <sys/random.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

uint64_t osSeed() {
  uint64_t seed = 0;
  // getrandom only falls short when interrupted or before the kernel's pool
  // is ready; a clock-and-address mix keeps start-up going in that case.
  if (getrandom(&seed, sizeof seed, 0) == ssize_t(sizeof seed)) return seed;
  uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(&seed));
  return t ^ (a << 17) ^ uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

struct Source {
  std::mutex mu;
  std::mt19937_64 gen{osSeed()};
};

// Immortal: draws may come from threads still running while the process ends.
Source& source() {
  static Source* s = new Source;
  return *s;
}

uint64_t next64(Source& s) { return s.gen(); }

// Uniform in [0, n) for n >= 1 by rejection, so no value is favoured.
uint64_t boundedLocked(Source& s, uint64_t n) {
  uint64_t limit = UINT64_MAX - (UINT64_MAX % n);  // values at or above are redrawn
  uint64_t r;
  do r = next64(s);
  while (r >= limit);
  return r % n;
}

double floatLocked(Source& s) { return double(next64(s) >> 11) * 0x1.0p-53; }

Value classOnlyRefusal(const Value& v) {
  raiseTypeMismatch("Rand", v);
}

}  // namespace

int64_t randInt63() {
  Source& s = source();
  std::lock_guard<std::mutex> lk(s.mu);
  return int64_t(next64(s) >> 1);
}

int64_t randIntN(int64_t n) {
  if (n <= 0) raisef("Rand.int: bound %d is not positive", n);
  Source& s = source();
  std::lock_guard<std::mutex> lk(s.mu);
  return int64_t(boundedLocked(s, uint64_t(n)));
}

double randFloat() {
  Source& s = source();
  std::lock_guard<std::mutex> lk(s.mu);
  return floatLocked(s);
}

double randNormFloat() {
  Source& s = source();
  std::lock_guard<std::mutex> lk(s.mu);
  // Marsaglia's polar method; the second deviate is dropped so that every
  // draw is independent of the previous caller's.
  for (;;) {
    double u = 2.0 * floatLocked(s) - 1.0;
    double v = 2.0 * floatLocked(s) - 1.0;
    double q = u * u + v * v;
    if (q > 0.0 && q < 1.0) return u * std::sqrt(-2.0 * std::log(q) / q);
  }
}

void nativeRandInt(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::integer(randIntN(popInt(f->ds()))));
}

void nativeRandFloat(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::floating(randFloat())); }

void nativeRandNormFloat(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::floating(randNormFloat())); }

void registerRandType() {
  // No value of Rand ever exists: the zero value fails and every conversion
  // is refused, so a field declared Rand can hold nothing.
  Type* t = NewRegisteringType(
      "Rand", []() -> Value { raise("Rand: no instances"); }, classOnlyRefusal);
  static constexpr NativeMember kClassMethods[] = {
      {"int", nativeRandInt},
      {"float", nativeRandFloat},
      {"normFloat", nativeRandNormFloat},
  };
  t->registerNativeClassMethods(kClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

}  // namespace wexel
