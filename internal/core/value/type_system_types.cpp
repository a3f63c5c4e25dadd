/*
 * Creates the types that describe the type system itself and the root of the type tree. Each is
 * made with NewRegisteringType, catalogued in the global registrar and then stored in the global
 * or static pointer through which C++ code reaches it.
 */
#include "internal/core/value/type_system_types.h"

#include "internal/core/engine/run_frame.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Accepts any value that holds a Type and returns it unchanged; nothing is converted. who only
// names the expected type in the error.
Value checkCoerceTypeValue(const char* who, const Value& v) {
  if (v.objectAs<Type>()) return v;
  raisef("%s.checkCoerceType: expected *Type, got %T", who, v);
}

}  // namespace

void registerTypeSystemTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* t = NewRegisteringType("Type", nullZero, [](const Value& v) { return checkCoerceTypeValue("Type", v); });
  reg->RegisterCurrentType(t);
  gTypeLanguageType = t;

  Type* pm = NewRegisteringType("PropertyMetadata", nullZero,
                                MakePointerTypeCheckCoerce<PropertyMetadata>("PropertyMetadata"));
  reg->RegisterCurrentType(pm);
  PropertyMetadata::languageType = pm;

  Type* im = NewRegisteringType("ItemsMetadata", nullZero, MakePointerTypeCheckCoerce<ItemsMetadata>("ItemsMetadata"));
  reg->RegisterCurrentType(im);
  ItemsMetadata::languageType = im;

  Type* mm =
      NewRegisteringType("MethodMetadata", nullZero, MakePointerTypeCheckCoerce<MethodMetadata>("MethodMetadata"));
  reg->RegisterCurrentType(mm);
  MethodMetadata::languageType = mm;
}

void registerProtoType() {
  // Asking for a zero value raises here, whereas the types above use nullZero.
  Type* t = NewRegisteringType(
      "ProtoType", []() -> Value { raise("ProtoType: no zero value"); },
      [](const Value& v) { return checkCoerceTypeValue("ProtoType", v); });
  // A value whose type offers no iteration of its own answers the protocol
  // with false.
  t->registerNativeMethod("_tryGetIter",
                          [](RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::boolean(false)); });
  // Written directly because Type::SetParent refuses a self-parent.
  t->parent = t;  // the root: every upward walk ends here
  GetTypeRegistrar()->RegisterCurrentType(t);
  gProtoType = t;
}

}  // namespace wexel
