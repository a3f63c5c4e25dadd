// Hash, Mac, Kdf, Hex, Base64 and SecureRandom (class-only), Key and Cipher.
// Every member but the class properties that name algorithms carries the
// Crypto restriction bit. Members pop and check everything before they push
// their one result, so a failed call leaves no partial result behind. Key
// material never reaches an error text.
#include "internal/core/lib/io/crypto_types.h"

#include <climits>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/list.h"
#include "internal/core/engine/task.h"
#include "internal/core/io/crypto/keys.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

using crypto::Bytes;
using crypto::ByteView;
using crypto::SecretBytes;

namespace {

// Script-facing layer over the crypto primitives. A class or instance member takes its arguments
// off the run frame's data stack, last one first, turns them into byte views or Key references,
// calls a primitive and pushes the outcome; a failing Result or Status becomes a raised error that
// starts with the member's name. Byte arguments go through ByteArg and options through the
// cryptoDO helpers near the end. A Key couples an algorithm name, its material and a private flag,
// and the members test these before they use the material. A Cipher is built from such a Key and
// keeps its own copy of the bytes. The register functions tie the member tables to the types.
constexpr char kMd5[] = "md5";
constexpr char kSha256[] = "sha256";
constexpr char kHmacSha256[] = "hmacSha256";
constexpr char kHkdfSha256[] = "hkdfSha256";
constexpr char kArgon2id[] = "argon2id";
constexpr char kAes256Gcm[] = "aes256gcm";
constexpr char kChaCha20Poly1305[] = "chacha20poly1305";
constexpr char kEd25519[] = "ed25519";
constexpr char kX25519[] = "x25519";

// The getter of a class property that names an algorithm.
template <const char* kName>
Value algorithmName(const Value&) {
  // The getter ignores the value it is asked on, since the answer is fixed by the template
  // argument. The names have to be constant arrays with static storage to serve as such arguments.
  return Value::string(kName);
}

// Property name and property value are the same text, so Hash.sha256 reads as "sha256", exactly
// the string hashDigest compares with. A new algorithm needs both a name registered here and a
// branch in the member that takes it.
template <const char* kName>
void registerAlgorithmName(Type* t) {
  t->registerClassProperty(kName, "String", algorithmName<kName>);
}

void pushBytes(RunFrame* f, Bytes&& b) { f->ds().Push(Value::object(NewByteListFromBytes(std::move(b)))); }

// Pops an options record: a DynamicObject, null refused.
Ref<DynamicObject> popOptions(RunFrame* f) { return popObject<DynamicObject>(f->ds()); }

// Pops a byte argument.
ByteArg popBytes(RunFrame* f) {
  // The type check runs while the cell is still on the stack. The ByteArg holds the value, so its
  // bytes outlive the Drop that follows.
  ByteArg a = cryptoBytesFromStackCell(f->ds().Peek());
  f->ds().Drop();
  return a;
}

Ref<Key> popKey(RunFrame* f) { return popObject<Key>(f->ds()); }

[[noreturn]] void raiseWrapped(const Error& e, std::string_view prefix) {
  // The prefix becomes part of the format string, so it must hold no percent sign of its own. With
  // "Hash.hash" the format is "Hash.hash: %w", and the cause stays wrapped in the new error.
  raise(wrapErrorf(e, std::string(prefix) + ": %w", e));
}

// Unwraps a primitive's result: a failure is raised under the member's name and does not come back
// to the caller, so the code after a call can use the value without another test.
template <class T>
T orRaise(Result<T>&& r, std::string_view prefix) {
  if (!r) raiseWrapped(r.error(), prefix);
  return std::move(r).value();
}

// Marked noreturn so that the refusal functions below, which must have a Value return type to fit
// the registrar's callback signature, need no return statement.
[[noreturn]] void refuseClassOnly(std::string_view name, const Value& v) {
  raiseClassOnlyRefusal(name, v);
}
Value hashRefusal(const Value& v) { refuseClassOnly("Hash", v); }
Value macRefusal(const Value& v) { refuseClassOnly("Mac", v); }
Value kdfRefusal(const Value& v) { refuseClassOnly("Kdf", v); }
Value hexRefusal(const Value& v) { refuseClassOnly("Hex", v); }
Value base64Refusal(const Value& v) { refuseClassOnly("Base64", v); }
Value secureRandomRefusal(const Value& v) { refuseClassOnly("SecureRandom", v); }

// For types that have class members but no instances: in place of a coercion they get a refusal
// callback that raises on whatever value it is given.
Type* registerClassOnly(const char* name, Value (*refusal)(const Value&)) {
  return NewRegisteringType(name, nullZero, refusal);
}

// The register functions add properties and methods to the type first and call this after them.
void registered(Type* t) { GetTypeRegistrar()->RegisterCurrentType(t); }

// ---------------------------------------------------------------- Hash

void hashDigest(RunFrame* f, const TypeObjPair&) {  // ( data algo -- digest )
  Value name = popString(f->ds());
  ByteArg data = popBytes(f);
  // A view into name, which therefore has to stay in scope until the last use of algo.
  std::string_view algo = name.asString();
  crypto::Digest d;
  if (algo == kMd5) d = crypto::Digest::Md5;
  else if (algo == kSha256) d = crypto::Digest::Sha256;
  else raisef("Hash.hash: unknown algorithm %q", algo);
  pushBytes(f, orRaise(crypto::digest(d, data.view()), "Hash.hash"));
}

// ---------------------------------------------------------------- Mac

// A Key gives its material whatever its kind; anything else is a byte
// argument. The copy is wiped when the call ends.
SecretBytes popMacKey(RunFrame* f) {
  const Value& v = f->ds().Peek();
  SecretBytes key;
  // v refers to the stack cell itself, so the material is copied out before the Drop below. In the
  // other branch the temporary ByteArg lives to the end of the statement, long enough for its view
  // to be copied.
  if (Key* k = v.objectAs<Key>()) key = SecretBytes(k->material.view());
  else key = SecretBytes(cryptoBytesFromStackCell(v).view());
  f->ds().Drop();
  return key;
}

// Shared by macHash and macVerify, so both accept the same algorithms and report failures under
// the name "Mac.hash".
Bytes macOf(std::string_view algo, ByteView key, ByteView data) {
  if (algo != kHmacSha256) raisef("Mac.hash: unknown algorithm %q", algo);
  return orRaise(crypto::hmacSha256(key, data), "Mac.hash");
}

void macHash(RunFrame* f, const TypeObjPair&) {  // ( algo key data -- mac )
  ByteArg data = popBytes(f);
  SecretBytes key = popMacKey(f);
  Value name = popString(f->ds());
  pushBytes(f, macOf(name.asString(), key.view(), data.view()));
}

void macVerify(RunFrame* f, const TypeObjPair&) {  // ( algo key data tag -- ok )
  ByteArg tag = popBytes(f);
  ByteArg data = popBytes(f);
  SecretBytes key = popMacKey(f);
  Value name = popString(f->ds());
  // Verification computes the tag again from key and data, then compares through
  // constantTimeEqual: an ordinary comparison stops at the first differing byte, and its running
  // time would tell how much of a guessed tag was right. A wrong tag pushes false, while an
  // unknown algorithm raises.
  Bytes mac = macOf(name.asString(), key.view(), data.view());
  f->ds().Push(Value::boolean(crypto::constantTimeEqual(mac, tag.view())));
}

// ---------------------------------------------------------------- Kdf

Bytes kdfHKDFSHA256(const DynamicObject* o) {
  ByteArg ikm = cryptoDORequiredBytes(o, "ikm");
  int64_t length = cryptoDORequiredInt(o, "length");
  if (length < 0) raisef("Kdf.hkdfSha256: length must be >= 0, got %d", length);
  std::optional<ByteArg> info = cryptoDOOptionalBytes(o, "info");
  std::optional<ByteArg> salt = cryptoDOOptionalBytes(o, "salt");
  // saltView is a named local because the primitive takes the salt by pointer. A missing salt is
  // passed as nullptr and an empty one as a pointer to an empty view, so the two stay distinct; a
  // missing info is simply an empty view.
  ByteView saltView = salt ? salt->view() : ByteView{};
  return orRaise(crypto::hkdfSha256(ikm.view(), salt ? &saltView : nullptr, info ? info->view() : ByteView{}, length),
                 "Kdf.hkdfSha256");
}

Bytes kdfArgon2id(const DynamicObject* o) {
  ByteArg password = cryptoDORequiredBytes(o, "password");
  ByteArg salt = cryptoDORequiredBytes(o, "salt");
  int64_t length = cryptoDORequiredInt(o, "length");
  if (length < 1) raisef("Kdf.argon2id: length must be >= 1, got %d", length);
  // The primitive counts output bytes in 32 bits: a longer request is
  // refused rather than cut to its low bits.
  if (length > int64_t(UINT32_MAX)) raisef("Kdf.argon2id: length must be <= %d, got %d", int64_t(UINT32_MAX), length);
  if (salt.view().size() < 8) raisef("Kdf.argon2id: salt must be at least 8 bytes, got %d", int64_t(salt.view().size()));
  // The defaults are 3 passes, 65536 KiB (64 MiB) of memory and 4 lanes. They are read at full
  // 64-bit width so that the test below still sees the sign before anything is narrowed.
  int64_t time = cryptoDOOptionalInt(o, "time", 3);
  int64_t memoryKiB = cryptoDOOptionalInt(o, "memoryKiB", 65536);
  int64_t parallelism = cryptoDOOptionalInt(o, "parallelism", 4);
  // The primitive's widths: 32 bits for the passes and the memory, 8 for the
  // lanes; a value whose kept bits are all zero is refused like 0.
  uint32_t t = uint32_t(time), m = uint32_t(memoryKiB), p = uint8_t(parallelism);
  // Both halves of the test are needed. A time of -1 narrows to 4294967295, which is not zero, so
  // only the full value shows it is out of range; a parallelism of 256 is above 1, but its low 8
  // bits are zero, so only the narrowed value catches it.
  if (time < 1 || memoryKiB < 1 || parallelism < 1 || t == 0 || m == 0 || p == 0)
    raise("Kdf.argon2id: time/memoryKiB/parallelism must be >= 1");
  // The work memory and the key are as large as the script says: both pass
  // the check every script-sized allocation passes.
  checkAllocation("Kdf.argon2id", m, 1024, uint64_t(length));
  return orRaise(crypto::argon2id(password.view(), salt.view(), t, m, p, uint32_t(length)), "Kdf.argon2id");
}

// The params record is on top of the stack and the name below it. Its Ref keeps the record alive
// while the chosen function reads fields through the plain pointer.
void kdfDerive(RunFrame* f, const TypeObjPair&) {  // ( algo params -- key )
  Ref<DynamicObject> o = popOptions(f);
  Value name = popString(f->ds());
  std::string_view algo = name.asString();
  Bytes out;
  if (algo == kArgon2id) out = kdfArgon2id(o.get());
  else if (algo == kHkdfSha256) out = kdfHKDFSHA256(o.get());
  else raisef("Kdf.derive: unknown algorithm %q", algo);
  pushBytes(f, std::move(out));
}

// ---------------------------------------------------------------- Hex, Base64

void hexEncode(RunFrame* f, const TypeObjPair&) {  // ( data -- text )
  ByteArg data = popBytes(f);
  f->ds().Push(Value::string(crypto::hexEncode(data.view())));
}

// A String that does not decode raises with the primitive's reason; it gives no empty or partial
// byte list.
void hexDecode(RunFrame* f, const TypeObjPair&) {  // ( text -- bytes )
  Value text = popString(f->ds());
  pushBytes(f, orRaise(crypto::hexDecode(text.asString()), "Hex.decode"));
}

void base64Encode(RunFrame* f, const TypeObjPair&) {  // ( data -- text )
  ByteArg data = popBytes(f);
  f->ds().Push(Value::string(crypto::base64Encode(data.view())));
}

void base64Decode(RunFrame* f, const TypeObjPair&) {  // ( text -- bytes )
  Value text = popString(f->ds());
  pushBytes(f, orRaise(crypto::base64Decode(text.asString()), "Base64.decode"));
}

// ---------------------------------------------------------------- SecureRandom

void secureRandomBytesMember(RunFrame* f, const TypeObjPair&) {  // ( n -- bytes )
  // v refers to the stack cell and must not be used after the Drop; n is a plain copy by then.
  // Zero is accepted and gives an empty list.
  const Value& v = f->ds().Peek();
  int64_t n = checkInt(v);
  if (n < 0) raisef("SecureRandom.bytes: n must be >= 0, got %d", n);
  f->ds().Drop();
  pushBytes(f, secureRandomBytes(n));
}

// ---------------------------------------------------------------- Key

bool isSymmetric(std::string_view algo) { return algo == kAes256Gcm || algo == kChaCha20Poly1305; }

// Used for generated and for imported keys, so both meet the same length check. The error text
// gives lengths only.
Ref<Key> newSymmetricKey(std::string_view algo, ByteView bytes) {
  if (bytes.size() != crypto::kAeadKeySize)
    raisef("Key: %s key must be %d bytes, got %d", algo, int64_t(crypto::kAeadKeySize), int64_t(bytes.size()));
  // The flag is true although a symmetric key has no public half: newCipher refuses a key whose
  // flag is false.
  return makeRef<Key>(std::string(algo), SecretBytes(bytes), true);
}

// Seed followed by the public half, as a private Ed25519 key holds them.
Ref<Key> ed25519PrivateFromSeed(const SecretBytes& seed, const Bytes& pub) {
  SecretBytes material(seed.view());
  // Growing the buffer keeps the seed at the front, and the public half is then copied in behind
  // it. A 32-byte seed and a 32-byte public key make 64 bytes, the length keyFromBytes takes for a
  // private Ed25519 key.
  material.resize(seed.size() + pub.size());
  std::copy(pub.begin(), pub.end(), material.data() + seed.size());
  return makeRef<Key>(kEd25519, std::move(material), true);
}

std::pair<Ref<Key>, Ref<Key>> generateX25519KeyPair() {
  SecretBytes scalar{Bytes(crypto::kX25519Size)};
  if (Status st = crypto::secureRandom(scalar.data(), scalar.size()); !st) raiseWrapped(st.error(), "Key.generate x25519");
  // The public half has to be computed before the return statement, which moves the scalar into
  // the private key.
  Bytes pub = orRaise(crypto::x25519PublicFromPrivate(scalar.view()), "Key.generate x25519");
  return {makeRef<Key>(kX25519, std::move(scalar), true), makeRef<Key>(kX25519, SecretBytes(std::move(pub)), false)};
}

// One name gives one or two results. Symmetric algorithms push a single key; the other two push
// the private key and then the public one, which ends up on top.
void keyGenerate(RunFrame* f, const TypeObjPair&) {  // ( algo -- key ) or ( algo -- private public )
  Value name = popString(f->ds());
  std::string_view algo = name.asString();
  if (isSymmetric(algo)) {
    Bytes raw = secureRandomBytes(int64_t(crypto::kAeadKeySize));
    // The random bytes are moved into a SecretBytes at once, and newSymmetricKey then makes the
    // key's own copy from the view.
    SecretBytes wiped(std::move(raw));
    f->ds().Push(Value::object(newSymmetricKey(algo, wiped.view())));
    return;
  }
  if (algo == kEd25519) {
    SecretBytes seed{Bytes(crypto::kEd25519SeedSize)};
    if (Status st = crypto::secureRandom(seed.data(), seed.size()); !st) raiseWrapped(st.error(), "Key.generate ed25519");
    Bytes pub = orRaise(crypto::ed25519PublicFromSeed(seed.view()), "Key.generate ed25519");
    // The order matters: the private key needs the bytes of pub, and the next line moves them
    // away. Both keys exist before the first push, so a failure on the way pushes neither.
    Ref<Key> priv = ed25519PrivateFromSeed(seed, pub);
    Ref<Key> pubKey = makeRef<Key>(kEd25519, SecretBytes(std::move(pub)), false);
    f->ds().Push(Value::object(priv));
    f->ds().Push(Value::object(pubKey));
    return;
  }
  if (algo == kX25519) {
    auto [priv, pub] = generateX25519KeyPair();
    f->ds().Push(Value::object(priv));
    f->ds().Push(Value::object(pub));
    return;
  }
  raisef("Key.generate: unknown algorithm %q", algo);
}

// Key.fromBytes and Key.fromPublic both end here. For X25519 the flag decides the kind, as both
// halves are 32 bytes long; for Ed25519 the length decides, and the flag only rules out the
// private form.
Ref<Key> keyFromBytes(std::string_view algo, ByteView bytes, bool isPublic) {
  int64_t n = int64_t(bytes.size());
  if (algo == kX25519) {
    if (n != 32) raisef("Key.fromBytes x25519: want 32 bytes, got %d", n);
    if (isPublic) return makeRef<Key>(kX25519, SecretBytes(bytes), false);
    // The derived public key is thrown away. The call is made to have the primitive accept or
    // refuse the scalar now, and not at a later Key.agree.
    Result<Bytes> accepted = crypto::x25519PublicFromPrivate(bytes);
    if (!accepted) raiseWrapped(accepted.error(), "Key.fromBytes x25519 private");
    return makeRef<Key>(kX25519, SecretBytes(bytes), true);
  }
  if (algo == kEd25519) {
    // 32 bytes give a public key even through Key.fromBytes, so a bare seed does not become a
    // private key; that takes the 64-byte form of seed and public half.
    if (n == 32) return makeRef<Key>(kEd25519, SecretBytes(bytes), false);
    if (n == 64) {
      if (isPublic) raisef("Key.fromPublic: Ed25519 public key must be %d bytes", int64_t(32));
      return makeRef<Key>(kEd25519, SecretBytes(bytes), true);
    }
    raisef("Key.fromBytes ed25519: want %d (private) or %d (public) bytes, got %d", int64_t(64), int64_t(32), n);
  }
  if (isSymmetric(algo)) {
    // A symmetric key has no public form, so Key.fromPublic refuses it before its length is looked
    // at.
    if (isPublic) raisef("Key.fromPublic: not valid for symmetric algorithm %q", algo);
    return newSymmetricKey(algo, bytes);
  }
  raisef("Key.fromBytes: unknown algorithm %q", algo);
}

void keyFromBytesMember(RunFrame* f, bool isPublic) {  // ( algo bytes -- key )
  ByteArg bytes = popBytes(f);
  Value name = popString(f->ds());
  f->ds().Push(Value::object(keyFromBytes(name.asString(), bytes.view(), isPublic)));
}

void keyFromBytesPrivate(RunFrame* f, const TypeObjPair&) { keyFromBytesMember(f, false); }
void keyFromPublic(RunFrame* f, const TypeObjPair&) { keyFromBytesMember(f, true); }

// Works for either half of a pair and for symmetric keys. The bytes of an X25519 public key have
// to go back in through Key.fromPublic, because Key.fromBytes would take the same 32 bytes as a
// private scalar.
void keyToBytes(RunFrame* f, const TypeObjPair& p) {  // ( -- bytes )
  Key* k = receiverAs<Key>(p);
  ByteView m = k->material.view();
  pushBytes(f, Bytes(m.begin(), m.end()));
}

void keySign(RunFrame* f, const TypeObjPair& p) {  // ( data -- signature )
  Key* k = receiverAs<Key>(p);
  ByteArg data = popBytes(f);
  // This test also guards the cut below: the private Ed25519 keys built in this code hold 64
  // bytes, so the seed can be taken from the front.
  if (k->algo != kEd25519 || !k->isPrivate) raise("Key.sign: requires Ed25519 private key");
  // Signing uses the seed alone: a stored public half that did not belong
  // to the seed would otherwise let two signatures reveal the private key.
  ByteView seed = k->material.view().first(crypto::kEd25519SeedSize);
  pushBytes(f, orRaise(crypto::ed25519Sign(seed, data.view()), "Key.sign"));
}

void keyVerify(RunFrame* f, const TypeObjPair& p) {  // ( data signature -- ok )
  Key* k = receiverAs<Key>(p);
  ByteArg sig = popBytes(f);
  ByteArg data = popBytes(f);
  // A private key is refused because its material begins with the seed and is not a bare public
  // key. Using the wrong kind of key raises, whereas a signature that does not match is an
  // ordinary false.
  if (k->algo != kEd25519 || k->isPrivate) raise("Key.verify: requires Ed25519 public key");
  f->ds().Push(Value::boolean(crypto::ed25519Verify(k->material.view(), data.view(), sig.view())));
}

// The receiver supplies the private half and the argument the other party's public half. X25519
// gives both parties the same secret when each combines its own private key with the other's
// public key.
void keyAgree(RunFrame* f, const TypeObjPair& p) {  // ( peer -- secret )
  Key* k = receiverAs<Key>(p);
  Ref<Key> peer = popKey(f);
  if (k->algo != kX25519 || !k->isPrivate) raise("Key.agree: requires X25519 private key receiver");
  if (peer->algo != kX25519 || peer->isPrivate) raise("Key.agree: peer must be X25519 public key");
  // The secret first lands in a SecretBytes; the script receives a separate copy as a byte list.
  SecretBytes secret = orRaise(crypto::x25519SharedSecret(k->material.view(), peer->material.view()), "Key.agree");
  ByteView s = secret.view();
  pushBytes(f, Bytes(s.begin(), s.end()));
}

// ---------------------------------------------------------------- Cipher

Ref<Cipher> newCipher(std::string_view algo, const Key* key) {
  if (!key) raise("Cipher.new: nil key");
  // Both ciphers take 32-byte keys, so length alone could not tell them apart. The name recorded
  // in the key keeps an aes256gcm key from being used with chacha20poly1305.
  if (key->algo != algo) raisef("Cipher.new: key algorithm %q does not match cipher %q", key->algo, algo);
  if (!key->isPrivate) raise("Cipher.new: requires symmetric / private key material");
  if (key->material.size() != crypto::kAeadKeySize)
    raisef("Cipher.new: key must be %d bytes, got %d", int64_t(crypto::kAeadKeySize), int64_t(key->material.size()));
  crypto::Aead aead;
  // Comes after the key checks, and is still needed: with the algorithm "x25519" and an X25519
  // private key, the name matches, the flag is true and the length is 32, so this choice is what
  // refuses it.
  if (algo == kAes256Gcm) aead = crypto::Aead::Aes256Gcm;
  else if (algo == kChaCha20Poly1305) aead = crypto::Aead::ChaCha20Poly1305;
  else raisef("Cipher.new: unknown algorithm %q", algo);
  // The key is tried here so that a refusal shows up at Cipher.new and not at the first encrypt or
  // decrypt.
  if (Status st = crypto::aeadCheckKey(aead, key->material.view()); !st)
    raise(wrapErrorf(st.error(), "Cipher.new %s: %w", algo, st.error()));
  // The cipher gets its own copy of the material and does not depend on the Key object afterwards.
  return makeRef<Cipher>(std::string(algo), aead, SecretBytes(key->material.view()));
}

void cipherNew(RunFrame* f, const TypeObjPair&) {  // ( algo key -- cipher )
  Ref<Key> key = popKey(f);
  Value name = popString(f->ds());
  f->ds().Push(Value::object(newCipher(name.asString(), key.get())));
}

void cipherNonceSize(RunFrame* f, const TypeObjPair& p) {  // ( -- n )
  f->ds().Push(Value::integer(int64_t(receiverAs<Cipher>(p)->nonceSize())));
}

void cipherGenerateNonce(RunFrame* f, const TypeObjPair& p) {  // ( -- nonce )
  // The length comes from the receiver, so the result passes checkNonce for that same cipher.
  pushBytes(f, secureRandomBytes(int64_t(receiverAs<Cipher>(p)->nonceSize())));
}

// The length must match exactly; a nonce is neither padded nor cut. A mismatch raises under the
// name of the calling member, in Cipher.decrypt too, where only a failed open is reported as
// false.
void checkNonce(const Cipher* c, ByteView nonce, const char* who) {
  if (nonce.size() != c->nonceSize())
    raisef("%s: nonce must be %d bytes, got %d", who, int64_t(c->nonceSize()), int64_t(nonce.size()));
}

// The nonce is used as the caller gives it and is not part of what is pushed, so the caller has to
// keep it for decryption. Under one key each message needs a nonce of its own: with both of these
// algorithms a repeated nonce breaks secrecy and authentication.
void cipherEncrypt(RunFrame* f, const TypeObjPair& p) {  // ( params -- ciphertext )
  Ref<DynamicObject> o = popOptions(f);
  Cipher* c = receiverAs<Cipher>(p);
  ByteArg plaintext = cryptoDORequiredBytes(o.get(), "plaintext");
  ByteArg nonce = cryptoDORequiredBytes(o.get(), "nonce");
  std::optional<ByteArg> aad = cryptoDOOptionalBytes(o.get(), "aad");
  checkNonce(c, nonce.view(), "Cipher.encrypt");
  // Here a missing aad and an empty one are the same, unlike the salt of HKDF. The ByteArg locals
  // own the bytes behind the views and last until the call is over.
  pushBytes(f, orRaise(c->seal(nonce.view(), aad ? aad->view() : ByteView{}, plaintext.view()), "Cipher.encrypt"));
}

// The flag lies on top of the stack, so a script reads it before the value below. Missing fields,
// wrong field types and a wrong nonce length raise instead.
void cipherDecrypt(RunFrame* f, const TypeObjPair& p) {  // ( params -- plaintext true ) or ( params -- text false )
  Ref<DynamicObject> o = popOptions(f);
  Cipher* c = receiverAs<Cipher>(p);
  ByteArg ciphertext = cryptoDORequiredBytes(o.get(), "ciphertext");
  ByteArg nonce = cryptoDORequiredBytes(o.get(), "nonce");
  std::optional<ByteArg> aad = cryptoDOOptionalBytes(o.get(), "aad");
  checkNonce(c, nonce.view(), "Cipher.decrypt");
  Bytes plain;
  // A false result covers a changed ciphertext as well as a different key, nonce or aad from the
  // one used to encrypt. The script then gets a fixed text, and plain is not pushed.
  if (!c->open(nonce.view(), aad ? aad->view() : ByteView{}, ciphertext.view(), plain)) {
    f->ds().Push(Value::string("authentication failed"));
    f->ds().Push(Value::boolean(false));
    return;
  }
  pushBytes(f, std::move(plain));
  f->ds().Push(Value::boolean(true));
}

// ---------------------------------------------------------------- registration

constexpr NativeMember kHashClassMethods[] = {{"hash", hashDigest, SR::Crypto}};
constexpr NativeMember kMacClassMethods[] = {{"hash", macHash, SR::Crypto}, {"verify", macVerify, SR::Crypto}};
constexpr NativeMember kKdfClassMethods[] = {{"derive", kdfDerive, SR::Crypto}};
constexpr NativeMember kHexClassMethods[] = {{"encode", hexEncode, SR::Crypto}, {"decode", hexDecode, SR::Crypto}};
constexpr NativeMember kBase64ClassMethods[] = {
    {"encode", base64Encode, SR::Crypto},
    {"decode", base64Decode, SR::Crypto},
};
constexpr NativeMember kSecureRandomClassMethods[] = {{"bytes", secureRandomBytesMember, SR::Crypto}};
// Class methods take everything they need from the stack and ignore the receiver argument; the
// instance methods in the next table fetch their Key through receiverAs.
constexpr NativeMember kKeyClassMethods[] = {
    {"generate", keyGenerate, SR::Crypto},
    {"fromBytes", keyFromBytesPrivate, SR::Crypto},
    {"fromPublic", keyFromPublic, SR::Crypto},
};
constexpr NativeMember kKeyMethods[] = {
    {"toBytes", keyToBytes, SR::Crypto},
    {"sign", keySign, SR::Crypto},
    {"verify", keyVerify, SR::Crypto},
    {"agree", keyAgree, SR::Crypto},
};
constexpr NativeMember kCipherClassMethods[] = {{"new", cipherNew, SR::Crypto}};
constexpr NativeMember kCipherMethods[] = {
    {"nonceSize", cipherNonceSize, SR::Crypto},
    {"generateNonce", cipherGenerateNonce, SR::Crypto},
    {"encrypt", cipherEncrypt, SR::Crypto},
    {"decrypt", cipherDecrypt, SR::Crypto},
};

void registerCipherType() {
  // Cipher and Key have real instances, so they get a pointer check where the class-only types get
  // a refusal.
  Type* t = NewRegisteringType(Cipher::kHostName, nullZero, MakePointerTypeCheckCoerce<Cipher>(Cipher::kHostName));
  registerAlgorithmName<kAes256Gcm>(t);
  registerAlgorithmName<kChaCha20Poly1305>(t);
  t->registerNativeClassMethods(kCipherClassMethods);
  t->registerNativeMethods(kCipherMethods);
  registered(t);
  Cipher::languageType = t;
}

void registerHexType() {
  Type* t = registerClassOnly("Hex", hexRefusal);
  t->registerNativeClassMethods(kHexClassMethods);
  registered(t);
}

void registerBase64Type() {
  Type* t = registerClassOnly("Base64", base64Refusal);
  t->registerNativeClassMethods(kBase64ClassMethods);
  registered(t);
}

// The two names match the branches in hashDigest; a name registered without a branch there would
// read fine and then be refused as unknown.
void registerHashType() {
  Type* t = registerClassOnly("Hash", hashRefusal);
  registerAlgorithmName<kMd5>(t);
  registerAlgorithmName<kSha256>(t);
  t->registerNativeClassMethods(kHashClassMethods);
  registered(t);
}

void registerKdfType() {
  Type* t = registerClassOnly("Kdf", kdfRefusal);
  registerAlgorithmName<kHkdfSha256>(t);
  registerAlgorithmName<kArgon2id>(t);
  t->registerNativeClassMethods(kKdfClassMethods);
  registered(t);
}

// The four names are the ones keyGenerate and keyFromBytes accept. The first two are registered on
// Cipher as well, so either class can supply the name for Cipher.new.
void registerKeyType() {
  Type* t = NewRegisteringType(Key::kHostName, nullZero, MakePointerTypeCheckCoerce<Key>(Key::kHostName));
  registerAlgorithmName<kAes256Gcm>(t);
  registerAlgorithmName<kChaCha20Poly1305>(t);
  registerAlgorithmName<kEd25519>(t);
  registerAlgorithmName<kX25519>(t);
  t->registerNativeClassMethods(kKeyClassMethods);
  t->registerNativeMethods(kKeyMethods);
  registered(t);
  Key::languageType = t;
}

void registerMacType() {
  Type* t = registerClassOnly("Mac", macRefusal);
  registerAlgorithmName<kHmacSha256>(t);
  t->registerNativeClassMethods(kMacClassMethods);
  registered(t);
}

void registerSecureRandomType() {
  Type* t = registerClassOnly("SecureRandom", secureRandomRefusal);
  t->registerNativeClassMethods(kSecureRandomClassMethods);
  registered(t);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

ByteView ByteArg::view() const noexcept {
  // A String is viewed as its raw bytes, without any decoding. The view borrows from the held
  // value, so it must not outlive this ByteArg.
  if (owner_.isString()) {
    std::string_view s = owner_.asString();
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  if (const ByteList* l = owner_.objectAs<ByteList>()) return l->Bytes();
  // Reached when the held value is neither a String nor a ByteList. cryptoBytesFromStackCell rules
  // that out, but the public constructor accepts any value, and a noexcept function cannot raise.
  return {};
}

// Used for stack cells and for option fields alike, which is why the message names no member. An
// empty String or ByteList is accepted; length rules are left to the callers.
ByteArg cryptoBytesFromStackCell(const Value& v) {
  if (!v.isString() && !v.objectAs<ByteList>()) raiseLabelledMismatch("crypto: expected ByteList or String, got %T", v);
  return ByteArg(v);
}

namespace {
const Value& requiredField(const DynamicObject* o, std::string_view field) {
  if (!o) raise("crypto: nil params DynamicObject");
  // Tested before Get so that a missing field is reported by its name and not as a type mismatch.
  // The returned reference is used at once by the two callers: one wraps the value in a ByteArg,
  // the other reads an Int.
  if (!o->HasField(field)) raisef("crypto: params missing required field %q", field);
  return o->Get(field);
}

int64_t intField(const Value& v, std::string_view field) {
  if (!v.isInt()) raiseLabelledMismatch("crypto: params field %q must be Int, got %T", field, v);
  return v.asInt();
}
}  // namespace

ByteArg cryptoDORequiredBytes(const DynamicObject* o, std::string_view field) {
  return cryptoBytesFromStackCell(requiredField(o, field));
}

// Only an absent field, or no record at all, counts as not given. A field that is present with a
// wrong type raises just as a required one does.
std::optional<ByteArg> cryptoDOOptionalBytes(const DynamicObject* o, std::string_view field) {
  if (!o || !o->HasField(field)) return std::nullopt;
  return cryptoBytesFromStackCell(o->Get(field));
}

int64_t cryptoDORequiredInt(const DynamicObject* o, std::string_view field) {
  return intField(requiredField(o, field), field);
}

// The default stands in for an absent field only. An explicit time of 0 comes back as 0, and
// kdfArgon2id refuses it; it does not turn into 3.
int64_t cryptoDOOptionalInt(const DynamicObject* o, std::string_view field, int64_t dflt) {
  if (!o || !o->HasField(field)) return dflt;
  return intField(o->Get(field), field);
}

Bytes secureRandomBytes(int64_t n) {
  // Repeats the test of the SecureRandom.bytes member because other code calls this function
  // directly. Key and nonce generation do so too, hence their failures here also carry the
  // SecureRandom.bytes prefix.
  if (n < 0) raisef("SecureRandom.bytes: n must be >= 0, got %d", n);
  // A script-sized count: checked against the byte-list limit before any
  // allocation, and an allocation the machine refuses fails the run.
  checkListCount(n, 1, true, "SecureRandom.bytes");
  Bytes out;
  try {
    out.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    raiseListAlloc("SecureRandom.bytes", n, 1);
  }
  // The buffer is returned only after the source has filled it; a failure raises, so no caller
  // gets unfilled bytes.
  if (Status st = crypto::secureRandom(out.data(), out.size()); !st) raiseWrapped(st.error(), "SecureRandom.bytes");
  return out;
}

// The one entry point for registration, as the functions it calls are local to the unnamed
// namespace. Cipher::languageType and Key::languageType are set in the course of this call.
void registerCryptoTypes() {
  registerCipherType();
  registerHexType();
  registerBase64Type();
  registerHashType();
  registerKdfType();
  registerKeyType();
  registerMacType();
  registerSecureRandomType();
}

}  // namespace wexel
