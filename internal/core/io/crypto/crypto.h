// Cryptographic primitives behind the Hash, Mac, Kdf, Hex, Base64,
// SecureRandom, Key and Cipher types: thin calls into OpenSSL's EVP layer and
// libargon2, the hex and Base64 codecs, and the operating system's secure
// random source. Nothing here raises; failures come back as Error values
// whose text the language layer wraps with its own prefix. No error text
// ever holds key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Bytes that are wiped before their memory is released: key material and
// anything derived from it.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes b) : b_(std::move(b)) {}
  explicit SecretBytes(ByteView v) : b_(v.begin(), v.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { wipe(); }

  ByteView view() const noexcept { return {b_.data(), b_.size()}; }
  size_t size() const noexcept { return b_.size(); }
  uint8_t* data() noexcept { return b_.data(); }
  void resize(size_t n);
  // Hands the bytes over, no longer wiped: the caller keeps them.
  Bytes release() noexcept { return std::move(b_); }

 private:
  void wipe() noexcept;
  Bytes b_;
};

// Fills n bytes from getrandom(2), retrying on interruption.
Status secureRandom(uint8_t* out, size_t n);

// ---------------------------------------------------------------- digests, MAC, KDF
enum class Digest { Md5, Sha256 };
Result<Bytes> digest(Digest d, ByteView data);
Result<Bytes> hmacSha256(ByteView key, ByteView data);
// Equal length and equal bytes, in time independent of where they differ.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;

// The HKDF limit for SHA-256: 255 blocks of 32 bytes.
constexpr int64_t kHkdfSha256MaxLength = 255 * 32;
// salt null: the rule for an absent salt (HashLen zero bytes).
Result<Bytes> hkdfSha256(ByteView ikm, const ByteView* salt, ByteView info, int64_t length);
// Argon2id version 0x13, lanes = threads = parallelism, no secret, no
// associated data. The work area comes from the kernel directly, so a cost
// too large for the machine is an error instead of an abort.
Result<Bytes> argon2id(ByteView password, ByteView salt, uint32_t timeCost, uint32_t memoryKiB,
                       uint32_t parallelism, uint32_t length);

// ---------------------------------------------------------------- codecs
std::string hexEncode(ByteView data);
// "odd length %d", "bad digit at offset %d"
Result<Bytes> hexDecode(std::string_view text);
// RFC 4648 section 4 alphabet, "=" padding.
std::string base64Encode(ByteView data);
// "bad character at offset %d", "bad padding"
Result<Bytes> base64Decode(std::string_view text);

// ---------------------------------------------------------------- Ed25519, X25519
constexpr size_t kEd25519SeedSize = 32;
constexpr size_t kEd25519PublicSize = 32;
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kX25519Size = 32;

Result<Bytes> ed25519PublicFromSeed(ByteView seed);
// Plain Ed25519 (no context, no pre-hash). The public half is derived from
// the seed, never taken from the caller.
Result<Bytes> ed25519Sign(ByteView seed, ByteView data);
// False for any malformed key or signature.
bool ed25519Verify(ByteView publicKey, ByteView data, ByteView signature);

Result<Bytes> x25519PublicFromPrivate(ByteView privateScalar);
// Errors read "private key: ...", "peer public key: ..." or name the
// refused all-zero result of a low-order peer value.
Result<SecretBytes> x25519SharedSecret(ByteView privateScalar, ByteView peerPublic);

// ---------------------------------------------------------------- AEAD
enum class Aead { Aes256Gcm, ChaCha20Poly1305 };
constexpr size_t kAeadKeySize = 32;
constexpr size_t kAeadNonceSize = 12;
constexpr size_t kAeadTagSize = 16;

// Checks that the primitive accepts the key (an error names why not).
Status aeadCheckKey(Aead a, ByteView key);
// Ciphertext followed by the 16-byte tag.
Result<Bytes> aeadSeal(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// True with the plaintext in `plaintext`; false when the input is shorter
// than the tag or the tag does not match, and then `plaintext` is wiped and
// left empty: no plaintext of a failed tag ever leaves this function.
bool aeadOpen(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext, Bytes& plaintext);

}  // namespace wexel::crypto
