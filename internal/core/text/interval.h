// Interval: a signed span of time in nanoseconds (about +-292 years), an
// immutable value box. The span operations are also offered on plain int64
// counts so that arithmetic code need not allocate.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/value/interfaces.h"

namespace wexel {

constexpr int64_t kNanosecond = 1;
constexpr int64_t kMicrosecond = 1000;
constexpr int64_t kMillisecond = 1000000;
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

// The natural text: 0s, 1.5µs, 2ms, 1m30s, 26h3m4.5s, -250ms.
std::string durationString(int64_t d);
// Whole units plus the remainder as a fraction.
double durationSeconds(int64_t d) noexcept;
double durationMinutes(int64_t d) noexcept;
double durationHours(int64_t d) noexcept;
// The magnitude; the most negative count gives the largest positive one.
int64_t durationAbs(int64_t d) noexcept;
// Nearest multiple of m, halves away from zero; m <= 0 leaves d; saturates.
int64_t durationRound(int64_t d, int64_t m) noexcept;
// d minus its remainder by m (toward zero); m <= 0 leaves d.
int64_t durationTruncate(int64_t d, int64_t m) noexcept;

class Interval final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Interval";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;  // set when "Interval" registers

  explicit Interval(int64_t ns) noexcept
      : Object(classIdOf<Interval>(), kCapTyped | kCapNaturalStringer | kCapValueBox), Duration(ns) {}

  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  bool boxEquals(const Object& o) const noexcept override {
    return Duration == static_cast<const Interval&>(o).Duration;
  }
  size_t boxHash() const noexcept override { return std::hash<int64_t>{}(Duration); }

  int64_t Nanoseconds() const noexcept { return Duration; }
  int64_t Microseconds() const noexcept { return Duration / kMicrosecond; }
  int64_t Milliseconds() const noexcept { return Duration / kMillisecond; }
  double Seconds() const noexcept { return durationSeconds(Duration); }
  double Minutes() const noexcept { return durationMinutes(Duration); }
  double Hours() const noexcept { return durationHours(Duration); }
  Ref<Interval> Abs() const;
  Ref<Interval> Round(int64_t m) const;
  Ref<Interval> Truncate(int64_t m) const;
  std::string String() const { return durationString(Duration); }
  std::string NaturalString() const override { return durationString(Duration); }

  const int64_t Duration;
};

Ref<Interval> NewInterval(int64_t ns);
// A Value holding a new Interval.
Value IntervalValue(int64_t ns);

}  // namespace wexel
