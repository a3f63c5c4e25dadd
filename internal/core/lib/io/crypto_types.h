// The cryptographic language types, registered in this order: Cipher, Hex,
// Base64, Hash, Kdf, Key, Mac, SecureRandom. Also the argument conventions
// their members share: byte arguments (a ByteList or a String), options read
// field by field from a DynamicObject, and the secure random source.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/core/io/crypto/crypto.h"
#include "internal/core/value/value.h"

namespace wexel {

class DynamicObject;

// A byte argument: the String or ByteList it came from, held so the bytes
// stay alive while the member uses them. The view is taken afresh on each
// call (an inline String's bytes live inside the held value).
class ByteArg {
 public:
  explicit ByteArg(Value owner) : owner_(std::move(owner)) {}
  crypto::ByteView view() const noexcept;

 private:
  Value owner_;
};

// "crypto: expected ByteList or String, got %T"
ByteArg cryptoBytesFromStackCell(const Value& v);
// "crypto: nil params DynamicObject", "crypto: params missing required field %q"
ByteArg cryptoDORequiredBytes(const DynamicObject* options, std::string_view field);
std::optional<ByteArg> cryptoDOOptionalBytes(const DynamicObject* options, std::string_view field);
// ... and "crypto: params field %q must be Int, got %T"
int64_t cryptoDORequiredInt(const DynamicObject* options, std::string_view field);
int64_t cryptoDOOptionalInt(const DynamicObject* options, std::string_view field, int64_t dflt);
// n bytes from the operating system; raises "SecureRandom.bytes: %w".
crypto::Bytes secureRandomBytes(int64_t n);

void registerCryptoTypes();

}  // namespace wexel
