/*
 * Takes a host type from its record through the registrar's steps, then binds its class id to it,
 * raising on a second binding.
 */
#include "internal/core/value/host_type_registry.h"

#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {
// Matches %T's spelling: a value-box class Foo gives Foo, any other gives *Foo.
std::string hostClassLabel(uint32_t classId) {
  const ClassInfo& ci = classInfo(classId);
  return ci.valueBox ? std::string(ci.name) : "*" + std::string(ci.name);
}
}  // namespace

void registerHostNativeType(uint32_t classId, Type* t) {
  if (classId == 0 || !t) return;
  if (Type* old = setHostTypeIfAbsent(classId, t))
    raisef("registerHostNativeType: %s already registered as %q", hostClassLabel(classId), old->name);
}

Type* registerTypeReg(TypeRegistrar* registrar, const TypeReg& tr, const TypeRegisterFn& afterResolve) {
  if (!registrar) raise("registerTypeReg: nil TypeRegistrar");
  Type* t = NewRegisteringType(tr.name, tr.zero, tr.checkCoerce);
  // Set before `reg` runs, so that callback can already reach the registrar through t.
  t->registrar = registrar;
  if (tr.reg) tr.reg(t);
  registrar->RegisterCurrentType(t);
  registrar->ResolveRegistrations();
  if (afterResolve) afterResolve(t);
  // Last, so a raise in an earlier step leaves the class unmapped; id 0 is skipped.
  registerHostNativeType(tr.nativeType, t);
  return t;
}

}  // namespace wexel
