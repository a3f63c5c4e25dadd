/*
 * Builds byte lists over a fresh buffer, a shared one, a copied span or string, or a vector taken
 * over by move. All routes go through the default constructor, which sets the type and converters.
 */
#include "internal/core/collections/byte_list.h"

#include "internal/core/collections/typed_lists.h"

namespace wexel {

ByteList::ByteList()
    : List<uint8_t>(classIdOf<ByteList>(), listType(ListTypeId::ByteList), MakeIntegralListCoerceGetFn<uint8_t>(),
                    MakeIntegralListCoerceSetFn<uint8_t>()) {}

ByteList::ByteList(std::shared_ptr<Storage> storage) : ByteList() {
  // A null pointer keeps the storage the default constructor set up.
  if (storage) listStorage().p = std::move(storage);
}

Ref<ByteList> NewByteList(std::span<const uint8_t> bs) {
  auto l = makeRef<ByteList>();
  if (!bs.empty()) l->AppendBytes(bs);
  return l;
}

Ref<ByteList> NewByteListFromBytes(std::vector<uint8_t>&& bytes) {
  auto l = makeRef<ByteList>();
  l->setItems(std::move(bytes));
  return l;
}

Ref<ByteList> NewByteListFromString(std::string_view s) {
  auto l = makeRef<ByteList>();
  l->setItems(std::vector<uint8_t>(s.begin(), s.end()));
  return l;
}

}  // namespace wexel
