// Date-time and interval formatting with outside patterns and field values:
// the first 56 bytes are seven little-endian Int fields (year, month, day,
// hour, minute, second, nanosecond), carried as scripts' newDateTime
// carries them; the rest is the pattern, also used for an interval of the
// year field's nanoseconds.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "internal/core/text/datetime.h"
#include "internal/core/text/datetime_format.h"
#include "internal/core/value/error.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t f[7] = {};
  size_t head = std::min(size, sizeof f);
  std::memcpy(f, data, head);
  std::string_view pattern(reinterpret_cast<const char*>(data) + head, size - head);
  try {
    Value d = dateTimeFromCivil(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    const DateTimeRec& rec = *d.asDateTime();
    (void)formatDateTimePattern(rec, pattern);
    for (const char* p : {kDateTimePatternIso, kDateTimePatternLongDate, kDateTimePatternTime12})
      (void)formatDateTimePattern(rec, p);
    (void)formatIntervalPattern(f[0], pattern);
    (void)formatIntervalPattern(f[0], kIntervalPatternSignedDaysClock);
  } catch (const Fault&) {
  }
  return 0;
}
