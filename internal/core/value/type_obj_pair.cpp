/*
 * Finds the language type of a value by direct lookup. Scalar kinds map to the pointers in
 * gScalarTypes, a typed object answers for itself, and other objects go through a table of atomic
 * pointers indexed by class id. Table slots go from null to a type once and are not replaced here,
 * so a reader needs just one atomic load.
 */
#include "internal/core/value/type_obj_pair.h"

#include <atomic>

#include "internal/core/value/error.h"

namespace wexel {

ScalarTypes gScalarTypes;

namespace {
constexpr uint32_t kMaxHostClasses = 4096;  // matches the class-id table
std::atomic<Type*> gHostTypes[kMaxHostClasses];
}  // namespace

Type* hostTypeFor(uint32_t classId) noexcept {
  if (classId >= kMaxHostClasses) return nullptr;
  return gHostTypes[classId].load(std::memory_order_acquire);
}

Type* setHostTypeIfAbsent(uint32_t classId, Type* t) noexcept {
  if (classId >= kMaxHostClasses) return nullptr;
  Type* expected = nullptr;
  // The release half publishes the type's contents to the acquire load in hostTypeFor. When two
  // threads race for one slot, the loser gets the winner's type through expected.
  if (gHostTypes[classId].compare_exchange_strong(expected, t, std::memory_order_acq_rel, std::memory_order_acquire))
    return nullptr;
  return expected;
}

Type* typeOfValue(const Value& v) {
  Type* t = nullptr;
  switch (v.kind()) {
    case Kind::Null: t = gScalarTypes.Null; break;
    case Kind::Int: t = gScalarTypes.Int; break;
    case Kind::String: t = gScalarTypes.String; break;
    case Kind::DateTime: t = gScalarTypes.DateTime; break;
    case Kind::Float: t = gScalarTypes.Float; break;
    case Kind::Bool: t = gScalarTypes.Bool; break;
    case Kind::Uint: t = gScalarTypes.Uint; break;
    case Kind::Object: {
      Object* o = v.asObject();
      // A typed object without a type raises here; the host table is not tried for it.
      if (o->has(kCapTyped)) {
        t = o->WexelType();
        if (!t) raise("NewTypeObjPair: object has no type");
        return t;
      }
      t = hostTypeFor(o->classId());
      if (!t) raise("NewTypeObjPair: object is not typed");
      return t;
    }
  }
  // A scalar type that has not been registered yet is a start-up ordering
  // fault, reported like any other missing type.
  if (!t) raise("NewTypeObjPair: object has no type");
  return t;
}

TypeObjPair NewTypeObjPair(const Value& v) { return TypeObjPair{v, typeOfValue(v)}; }

}  // namespace wexel
