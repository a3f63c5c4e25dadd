// Counters and running statistics.
//
//   Counter        a plain signed 64-bit counter for one thread.
//   AtomicInt      a counter shared between threads: every operation is one
//                  sequentially consistent atomic access. It is the change
//                  counter of every bounded line buffer.
//   Average        running mean, population variance and standard deviation
//                  (Welford's method), behind a mutex.
//   MovingAverage  exponential moving average with a fixed span, behind a
//                  mutex.
//
// Integer arithmetic wraps around in two's complement. The averages take
// their mutex once per operation and never while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "internal/core/value/interfaces.h"

namespace wexel {

namespace counters_detail {
inline int64_t wrapAdd(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) - uint64_t(b)); }
}  // namespace counters_detail

class Counter final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Counter";
  static inline Type* languageType = nullptr;  // set when "Counter" registers

  Counter() noexcept : Object(classIdOf<Counter>(), kCapTyped | kCapNaturalStringer) {}

  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  int64_t Value() const noexcept { return v_; }
  void Set(int64_t n) noexcept { v_ = n; }
  void Add(int64_t n) noexcept { v_ = counters_detail::wrapAdd(v_, n); }
  void Sub(int64_t n) noexcept { v_ = counters_detail::wrapSub(v_, n); }
  void Inc() noexcept { Add(1); }
  void Dec() noexcept { Sub(1); }

  std::string NaturalString() const override { return std::to_string(v_); }

 private:
  int64_t v_ = 0;
};

// The natural text of a possibly null counter ("Counter(nil)").
std::string NaturalStringOf(const Counter* c);

class AtomicInt final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "AtomicInt";
  static inline Type* languageType = nullptr;  // set when "AtomicInt" registers

  AtomicInt() noexcept : Object(classIdOf<AtomicInt>(), kCapTyped | kCapNaturalStringer) {}

  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  int64_t Value() const noexcept { return v_.load(); }
  void Set(int64_t n) noexcept { v_.store(n); }
  // Each returns the value its own read-modify-write produced.
  int64_t Add(int64_t n) noexcept { return counters_detail::wrapAdd(v_.fetch_add(n), n); }
  int64_t Sub(int64_t n) noexcept { return counters_detail::wrapSub(v_.fetch_sub(n), n); }
  int64_t Inc() noexcept { return Add(1); }
  int64_t Dec() noexcept { return Sub(1); }

  std::string NaturalString() const override { return std::to_string(Value()); }

 private:
  std::atomic<int64_t> v_{0};
};

Ref<AtomicInt> NewAtomicInt();
// The natural text of a possibly null counter ("AtomicInt(nil)").
std::string NaturalStringOf(const AtomicInt* c);

class Average final : public Object {
 public:
  static constexpr const char* kHostName = "Average";
  static inline Type* languageType = nullptr;  // set when "Average" registers

  Average() noexcept : Object(classIdOf<Average>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void Add(double x);
  double Mean() const;
  int64_t N() const;  // the unsigned count's 64 bits
  double Variance() const;  // population variance; 0 without samples
  double StandardDeviation() const;
  std::pair<double, int64_t> GetMeanAndN() const;
  std::tuple<double, double, int64_t> GetMeanStdDevAndN() const;
  void Reset();

 private:
  double varianceLocked() const noexcept;

  mutable std::mutex mu_;
  double mean_ = 0;
  double m2_ = 0;
  uint64_t n_ = 0;
};

class MovingAverage final : public Object {
 public:
  static constexpr const char* kHostName = "MovingAverage";
  static inline Type* languageType = nullptr;  // set when "MovingAverage" registers

  // A span below 1 becomes 1; alpha = 2 / (span + 1).
  explicit MovingAverage(int64_t span) noexcept;
  Type* WexelType() const override { return languageType; }

  int64_t Span() const noexcept { return span_; }
  double Alpha() const noexcept { return alpha_; }
  double Mean() const;
  int64_t N() const;
  void Add(double x);
  std::pair<double, int64_t> GetMeanAndN() const;
  void Reset();  // span and alpha stay

 private:
  mutable std::mutex mu_;
  const int64_t span_;
  const double alpha_;
  double mean_ = 0;
  uint64_t n_ = 0;
};

Ref<MovingAverage> NewMovingAverage(int64_t span);

// Registers Counter, AtomicInt, Average and MovingAverage in that order.
void registerCounterTypes();

}  // namespace wexel
