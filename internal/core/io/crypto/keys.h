// The host records behind the Key and Cipher language types. Both are made
// whole by their constructors and never change, so any task may use one at
// any time without a lock. A key's material is wiped when the key goes.
#pragma once

#include <string>

#include "internal/core/io/crypto/crypto.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;

class Key final : public Object {
 public:
  static constexpr const char* kHostName = "Key";
  static inline Type* languageType = nullptr;  // set when "Key" registers

  Key(std::string algo, crypto::SecretBytes material, bool isPrivate)
      : Object(classIdOf<Key>(), kCapTyped),
        algo(std::move(algo)),
        material(std::move(material)),
        isPrivate(isPrivate) {}
  Type* WexelType() const override { return languageType; }

  const std::string algo;  // "aes256gcm", "chacha20poly1305", "ed25519" or "x25519"
  const crypto::SecretBytes material;
  const bool isPrivate;
};

class Cipher final : public Object {
 public:
  static constexpr const char* kHostName = "Cipher";
  static inline Type* languageType = nullptr;  // set when "Cipher" registers

  Cipher(std::string algo, crypto::Aead aead, crypto::SecretBytes key)
      : Object(classIdOf<Cipher>(), kCapTyped), algo(std::move(algo)), aead(aead), key_(std::move(key)) {}
  Type* WexelType() const override { return languageType; }

  size_t nonceSize() const noexcept { return crypto::kAeadNonceSize; }
  // Each call keys its own context: the cipher keeps no per-call state.
  Result<crypto::Bytes> seal(crypto::ByteView nonce, crypto::ByteView aad, crypto::ByteView plaintext) const {
    return crypto::aeadSeal(aead, key_.view(), nonce, aad, plaintext);
  }
  bool open(crypto::ByteView nonce, crypto::ByteView aad, crypto::ByteView ciphertext, crypto::Bytes& out) const {
    return crypto::aeadOpen(aead, key_.view(), nonce, aad, ciphertext, out);
  }

  const std::string algo;  // "aes256gcm" or "chacha20poly1305"
  const crypto::Aead aead;

 private:
  const crypto::SecretBytes key_;
};

}  // namespace wexel
