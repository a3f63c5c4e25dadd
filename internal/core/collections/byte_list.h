// ByteList: the list of unsigned bytes, the system's byte buffer (file
// contents, HTTP bodies, cipher and hash results, database cells).
//
// It is a List<uint8_t> with every list operation, whose storage is held by
// a shared pointer so that a list and the streams reading or writing it can
// see one buffer; byte-list streams work on the caller's list itself, not on
// a copy. Elements enter as Int or Uint (low 8 bits kept) and read back as
// Int.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/collections/list.h"

namespace wexel {

class ByteList final : public List<uint8_t> {
 public:
  static constexpr const char* kHostName = "ByteList";
  // The registered "ByteList" type (also reported by every instance).
  static inline Type* languageType = nullptr;

  using Storage = std::vector<uint8_t>;

  // An empty list typed as "ByteList" with the integer conversions.
  ByteList();
  // A list over the caller's buffer: both see every later change.
  explicit ByteList(std::shared_ptr<Storage> storage);

  // The bytes may be the list's own (appending a list, or a part of it, to
  // itself): they are then copied by index after the array has grown, as
  // growing may move it. std::less orders pointers into different arrays too.
  void AppendBytes(std::span<const uint8_t> bs) {
    if (readOnly()) raiseReadOnly();
    Storage& v = vec();
    const size_t old = v.size();
    const uint8_t* lo = v.data();
    if (bs.empty()) return;
    if (!std::less<const uint8_t*>()(bs.data(), lo) && std::less<const uint8_t*>()(bs.data(), lo + old)) {
      const size_t from = static_cast<size_t>(bs.data() - lo), n = bs.size();
      v.resize(old + n);
      std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(from), n, v.begin() + static_cast<std::ptrdiff_t>(old));
    } else {
      v.insert(v.end(), bs.begin(), bs.end());
    }
  }
  std::span<const uint8_t> Bytes() const noexcept { return {vec().data(), vec().size()}; }
  Storage& storage() noexcept { return vec(); }
  const std::shared_ptr<Storage>& sharedStorage() const noexcept { return listStorage().p; }
  // The bytes as a String, whether or not they are valid UTF-8.
  std::string AsString() const { return std::string(reinterpret_cast<const char*>(vec().data()), vec().size()); }
};

// A new list holding a copy of the bytes (none: an empty list, capacity 0).
Ref<ByteList> NewByteList(std::span<const uint8_t> bs = {});
// Takes over the caller's array without copying it.
Ref<ByteList> NewByteListFromBytes(std::vector<uint8_t>&& bytes);
// A copy of the string's bytes; length and capacity are the byte count.
Ref<ByteList> NewByteListFromString(std::string_view s);
// "ByteList: capacity must be >= 0" / "ByteList: length must be >= 0".
Ref<ByteList> NewByteListWithCapacity(int64_t n);
Ref<ByteList> NewByteListWithLen(int64_t n);

}  // namespace wexel
