#include "internal/core/text/datetime.h"
#include "internal/core/value/natural.h"

namespace wexel {

// The natural text of a date-time, read in its own zone: the time of day
// alone on 1 January of year 1, else the ISO date and time without a zone.
std::string dateTimeToString(const DateTimeRec& d) {
  CivilTime c = civilTimeOf(d);
  if (isDateTimeTimeSentinel(c)) return formatDateTimeTimeOnly(c);
  return formatDateTimeISO(c);
}

}  // namespace wexel
