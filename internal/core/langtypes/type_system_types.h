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

// "Type", "PropertyMetadata", "ItemsMetadata", "MethodMetadata", in order.
void registerTypeSystemTypes();

}  // namespace wexel
