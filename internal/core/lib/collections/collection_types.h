// Start-up registrations of the collections' language types. Each runs once,
// on the global registrar, from the ordered list of built-in registrations,
// before the built-in registrations are resolved.
#pragma once

namespace wexel {

// The list family, in this order: ProtoList, List, StringList, AtomicList,
// AtomicStringList, Int8List, Int16List, Int32List, IntList, ByteList,
// Uint16List, Uint32List, UintList, Float32List, FloatList,
// StringKeyValueList.
void registerListTypes();

// Range, then RangeBy.
void registerRangeTypes();

}  // namespace wexel
