#include "internal/core/value/check_coerce.h"
#include "internal/core/value/args.h"

namespace wexel {

Value nullZero() { return Value(); }

bool isNullZero(const ZeroFn& fn) noexcept {
  auto* p = fn.target<Value (*)()>();
  return p && *p == &nullZero;
}

namespace {

CheckCoerceFn makeExactClassCheck(std::string_view name, uint32_t classId) {
  return [n = std::string(name), classId](const Value& v) -> Value {
    if (v.isNull()) return v;
    // Host values never hold a reference to nothing (Value::object(nullptr)
    // is null), so an exact class match is returned as it is; value boxes
    // are immutable, so sharing them is the copy.
    if (v.isObject() && v.asObject()->classId() == classId) return v;
    raiseCoerceRefusal(n, v);
  };
}

}  // namespace

CheckCoerceFn MakePointerTypeCheckCoerce(std::string_view name, uint32_t classId) {
  return makeExactClassCheck(name, classId);
}

CheckCoerceFn MakeHostTypeCheckCoerce(std::string_view name, uint32_t classId) {
  return makeExactClassCheck(name, classId);
}

}  // namespace wexel
