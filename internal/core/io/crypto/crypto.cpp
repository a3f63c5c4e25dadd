/*
 * Wraps OpenSSL and libargon2 behind byte-view functions for random bytes, hashing, key
 * derivation, signatures, key agreement and authenticated encryption, and adds hand-written hex
 * and base64 codecs. The OpenSSL calls share one pattern: take an algorithm handle cached for the
 * process or build a key, create a per-call context owned by a unique_ptr, feed the input, then
 * finish. Failures come back as error values whose text is drawn from the thread's OpenSSL error
 * queue, while the verify and open calls answer with a plain bool and empty that queue. Argon2 is
 * the exception in control flow, running on its own thread so that a break can abandon it.
 */
#include "internal/core/io/crypto/crypto.h"

#include <argon2.h>
#include <errno.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>

#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"

namespace wexel::crypto {

namespace {

// OpenSSL wants a non-null pointer even for zero bytes in places.
const uint8_t kNoBytes[1] = {0};
// Callers pair this pointer with the view's own size, so the placeholder byte is never counted as
// input.
const uint8_t* ptrOf(ByteView v) noexcept { return v.empty() ? kNoBytes : v.data(); }

// Zeroes secret bytes; unlike memset, the store cannot be dropped as dead.
// Needs no OpenSSL, so wiping never loads the library.
void wipeBytes(void* p, size_t n) noexcept { ::explicit_bzero(p, n); }

// The earliest queued OpenSSL reason, or `fallback`; the thread's queue is
// left empty so a later call starts clean.
Error sslError(const char* fallback) {
  unsigned long e = ERR_get_error();
  // OpenSSL has no reason text for some codes and returns null for them, so the fallback covers
  // that case as well as an empty queue.
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  std::string text = reason ? reason : fallback;
  ERR_clear_error();
  return Error(std::move(text));
}

// This deleter and the ones below tie OpenSSL objects to unique_ptr, so the many early error
// returns in this code release them without clean-up code of their own.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
};
// Freeing a cipher context also clears the key schedule OpenSSL holds in it, so the AEAD functions
// need no wipe of their own for it.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Algorithms are fetched once and kept for the life of the process: a fetch
// per call would cost a provider lookup on every hash.
const EVP_MD* fetchedMd(Digest d) {
  // Both digests are fetched on the first call, whichever one was asked for. Initialisation of a
  // function-local static is thread-safe, and a failed fetch stays null for the life of the
  // process, so callers must test the result.
  static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return d == Digest::Md5 ? md5 : sha256;
}

EVP_MAC* fetchedHmac() {
  // Shared by all callers and never freed; the state that changes lives in the EVP_MAC_CTX made
  // per call.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_KDF* fetchedHkdf() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

const EVP_CIPHER* fetchedCipher(Aead a) {
  // No nonce or tag length is configured on these, so the ciphers' defaults apply: a 12-byte nonce
  // and a 16-byte tag.
  static const EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  static const EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return a == Aead::Aes256Gcm ? gcm : chacha;
}

// EVP update calls count in int: longer inputs go in slices.
constexpr size_t kSlice = size_t(1) << 30;

}  // namespace

// ---------------------------------------------------------------- secret bytes

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  // Without this test a self-move would wipe the very bytes it is meant to keep.
  if (this != &o) {
    // The move below releases the old block without clearing it, so the secret has to be zeroed
    // first.
    wipe();
    b_ = std::move(o.b_);
  }
  return *this;
}

void SecretBytes::resize(size_t n) {
  // Shrinking leaves the tail in the allocation but outside size(), where wipe() would no longer
  // reach it. Going from 32 to 16 bytes clears bytes 16 to 31 here, which keeps the unused
  // capacity free of old secrets.
  if (n < b_.size()) wipeBytes(b_.data() + n, b_.size() - n);
  if (n > b_.capacity()) {
    // Growing moves the bytes: wipe the old block before it is released.
    Bytes bigger(n);
    std::memcpy(bigger.data(), b_.data(), b_.size());
    // Must come after the copy and before the move: earlier it would copy zeros, later the old
    // block would already be gone.
    wipe();
    b_ = std::move(bigger);
    return;
  }
  // Here the block is large enough, so nothing moves and no stale copy is left behind.
  b_.resize(n);
}

// Zeroes the contents but keeps the size, so the buffer remains usable. Only size() bytes are
// covered, which suffices because resize() clears whatever it cuts off.
void SecretBytes::wipe() noexcept {
  if (!b_.empty()) wipeBytes(b_.data(), b_.size());
}

// ---------------------------------------------------------------- random

Status secureRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked, for instance when a signal interrupts a large
    // request, so the loop continues from `got`. With flags 0 it blocks until the kernel's pool is
    // initialised.
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      // An interruption before any byte arrived is no failure; the same request is simply
      // repeated. On any other error the buffer may be partly filled and must not be used.
      if (errno == EINTR) continue;
      return Error(std::string("getrandom: ") + std::strerror(errno));
    }
    got += size_t(r);
  }
  return {};
}

// ---------------------------------------------------------------- digests, MAC, KDF

Result<Bytes> digest(Digest d, ByteView data) {
  const EVP_MD* md = fetchedMd(d);
  if (!md) return sslError(d == Digest::Md5 ? "MD5 is not available" : "SHA-256 is not available");
  Bytes out(size_t(EVP_MD_get_size(md)));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex2(ctx.get(), md, nullptr)) return sslError("digest set-up failed");
  // Empty input skips the loop, and the final step still yields the well-defined digest of the
  // empty message.
  for (size_t off = 0; off < data.size(); off += kSlice) {
    size_t n = std::min(kSlice, data.size() - off);
    if (!EVP_DigestUpdate(ctx.get(), data.data() + off, n)) return sslError("digest failed");
  }
  unsigned int len = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), out.data(), &len)) return sslError("digest failed");
  out.resize(len);
  return out;
}

Result<Bytes> hmacSha256(ByteView key, ByteView data) {
  EVP_MAC* mac = fetchedHmac();
  if (!mac) return sslError("HMAC is not available");
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return sslError("HMAC set-up failed");
  // The MAC is generic HMAC and needs its hash named. Length 0 tells OpenSSL to measure the string
  // itself.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                         OSSL_PARAM_construct_end()};
  // An empty key goes in as a non-null pointer with size 0, since a null key would mean "keep the
  // key already set" to OpenSSL.
  if (!EVP_MAC_init(ctx.get(), ptrOf(key), key.size(), params)) return sslError("HMAC key refused");
  for (size_t off = 0; off < data.size(); off += kSlice) {
    size_t n = std::min(kSlice, data.size() - off);
    if (!EVP_MAC_update(ctx.get(), data.data() + off, n)) return sslError("HMAC failed");
  }
  Bytes out(32);
  size_t len = 0;
  if (!EVP_MAC_final(ctx.get(), out.data(), &len, out.size())) return sslError("HMAC failed");
  out.resize(len);
  return out;
}

// Unequal lengths return at once, so the length is not hidden, only the contents. Use it for
// values whose length is public, such as MACs.
bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Every byte is looked at whatever the first difference: the time says
  // nothing about where the inputs differ.
  unsigned char diff = 0;
  // XOR gives zero only for equal bytes and OR never clears a bit: 0x0F against 0x0E sets bit 0 of
  // `diff`, and it stays set to the end.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Runs the provider's default mode, extract followed by expand. A null `salt` means no salt was
// given, and the length is validated before any OpenSSL call.
Result<Bytes> hkdfSha256(ByteView ikm, const ByteView* salt, ByteView info, int64_t length) {
  if (length < 0) return errorf("length must be >= 0, got %d", length);
  // The provider refuses a zero length; the answer is known anyway.
  if (length == 0) return Bytes{};
  // Checked before the output is allocated: a huge length is a clear error,
  // not an allocation.
  if (length > kHkdfSha256MaxLength)
    return errorf("output length %d exceeds the HKDF-SHA-256 limit of %d bytes", length, kHkdfSha256MaxLength);
  EVP_KDF* kdf = fetchedHkdf();
  if (!kdf) return sslError("HKDF is not available");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return sslError("HKDF set-up failed");
  // Five slots are the most that can be filled: digest, key, optional salt, optional info and the
  // end marker. Another parameter needs a larger array.
  OSSL_PARAM params[5];
  size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ptrOf(ikm)), ikm.size());
  // An empty salt and an absent one give the same key (HMAC pads a short key
  // with zeros), so only a non-empty salt is passed.
  if (salt && !salt->empty())
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt->data()),
                                                    salt->size());
  if (!info.empty())
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                                    info.size());
  params[i] = OSSL_PARAM_construct_end();
  Bytes out(static_cast<size_t>(length));
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) <= 0) {
    // A failed derivation may have written part of the key already.
    wipeBytes(out.data(), out.size());
    return sslError("HKDF derivation failed");
  }
  return out;
}

namespace {

// Argon2's work area comes straight from the kernel: a request the machine
// cannot hold fails the mmap, and the caller reports it, where a failing
// operator new under a sanitizer would end the process.
int argonAllocate(uint8_t** memory, size_t bytes) {
  // Measured once. If sysconf cannot tell, the limit becomes SIZE_MAX and only mmap decides.
  static const size_t physical = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? size_t(pages) * size_t(size) : SIZE_MAX;
  }();
  // Linux may grant an anonymous mapping larger than RAM and run short only when the pages are
  // touched, so oversized requests are refused up front.
  if (bytes == 0 || bytes > physical) return ARGON2_MEMORY_ALLOCATION_ERROR;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<uint8_t*>(p);
  return ARGON2_OK;
}

// Counterpart of argonAllocate: `bytes` must be the size that was mapped, as it serves both the
// wipe and the munmap.
void argonFree(uint8_t* memory, size_t bytes) {
  if (!memory) return;
  // The blocks are derived from the password: wipe before unmapping.
  wipeBytes(memory, bytes);
  ::munmap(memory, bytes);
}

// Does the actual hashing, synchronously. Cost, salt and output limits are not checked here;
// argon2_ctx validates them and its return code becomes the error text.
Result<Bytes> argon2idNow(const SecretBytes& pwd, Bytes& salt, uint32_t timeCost, uint32_t memoryKiB,
                          uint32_t parallelism, uint32_t length) {
  Bytes out;
  try {
    // The length comes from the caller and can reach 4 GiB, so a failed allocation is turned into
    // an error value rather than an exception.
    out.resize(length);
  } catch (const std::bad_alloc&) {
    return errorf("cannot allocate %d output bytes", int64_t(length));
  }
  // Value-initialisation leaves the optional secret and associated data null with zero lengths, so
  // neither enters the hash.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = length;
  // The library takes mutable pointers; it reads them only (no clear flags).
  ctx.pwd = pwd.size() ? const_cast<uint8_t*>(pwd.view().data()) : nullptr;
  // Neither this cast nor the one for the salt can truncate, because argon2id() has already
  // refused sizes above UINT32_MAX.
  ctx.pwdlen = uint32_t(pwd.size());
  ctx.salt = salt.data();
  ctx.saltlen = uint32_t(salt.size());
  ctx.t_cost = timeCost;
  ctx.m_cost = memoryKiB;
  // The lane count is part of the hash, so changing it changes the key. The thread count only sets
  // how many lanes are computed at once.
  ctx.lanes = parallelism;
  ctx.threads = parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = argonAllocate;
  ctx.free_cbk = argonFree;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    wipeBytes(out.data(), out.size());
    return Error(argon2_error_message(rc));
  }
  return out;
}

}  // namespace

// Blocks until the key is ready or a break arrives. There are three outcomes: an empty optional
// means the break won, otherwise the inner result holds either the library's error or the key.
Result<Bytes> argon2id(ByteView password, ByteView salt, uint32_t timeCost, uint32_t memoryKiB,
                       uint32_t parallelism, uint32_t length) {
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX) return Error("password or salt too long");
  // The library cannot be stopped, so it runs on a thread of its own with
  // copies of what it reads; a break leaves it to finish unobserved, and
  // its key is wiped when dropped.
  auto pwd = std::make_shared<SecretBytes>(password);
  auto saltCopy = std::make_shared<Bytes>(salt.begin(), salt.end());
  // The lambda captures by value, so the shared pointers keep the password and salt alive for an
  // abandoned run after this function has returned. Capturing the incoming views instead would
  // leave them dangling.
  std::optional<Result<SecretBytes>> done =
      runUnlessBroken<Result<SecretBytes>>([=]() -> Result<SecretBytes> {
        Result<Bytes> r = argon2idNow(*pwd, *saltCopy, timeCost, memoryKiB, parallelism, length);
        if (!r) return r.error();
        // Wrapped as SecretBytes so that a key nobody collects is still cleared.
        return SecretBytes(std::move(r).value());
      });
  if (!done) return Error("interrupted");
  if (!*done) return done->error();
  return done->value().release();
}

// ---------------------------------------------------------------- codecs

std::string hexEncode(ByteView data) {
  // The high nibble comes first: byte 0x3F becomes "3f". Output is lower case, though hexDecode
  // accepts both cases.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    s[2 * i] = kDigits[data[i] >> 4];
    s[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return s;
}

namespace {
int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return errorf("odd length %d", int64_t(text.size()));
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    // Offsets count characters, not bytes: in "3g" the first digit passes and the error names
    // offset 1.
    if (hi < 0) return errorf("bad digit at offset %d", int64_t(i));
    int lo = hexValue(text[i + 1]);
    if (lo < 0) return errorf("bad digit at offset %d", int64_t(i + 1));
    out[i / 2] = uint8_t(hi << 4 | lo);
  }
  return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(ByteView data) {
  std::string s;
  // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  s.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += kB64[(v >> 6) & 63];
    s += kB64[v & 63];
  }
  size_t rest = data.size() - i;
  // A lone byte fills two characters, the missing bits being zero. 0x4D gives v = 0x4D0000, hence
  // indices 19 and 16, and the output "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += kB64[(v >> 6) & 63];
    s += '=';
  }
  return s;
}

Result<Bytes> base64Decode(std::string_view text) {
  // Characters first, so a stray byte is reported where it stands; then the
  // padding: whole quanta of four, "=" only as the last one or two of them.
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // Set at the first "=" to the number of characters from there to the end, so it is never
      // zero once padding has begun. In "TQ==" it becomes 2.
      if (pad == 0) pad = text.size() - i;
      continue;
    }
    if (b64Value(c) < 0) return errorf("bad character at offset %d", int64_t(i));
    if (pad) return Error("bad padding");  // data after "="
  }
  // Rejects "TQ=" by its length and "A===" by its three pad characters. After this check "=" can
  // only stand in the last two places of the final group.
  if (text.size() % 4 != 0 || pad > 2) return Error("bad padding");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int have = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') break;
      // The first character lands in bits 23 to 18 and the fourth in bits 5 to 0. The first pass
      // has vetted the characters, so b64Value cannot return -1 here.
      v |= uint32_t(b64Value(c)) << (18 - 6 * k);
      ++have;
    }
    // At least two characters are present in a group, enough for one byte. Three give a second
    // byte and four a third, so "TQ==" yields just 0x4D.
    out.push_back(uint8_t(v >> 16));
    if (have >= 3) out.push_back(uint8_t(v >> 8));
    if (have == 4) out.push_back(uint8_t(v));
  }
  return out;
}

// ---------------------------------------------------------------- Ed25519, X25519

namespace {

// Serves both curves, as Ed25519 and X25519 public keys are 32 bytes each. `len` carries the
// buffer size in and the written size out.
Result<Bytes> rawPublic(EVP_PKEY* k) {
  Bytes pub(32);
  size_t len = pub.size();
  if (!EVP_PKEY_get_raw_public_key(k, pub.data(), &len) || len != 32) return sslError("public key not available");
  return pub;
}

}  // namespace

// OpenSSL derives the public half while building the key from the seed, so reading it back is all
// that remains.
Result<Bytes> ed25519PublicFromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) return errorf("private seed must be %d bytes, got %d", 32, int64_t(seed.size()));
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!k) return sslError("private seed refused");
  return rawPublic(k.get());
}

Result<Bytes> ed25519Sign(ByteView seed, ByteView data) {
  if (seed.size() != kEd25519SeedSize) return errorf("private seed must be %d bytes, got %d", 32, int64_t(seed.size()));
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!k) return sslError("private seed refused");
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest arguments stay null because Ed25519 does its own hashing; OpenSSL refuses a digest
  // named here.
  if (!ctx || !EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, k.get(), nullptr))
    return sslError("signing set-up failed");
  Bytes sig(kEd25519SignatureSize);
  size_t len = sig.size();
  // Ed25519 works only in one call over the whole message, so the input is not cut into slices as
  // it is for the hashes.
  if (!EVP_DigestSign(ctx.get(), sig.data(), &len, ptrOf(data), data.size()) || len != sig.size())
    return sslError("signing failed");
  return sig;
}

// Malformed lengths, an unusable key and a wrong signature all give the same false, with no reason
// reported.
bool ed25519Verify(ByteView publicKey, ByteView data, ByteView signature) {
  if (publicKey.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) return false;
  Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // Compared with 1 rather than tested for non-zero, because OpenSSL can return negative values on
  // errors. The && chain also keeps a null key or context from being used.
  bool ok = k && ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, k.get(), nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), ptrOf(data), data.size()) == 1;
  // A refused signature queues an error that is no failure of ours.
  ERR_clear_error();
  return ok;
}

Result<Bytes> x25519PublicFromPrivate(ByteView privateScalar) {
  if (privateScalar.size() != kX25519Size) return errorf("want 32 bytes, got %d", int64_t(privateScalar.size()));
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateScalar.data(), privateScalar.size()));
  if (!k) return sslError("private scalar refused");
  return rawPublic(k.get());
}

// The private key is checked before the peer's, and the message prefix tells the caller which of
// the two was at fault. The result is raw curve output, normally passed through a KDF such as
// hkdfSha256 before use as a key.
Result<SecretBytes> x25519SharedSecret(ByteView privateScalar, ByteView peerPublic) {
  if (privateScalar.size() != kX25519Size)
    return errorf("private key: want 32 bytes, got %d", int64_t(privateScalar.size()));
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateScalar.data(), privateScalar.size()));
  if (!mine) {
    Error e = sslError("refused");
    return wrapErrorf(e, "private key: %w", e);
  }
  if (peerPublic.size() != kX25519Size)
    return errorf("peer public key: want 32 bytes, got %d", int64_t(peerPublic.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!peer) {
    Error e = sslError("refused");
    return wrapErrorf(e, "peer public key: %w", e);
  }
  static const Error kLowOrder("shared secret is all zeros (low-order peer value)");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0) return sslError("key agreement set-up failed");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) {
    Error e = sslError("refused");
    return wrapErrorf(e, "peer public key: %w", e);
  }
  SecretBytes secret{Bytes(kX25519Size)};
  size_t len = secret.size();
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) <= 0) {
    // The provider refuses exactly the all-zero result.
    ERR_clear_error();
    return kLowOrder;
  }
  // Repeats the all-zero test on the result itself, so the rule does not depend on the provider
  // enforcing it. All bytes are OR-ed together without an early exit, which keeps the timing
  // independent of the secret.
  uint8_t acc = 0;
  for (uint8_t b : secret.view()) acc |= b;
  if (len != kX25519Size || acc == 0) return kLowOrder;
  return secret;
}

// ---------------------------------------------------------------- AEAD

namespace {

// Common set-up for sealing, opening and key checking. It verifies the key length but not the
// nonce length, which aeadSeal and aeadOpen must check first because OpenSSL reads a fixed number
// of bytes from the pointer.
Result<CipherCtx> keyedContext(Aead a, ByteView key, ByteView nonce, bool encrypt) {
  const EVP_CIPHER* c = fetchedCipher(a);
  if (!c) return sslError(a == Aead::Aes256Gcm ? "AES-256-GCM is not available" : "ChaCha20-Poly1305 is not available");
  if (key.size() != kAeadKeySize) return errorf("key must be %d bytes, got %d", 32, int64_t(key.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return sslError("cipher set-up failed");
  // Only aeadCheckKey passes an empty nonce. OpenSSL then loads the key and leaves the nonce
  // unset, which is enough to learn whether the key is accepted.
  const uint8_t* iv = nonce.empty() ? nullptr : nonce.data();
  int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), c, key.data(), iv, nullptr)
                   : EVP_DecryptInit_ex2(ctx.get(), c, key.data(), iv, nullptr);
  if (!ok) return sslError("key refused");
  return ctx;
}

bool aadUpdate(EVP_CIPHER_CTX* ctx, ByteView aad, bool encrypt) {
  for (size_t off = 0; off < aad.size(); off += kSlice) {
    int n = int(std::min(kSlice, aad.size() - off)), outl = 0;
    // A null output pointer marks the input as associated data: authenticated but not encrypted.
    // It must all be fed before the first byte of text.
    int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data() + off, n)
                     : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data() + off, n);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Performs the real key set-up and drops the context, so a bad key is reported with the same
// messages aeadSeal would give.
Status aeadCheckKey(Aead a, ByteView key) {
  auto ctx = keyedContext(a, key, {}, true);
  if (!ctx) return ctx.error();
  return {};
}

// Returns the ciphertext followed by the tag, the layout aeadOpen expects. The caller must never
// repeat a nonce under the same key, as that breaks both ciphers' protection.
Result<Bytes> aeadSeal(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if (nonce.size() != kAeadNonceSize) return errorf("nonce must be %d bytes, got %d", 12, int64_t(nonce.size()));
  auto r = keyedContext(a, key, nonce, true);
  if (!r) return r.error();
  EVP_CIPHER_CTX* ctx = r.value().get();
  if (!aadUpdate(ctx, aad, true)) return sslError("associated data refused");
  Bytes out(plaintext.size() + kAeadTagSize);
  size_t written = 0;
  for (size_t off = 0; off < plaintext.size(); off += kSlice) {
    int n = int(std::min(kSlice, plaintext.size() - off)), outl = 0;
    if (!EVP_EncryptUpdate(ctx, out.data() + written, &outl, plaintext.data() + off, n)) return sslError("seal failed");
    written += size_t(outl);
  }
  int outl = 0;
  // These modes add no padding, so this writes no bytes, but it completes the tag, which cannot be
  // read before it.
  if (!EVP_EncryptFinal_ex(ctx, out.data() + written, &outl)) return sslError("seal failed");
  written += size_t(outl);
  // The size check guarantees that the tag lands exactly in the bytes reserved after the
  // ciphertext.
  if (written != plaintext.size() ||
      !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kAeadTagSize), out.data() + written))
    return sslError("seal failed");
  return out;
}

bool aeadOpen(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext, Bytes& plaintext) {
  // Cleared first so that the early returns also leave it empty. Because it is overwritten here
  // and resized below, `ciphertext` must not be a view into it.
  plaintext.clear();
  if (nonce.size() != kAeadNonceSize || ciphertext.size() < kAeadTagSize) return false;
  auto r = keyedContext(a, key, nonce, false);
  if (!r) {
    ERR_clear_error();
    return false;
  }
  EVP_CIPHER_CTX* ctx = r.value().get();
  // Input of exactly the tag size is valid and leaves a body of 0 bytes: an empty message that is
  // still authenticated.
  size_t bodyLen = ciphertext.size() - kAeadTagSize;
  // Copied because the control call takes a mutable pointer, while the view is read-only.
  Bytes tag(ciphertext.begin() + ptrdiff_t(bodyLen), ciphertext.end());
  // The expected tag has to be in place before the final step, which compares it with the computed
  // one.
  bool ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kAeadTagSize), tag.data()) && aadUpdate(ctx, aad, false);
  plaintext.resize(bodyLen);
  size_t written = 0;
  for (size_t off = 0; ok && off < bodyLen; off += kSlice) {
    int n = int(std::min(kSlice, bodyLen - off)), outl = 0;
    ok = EVP_DecryptUpdate(ctx, plaintext.data() + written, &outl, ciphertext.data() + off, n);
    written += size_t(outl);
  }
  int outl = 0;
  // The tag is checked here, after every byte has been decrypted: until it
  // passes, what sits in `plaintext` is unauthenticated and must not escape.
  if (ok) ok = EVP_DecryptFinal_ex(ctx, plaintext.data() + written, &outl) > 0;
  if (!ok) {
    // Wiping precedes clear(), which only resets the size and would leave the rejected plaintext
    // in the buffer.
    if (!plaintext.empty()) wipeBytes(plaintext.data(), plaintext.size());
    plaintext.clear();
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace wexel::crypto
