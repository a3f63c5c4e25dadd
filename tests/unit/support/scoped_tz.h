// Shared by the unit suites: TZ set for one scope, the old value (or its
// absence) put back at the end, with the zone cache refreshed both times.
#pragma once

#include <stdlib.h>

#include <string>

#include "internal/core/value/civil.h"

namespace wexel::test {

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    refreshLocalZone();
  }
  ~ScopedTZ() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    refreshLocalZone();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace wexel::test
