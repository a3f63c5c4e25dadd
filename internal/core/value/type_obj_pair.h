// TypeObjPair: a value with its language type, the receiver of every member
// call; NewTypeObjPair finds the type of any value without a name search.
#pragma once

#include <cstdint>

#include "internal/core/value/value.h"

namespace wexel {

class Type;

struct TypeObjPair {
  Value Obj;
  Type* Typ = nullptr;
};

// Process-wide references to the types the lookup needs; filled as the
// built-in types register at start-up.
struct ScalarTypes {
  Type* Null = nullptr;
  Type* Bool = nullptr;
  Type* Int = nullptr;
  Type* Uint = nullptr;
  Type* Float = nullptr;
  Type* String = nullptr;
  Type* DateTime = nullptr;
};
extern ScalarTypes gScalarTypes;

// Host-type map: dense by class id, append-only, read without locks.
Type* hostTypeFor(uint32_t classId) noexcept;
// Enters t for classId unless the slot is taken; returns the type already
// there (null when t was entered). Class ids past the table are ignored.
Type* setHostTypeIfAbsent(uint32_t classId, Type* t) noexcept;

// Raises "NewTypeObjPair: object has no type" / "...: object is not typed".
TypeObjPair NewTypeObjPair(const Value& v);
// The type alone (same lookup); raises like NewTypeObjPair.
Type* typeOfValue(const Value& v);

}  // namespace wexel
