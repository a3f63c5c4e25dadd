/*
 * Gives host callers a maths function by sub-code and registers the numeric types. `Math` has no
 * instances: its constants are class properties whose getters ignore their argument, and its value
 * check goes straight to a refusal.
 */
#include "internal/core/numeric/maths.h"

#include <numbers>

#include "internal/core/engine/op_families.h"
#include "internal/core/numeric/noise.h"
#include "internal/core/numeric/random.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

double mathMonadic(int64_t sub, double x) {
  // The lookup yields null for a sub-code it does not know, so it is tested before the call.
  MathMonadicFn fn = mathMonadicFn(sub);
  if (!fn) raiseIndexOutOfRange(sub, kMathMonadicFnCount);
  return fn(x);
}

namespace {

// Serves as the type's check, so a value offered as a `Math` ends up here.
Value mathRefusal(const Value& v) { raiseClassOnlyRefusal("Math", v); }

Value mathE(const Value&) { return Value::floating(std::numbers::e); }
Value mathPi(const Value&) { return Value::floating(std::numbers::pi); }
Value mathLn2(const Value&) { return Value::floating(std::numbers::ln2); }
Value mathLn10(const Value&) { return Value::floating(std::numbers::ln10); }

}  // namespace

void registerMathType() {
  Type* t = NewRegisteringType("Math", nullZero, mathRefusal);
  t->registerClassProperty("e", "Float", mathE);
  t->registerClassProperty("pi", "Float", mathPi);
  t->registerClassProperty("ln2", "Float", mathLn2);
  t->registerClassProperty("ln10", "Float", mathLn10);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

void registerMathsTypes() {
  registerMathType();
  registerNoiseType();
  registerRandType();
}

}  // namespace wexel
