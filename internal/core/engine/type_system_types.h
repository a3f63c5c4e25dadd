// The language types of the type system itself: "Type" (the parent of every
// class type) and the three member-record types. Scripts inspect types and
// members through them (names, member tables, lookups along the parents, the
// parent and mixins) and set documentation texts. "ProtoType", the root of
// the type tree, is ring 0's (value/primitive_types.h).
#pragma once

#include <string>
#include <string_view>

#include "internal/core/value/value.h"

namespace wexel {

class DictionaryContext;
class Task;
class Type;
class Word;

// The check-coerce of the types whose values are types: a `Type` passes,
// anything else, null included, fails with "<who>.checkCoerceType: expected
// *Type, got %T".
Value checkCoerceTypeValue(const char* who, const Value& v);

// "Type", "PropertyMetadata", "ItemsMetadata", "MethodMetadata", in order.
void registerTypeSystemTypes();

// The type's own member of that name, for documentation (`getMemberForDoc`):
// "__items" names the item accessors, otherwise the instance properties,
// instance methods, class properties and class methods in that order;
// ancestors never. Null when there is none.
Object* memberForDoc(const Type* t, std::string_view name);
// Sets the doc of a member record (property, method or item accessors).
void setMemberDoc(Object* record, std::string doc);

// The type a type word's code pushes (`_push-type`): enc is its sub-code,
// execDC the context the code runs in. Raises for a code that names none.
Type* typeAtPushCode(const Task* task, DictionaryContext* execDC, int64_t enc);
// The type a type word pushes when executed by its XT; null for any other
// word. Raises as typeAtPushCode.
Type* typeOfTypeWord(const Task* task, const Word* w);

// Installs the opcode bodies of the type system's words: the cast family
// (OpCast) and `_push-type` (OpPushType), which type words run.
void installTypeSystemOpHandlers();

}  // namespace wexel
