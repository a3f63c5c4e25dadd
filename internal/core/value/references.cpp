#include "internal/core/value/references.h"

#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

Type* PropertyRef::WexelType() const { return GetTypeRegistrar()->Get("PropertyRef"); }

Value PropertyRef::Fetch() {
  if (!PM || !Parent.Typ) raise("PropertyRef.Fetch: nil ref");
  return PM->GetValue(Parent.Obj);
}

void PropertyRef::Store(const Value& v) {
  if (!PM || !Parent.Typ) raise("PropertyRef.Store: nil ref");
  PM->SetValue(Parent.Obj, v);
}

Type* MethodRef::WexelType() const { return GetTypeRegistrar()->Get("MethodRef"); }

void MethodRef::Invoke(RunFrame* frame) const {
  if (!MM || !Parent.Typ) raise("MethodRef.Invoke: nil ref");
  MM->invokeCall(frame, Parent);
}

Ref<MethodRef> NewMethodRef(const Value& obj, std::string_view methodName) {
  if (obj.isNull()) raise("NewMethodRef: obj is nil");
  if (methodName.empty()) raise("NewMethodRef: methodName is empty");
  TypeObjPair pair = NewTypeObjPair(obj);
  const MethodMetadata* mm = pair.Typ->GetMethodMetadata(methodName);
  if (!mm) raisef("NewMethodRef: type %s has no #%s", pair.Typ->name, methodName);
  return makeRef<MethodRef>(std::move(pair), mm);
}

void registerReferenceTypes() {
  auto passAll = [](const Value& v) { return v; };
  Type* pr = NewRegisteringType(
      "PropertyRef", []() -> Value { raise("PropertyRef: no zero value"); }, passAll);
  GetTypeRegistrar()->RegisterCurrentType(pr);
  Type* mr = NewRegisteringType(
      "MethodRef", []() -> Value { raise("MethodRef: no zero value"); }, passAll);
  GetTypeRegistrar()->RegisterCurrentType(mr);
}

}  // namespace wexel
