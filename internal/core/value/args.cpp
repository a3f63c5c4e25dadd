#include "internal/core/value/args.h"

namespace wexel {

int64_t popIntegral(Stack<Value>& ds, std::string_view label) {
  const Value& v = ds.Peek();
  if (!v.isInt() && !v.isUint()) [[unlikely]] raisef("%s: expected Int or Uint, got %T", label, v);
  int64_t n = int64_t(v.bits());
  ds.Drop();
  return n;
}

int64_t popIntIndexOf(Stack<Value>& ds, std::string_view owner) {
  const Value& v = ds.Peek();
  if (!v.isInt()) [[unlikely]] raisef("%s: expected Int index, got %T", owner, v);
  int64_t n = v.asInt();
  ds.Drop();
  return n;
}

}  // namespace wexel
