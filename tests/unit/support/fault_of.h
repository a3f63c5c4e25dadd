// Shared by the unit suites: the message of the fault a call raises.
#pragma once

#include <string>

#include "internal/core/value/error.h"

namespace wexel::test {

// The fault's message, or "<no fault>" when the call returns normally.
template <class F>
std::string faultOf(F f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.message();
  }
  return "<no fault>";
}

}  // namespace wexel::test
