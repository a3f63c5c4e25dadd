// The language types of the type system itself: "Type" (the parent of every
// class type) and the three member-record types. Scripts inspect types and
// members through them (names, member tables, lookups along the parents, the
// parent and mixins) and set documentation texts. "ProtoType", the root of
// the type tree, is ring 0's (value/primitive_types.h).
#pragma once

#include "internal/core/value/value.h"

namespace wexel {

// The check-coerce of the types whose values are types: a `Type` passes,
// anything else, null included, fails with "<who>.checkCoerceType: expected
// *Type, got %T".
Value checkCoerceTypeValue(const char* who, const Value& v);

// "Type", "PropertyMetadata", "ItemsMetadata", "MethodMetadata", in order.
void registerTypeSystemTypes();

// Installs the opcode bodies of the type system's words: the cast family
// (OpCast) and `_push-type` (OpPushType), which type words run.
void installTypeSystemOpHandlers();

}  // namespace wexel
