// Short spellings of scalar values for test tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/value.h"

namespace wexel::test {

// A suite takes all five with `using namespace test::spellings;`.
inline namespace spellings {

inline Value I(int64_t i) { return Value::integer(i); }
inline Value U(uint64_t u) { return Value::uinteger(u); }
inline Value F(double f) { return Value::floating(f); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value S(std::string_view s) { return Value::string(s); }

}  // namespace spellings

}  // namespace wexel::test
