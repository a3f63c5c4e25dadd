#include "internal/core/text/civil.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"

namespace wexel {

std::string dateTimeToString(const DateTimeRec& d) {
  CivilTime c = civilTimeOf(d);
  int ms = c.nsec / 1000000;
  if (c.year == 1 && c.month == 1 && c.day == 1)
    return format("%02d.%02d.%02d.%03d", c.hour, c.minute, c.second, ms);
  std::string s;
  if (c.year < 0) s = format("-%04d", -c.year);
  else s = format("%04d", c.year);
  s += format("-%02d-%02dT%02d:%02d:%02d", c.month, c.day, c.hour, c.minute, c.second);
  if (c.nsec % 1000000 == 0) {
    s += format(".%03d", ms);
  } else {
    std::string frac = format("%09d", c.nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s;
}

}  // namespace wexel
