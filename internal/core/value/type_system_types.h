// The language types of the type system itself: "Type" (the parent of every
// class type), the three member-record types, and "ProtoType", the root of
// the type tree. Their script-facing members beyond ProtoType's
// `_tryGetIter` are added by the type-inspection words.
#pragma once

namespace wexel {

// "Type", "PropertyMetadata", "ItemsMetadata", "MethodMetadata", in order.
void registerTypeSystemTypes();
// "ProtoType": its parent field holds itself; sets gProtoType.
void registerProtoType();

}  // namespace wexel
