// The cryptographic language types as scripts use them: argument and option
// conventions, the order in which failures are found, keys and ciphers, the
// Crypto restriction bit and the class-only types.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/crypto/keys.h"

#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

// One script and the exact text it must leave. Output and error are joined with no separator, so a
// row that prints and then fails wants both run together, such as "true falseERROR: Key.sign: ..."
// in Keys.
struct Case {
  const char* text;
  const char* want;  // output, then "ERROR: <message>" when the text fails
};

// Each row runs on a fresh task, so a failure in one leaves nothing behind.
void runTable(std::initializer_list<Case> cases, uint32_t restrict = 0) {
  for (const Case& c : cases) {
    test::Script run(restrict);
    EXPECT_EQ(run(c.text), c.want) << c.text;
  }
}

// RFC 8032 section 7.1, test 1 (empty message) and test 2's public key.
#define SEED1 "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
#define PUB2 "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"
// Goes ahead of a script to define three byte constants: pub1 (32 bytes), mixed (64 bytes) and
// sig1 (64 bytes). SEED1 and PUB2 must stay macros, since only string literals can be joined to
// their neighbours this way.
constexpr const char* kDefs =
    "\"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\" Hex.decode^ const: pub1 "
    // test 1's seed followed by test 2's public key: material that does not belong together
    "\"" SEED1 PUB2 "\" Hex.decode^ const: mixed "
    "\"e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
    "24655141438e7a100b\" Hex.decode^ const: sig1 ";

// Rows pass withDefs(...).c_str(), a pointer into a temporary string. It is valid because the
// temporary lives until the whole runTable call ends; storing such a Case in a variable first
// would leave text dangling.
std::string withDefs(const char* text) { return std::string(kDefs) + text; }

// The algorithm name goes last for Hash.hash but first for the Mac calls, followed by key, data
// and, for verify, the tag. Names are case-sensitive, so "SHA256" is refused. A tag of the wrong
// length, 31 bytes here, verifies as false and raises nothing.
TEST(CryptoTypes, HashMacAndEncodings) {
  // The second row wants the MD5 of no bytes: ByteList.new^ supplies an empty list, and "abc" is
  // not what gets hashed. "Zm9v!" has five characters, yet its bad character is reported ahead of
  // the padding. A count of 1000000000000 passes the range check and then fails as an allocation
  // error.
  runTable({
      {R"("" Hash.sha256 Hash.hash^ Hex.encode^ $)", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {R"("abc" ByteList.new^ Hash.md5 Hash.hash^ Hex.encode^ $)", "d41d8cd98f00b204e9800998ecf8427e"},
      {R"("" "SHA256" Hash.hash^)", R"(ERROR: Hash.hash: unknown algorithm "SHA256")"},
      // The data is converted before the name is looked at.
      {R"(5 "nope" Hash.hash^)", "ERROR: crypto: expected ByteList or String, got Int"},
      {R"("x" 5 Hash.hash^)", "ERROR: type mismatch: expected String, got Int"},
      {R"(Mac.hmacSha256 "k" "d" Mac.hash^ const: t  Mac.hmacSha256 "k" "d" t Mac.verify^ $)", "true"},
      {R"(Mac.hmacSha256 "k" "d" Mac.hash^ const: t  Mac.hmacSha256 "k" "e" t Mac.verify^ $)", "false"},
      {R"(Mac.hmacSha256 "k" "d" 31 ByteList.newWithLen^ Mac.verify^ $)", "false"},
      {R"("hmac" "k" "d" "t" Mac.verify^)", R"(ERROR: Mac.hash: unknown algorithm "hmac")"},
      {R"(Mac.hmacSha256 null "d" Mac.hash^)", "ERROR: crypto: expected ByteList or String, got <nil>"},
      // A Key gives its material.
      {R"(Key.aes256gcm Key.generate^ const: k  Mac.hmacSha256 k "d" Mac.hash^ Hex.encode^
          Mac.hmacSha256 k.toBytes^ "d" Mac.hash^ Hex.encode^ == $)",
       "true"},
      {R"("0aFf" Hex.decode^ Hex.encode^ $ sp "0AfF" Hex.decode^ Hex.encode^ $)", "0aff 0aff"},
      {R"("abc" Hex.decode^)", "ERROR: Hex.decode: odd length 3"},
      {R"("0g" Hex.decode^)", "ERROR: Hex.decode: bad digit at offset 1"},
      {R"("ab" Hex.encode^ Hex.decode^ ByteList.new^ drop 2 ByteList.newWithLen^ Hex.decode^)",
       "ERROR: type mismatch: expected String, got *ByteList"},
      {R"("any bytes" Base64.encode^ Base64.decode^ Base64.encode^ $)", "YW55IGJ5dGVz"},
      {R"("Zm9vYg" Base64.decode^)", "ERROR: Base64.decode: bad padding"},
      {R"("Zm9v!" Base64.decode^)", "ERROR: Base64.decode: bad character at offset 4"},
      {R"(0 SecureRandom.bytes^ .len $ sp 16 SecureRandom.bytes^ .len $)", "0 16"},
      {R"(-1 SecureRandom.bytes^)", "ERROR: SecureRandom.bytes: n must be >= 0, got -1"},
      {R"(1u SecureRandom.bytes^)", "ERROR: type mismatch: expected Int, got Uint"},
      {R"(1000000000000 SecureRandom.bytes^)",
       "ERROR: SecureRandom.bytes: cannot allocate 1000000000000 bytes"},
  });
}

// Options are written value first, so { "k" "ikm" 3 "length" } sets ikm to "k" and length to 3.
// Unknown fields are ignored. The salt may be left out for HKDF, but a null one is refused, not
// taken as absent. HKDF yields at most 255 blocks of 32 bytes, so 8161 is the first length
// refused.
TEST(CryptoTypes, KeyDerivationOptions) {
  // With a 7-byte salt and length 0 together, the length message wins, so Argon2id's length is
  // checked before its salt. Each lane needs 8 KiB, so 8 KiB for 2 lanes falls short of 16. The
  // last row's size is work memory plus key: 4294967295 * 1024 + 16 = 4398046510096 bytes.
  runTable({
      {R"(Kdf.hkdfSha256 { "k" "ikm" 0 "length" } Kdf.derive^ .len $)", "0"},
      {R"(Kdf.hkdfSha256 { "k" "ikm" 3 "length" "ignored" "extra" } Kdf.derive^ .len $)", "3"},
      {R"(Kdf.hkdfSha256 { "k" "ikm" 3u "length" } Kdf.derive^)",
       R"(ERROR: crypto: params field "length" must be Int, got Uint)"},
      {R"(Kdf.hkdfSha256 { 3 "length" } Kdf.derive^)", R"(ERROR: crypto: params missing required field "ikm")"},
      {R"(Kdf.hkdfSha256 { "k" "ikm" -1 "length" } Kdf.derive^)",
       "ERROR: Kdf.hkdfSha256: length must be >= 0, got -1"},
      {R"(Kdf.hkdfSha256 { "k" "ikm" 8161 "length" } Kdf.derive^)",
       "ERROR: Kdf.hkdfSha256: output length 8161 exceeds the HKDF-SHA-256 limit of 8160 bytes"},
      {R"(Kdf.hkdfSha256 { "k" "ikm" 3 "length" null "salt" } Kdf.derive^)",
       "ERROR: crypto: expected ByteList or String, got <nil>"},
      {R"(Kdf.hkdfSha256 null Kdf.derive^)", "ERROR: type mismatch: expected *DynamicObject, got <nil>"},
      {R"("scrypt" { } Kdf.derive^)", R"(ERROR: Kdf.derive: unknown algorithm "scrypt")"},
      {R"(Kdf.argon2id { "pw" "password" "1234567" "salt" 16 "length" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: salt must be at least 8 bytes, got 7"},
      {R"(Kdf.argon2id { "pw" "password" "1234567" "salt" 0 "length" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: length must be >= 1, got 0"},
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 16 "length" -1 "time" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: time/memoryKiB/parallelism must be >= 1"},
      // 256 lanes keep no low bits.
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 16 "length" 256 "parallelism" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: time/memoryKiB/parallelism must be >= 1"},
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 16 "length" 8 "memoryKiB" 2 "parallelism" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: Memory cost is too small"},
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 4294967296 "length" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: length must be <= 4294967295, got 4294967296"},
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 16 "length" 1 "time" 64 "memoryKiB" 1 "parallelism" }
          Kdf.derive^ .len $)",
       "16"},
      // The work memory and the key pass the shared allocation check.
      {R"(Kdf.argon2id { "pw" "password" "12345678" "salt" 16 "length" 4294967295 "memoryKiB" } Kdf.derive^)",
       "ERROR: Kdf.argon2id: cannot allocate 4398046510096 bytes"},
  });
}

// Key.generate^ leaves the public key above the private one, so scripts bind or drop pub first.
// For Ed25519 the length given to Key.fromBytes^ picks the role: 32 bytes public, 64 private.
// Key.fromPublic^ runs the same size check first, so 10 bytes give the Key.fromBytes message,
// while 64 bytes pass it and are refused afterwards.
TEST(CryptoTypes, Keys) {
  // An Ed25519 signature hashes in the public key, so signing with the half stored in mixed could
  // not reproduce sig1. For agree^ the peer is pushed before the receiver, and a wrong role on
  // either side has its own message. An all-zero X25519 peer loads as a public key and is refused
  // only by agree^.
  runTable({
      {"Key.ed25519 Key.generate^ const: pub const: priv  priv.toBytes^ .len $ sp pub.toBytes^ .len $", "64 32"},
      {"Key.x25519 Key.generate^ const: apub const: apriv  Key.x25519 Key.generate^ const: bpub const: bpriv "
       "bpub apriv.agree^ Hex.encode^ apub bpriv.agree^ Hex.encode^ == $",
       "true"},
      // 32 bytes make a public key: it verifies but cannot sign.
      {withDefs("Key.ed25519 pub1 Key.fromBytes^ const: k  \"\" sig1 k.verify^ $ sp \"x\" sig1 k.verify^ $ "
                "\"\" k.sign^").c_str(),
       "true falseERROR: Key.sign: requires Ed25519 private key"},
      {withDefs("Key.ed25519 pub1 Key.fromPublic^ const: k  \"\" 63 ByteList.newWithLen^ k.verify^ $").c_str(), "false"},
      // Signing uses the seed: a stored public half that does not belong to
      // it changes nothing, and toBytes still gives the bytes given.
      {withDefs("Key.ed25519 mixed Key.fromBytes^ const: k  \"\" k.sign^ Hex.encode^ sig1 Hex.encode^ == $ sp "
                "k.toBytes^ Hex.encode^ mixed Hex.encode^ == $").c_str(),
       "true true"},
      {"Key.ed25519 Key.generate^ drop const: priv  \"d\" \"s\" priv.verify^",
       "ERROR: Key.verify: requires Ed25519 public key"},
      {"Key.ed25519 64 ByteList.newWithLen^ Key.fromPublic^",
       "ERROR: Key.fromPublic: Ed25519 public key must be 32 bytes"},
      {"Key.aes256gcm 32 ByteList.newWithLen^ Key.fromPublic^",
       R"(ERROR: Key.fromPublic: not valid for symmetric algorithm "aes256gcm")"},
      {"Key.aes256gcm 16 ByteList.newWithLen^ Key.fromBytes^", "ERROR: Key: aes256gcm key must be 32 bytes, got 16"},
      {"Key.ed25519 10 ByteList.newWithLen^ Key.fromPublic^",
       "ERROR: Key.fromBytes ed25519: want 64 (private) or 32 (public) bytes, got 10"},
      {"Key.x25519 31 ByteList.newWithLen^ Key.fromPublic^", "ERROR: Key.fromBytes x25519: want 32 bytes, got 31"},
      {R"("rsa" 32 ByteList.newWithLen^ Key.fromBytes^)", R"(ERROR: Key.fromBytes: unknown algorithm "rsa")"},
      {R"("rsa" Key.generate^)", R"(ERROR: Key.generate: unknown algorithm "rsa")"},
      {"Key.x25519 Key.generate^ const: pub const: priv  priv pub.agree^",
       "ERROR: Key.agree: requires X25519 private key receiver"},
      {"Key.x25519 Key.generate^ const: pub const: priv  priv priv.agree^",
       "ERROR: Key.agree: peer must be X25519 public key"},
      {"Key.x25519 Key.generate^ drop const: priv  null priv.agree^", "ERROR: type mismatch: expected *Key, got <nil>"},
      {"Key.x25519 Key.generate^ drop const: priv  Key.x25519 32 ByteList.newWithLen^ Key.fromPublic^ priv.agree^",
       "ERROR: Key.agree: shared secret is all zeros (low-order peer value)"},
  });
}

// Three rows use a key whose algorithm equals the cipher name, which shows the order of the later
// checks. A 32-byte Ed25519 public key fails on its role, the 64-byte private one on its size, and
// an X25519 private key, right in both, on the unknown name.
TEST(CryptoTypes, Ciphers) {
  // Encrypting an empty plaintext gives 16 bytes, the tag alone: the nonce is not in the output,
  // so the caller must keep it. decrypt^ pushes its result and then a success flag, so the first $
  // prints the flag. In the last row "ct 0 @() 1 xor 0 !()" flips the low bit of ct's first byte
  // in place, so the ct that opened before now fails.
  runTable({
      {"Key.aes256gcm Key.generate^ const: k  Cipher.chacha20poly1305 k Cipher.new^",
       R"(ERROR: Cipher.new: key algorithm "aes256gcm" does not match cipher "chacha20poly1305")"},
      {R"(Key.x25519 Key.generate^ drop const: k  "x25519" k Cipher.new^)",
       R"(ERROR: Cipher.new: unknown algorithm "x25519")"},
      {"Key.ed25519 Key.generate^ drop const: k  Key.ed25519 k Cipher.new^",
       "ERROR: Cipher.new: key must be 32 bytes, got 64"},
      {"Key.ed25519 Key.generate^ const: k drop  Key.ed25519 k Cipher.new^",
       "ERROR: Cipher.new: requires symmetric / private key material"},
      {"Cipher.aes256gcm null Cipher.new^", "ERROR: type mismatch: expected *Key, got <nil>"},
      {"Cipher.chacha20poly1305 Key.chacha20poly1305 Key.generate^ Cipher.new^ const: c "
       "c.nonceSize^ $ sp c.generateNonce^ .len $ sp { \"\" \"plaintext\" c.generateNonce^ \"nonce\" } c.encrypt^ .len $",
       "12 12 16"},
      {"Cipher.aes256gcm Key.aes256gcm Key.generate^ Cipher.new^ const: c "
       "{ \"p\" \"plaintext\" 8 ByteList.newWithLen^ \"nonce\" } c.encrypt^",
       "ERROR: Cipher.encrypt: nonce must be 12 bytes, got 8"},
      {"Cipher.aes256gcm Key.aes256gcm Key.generate^ Cipher.new^ const: c "
       "{ \"p\" \"ciphertext\" 13 ByteList.newWithLen^ \"nonce\" } c.decrypt^",
       "ERROR: Cipher.decrypt: nonce must be 12 bytes, got 13"},
      {"Cipher.aes256gcm Key.aes256gcm Key.generate^ Cipher.new^ const: c "
       "{ \"p\" \"nonce\" } c.encrypt^",
       R"(ERROR: crypto: params missing required field "plaintext")"},
      // Altered bytes, other associated data and a text shorter than the tag
      // all give the one modal failure.
      {"Cipher.chacha20poly1305 Key.chacha20poly1305 Key.generate^ Cipher.new^ const: c  c.generateNonce^ const: n "
       "{ \"secret\" \"plaintext\" n \"nonce\" \"ad\" \"aad\" } c.encrypt^ const: ct "
       "{ ct \"ciphertext\" n \"nonce\" \"ad\" \"aad\" } c.decrypt^ $ sp .asString^ $ nl "
       "ct ct 0 @() 1 xor 0 !() "
       "{ ct \"ciphertext\" n \"nonce\" \"ad\" \"aad\" } c.decrypt^ $ sp $ nl "
       "{ \"short\" \"ciphertext\" n \"nonce\" } c.decrypt^ $ sp $",
       "true secret\nfalse authentication failed\nfalse authentication failed"},
  });
}

TEST(CryptoTypes, CryptoBitRefusesEveryMemberButTheNames) {
  // The mask reaches the Script of every row, the first included, so algorithm names can still be
  // read while the bit is set.
  runTable(
      {
          {"Hash.md5 $ sp Mac.hmacSha256 $ sp Kdf.argon2id $ sp Key.x25519 $ sp Cipher.aes256gcm $",
           "md5 hmacSha256 argon2id x25519 aes256gcm"},
          {R"("a" Hash.md5 Hash.hash^)", "ERROR: operation not allowed"},
          {R"("a" Hex.encode^)", "ERROR: operation not allowed"},
          {"1 SecureRandom.bytes^", "ERROR: operation not allowed"},
          {"Key.ed25519 Key.generate^", "ERROR: operation not allowed"},
      },
      0x2000000);
}

TEST(CryptoTypes, ClassOnlyTypesRefuseEveryValue) {
  test::Script ready;  // builds the global environment, so the types exist
  for (const char* name : {"Hash", "Mac", "Kdf", "Hex", "Base64", "SecureRandom"}) {
    Type* t = GetTypeRegistrar()->Get(name);
    ASSERT_NE(t, nullptr) << name;
    std::string n(name);
    EXPECT_EQ(test::faultOf([&] { t->CheckCoerceType(Value()); }),
              n + ".checkCoerceType: " + n + " is a class-only type (got <nil>)");
    EXPECT_EQ(test::faultOf([&] { t->CheckCoerceType(Value::integer(1)); }),
              n + ".checkCoerceType: " + n + " is a class-only type (got Int)");
    // A class-only type has no instances to offer as a default, so its zero value is null even
    // though CheckCoerceType refuses null.
    EXPECT_TRUE(t->Zero().isNull());
  }
}

TEST(CryptoTypes, RegisterInTheirOrder) {
  test::Script ready;
  int64_t prev = 0;
  // This is the required registration order, and it is not alphabetical. The indices must also be
  // consecutive, so registering another type between two of these fails the test just as moving
  // one does.
  for (const char* name : {"Cipher", "Hex", "Base64", "Hash", "Kdf", "Key", "Mac", "SecureRandom"}) {
    Type* t = GetTypeRegistrar()->Get(name);
    ASSERT_NE(t, nullptr) << name;
    // Cipher has no predecessor here, so its own index goes unchecked; the others are checked
    // relative to the type before them.
    if (prev) {
      EXPECT_EQ(t->TypeIdx(), prev + 1) << name;
    }
    prev = t->TypeIdx();
  }
}

// One cipher serves several threads at once: it keeps no per-call state.
TEST(CryptoTypes, OneCipherServesManyThreads) {
  for (crypto::Aead a : {crypto::Aead::Aes256Gcm, crypto::Aead::ChaCha20Poly1305}) {
    Ref<Cipher> c = makeRef<Cipher>("shared", a, crypto::SecretBytes(crypto::Bytes(32, 5)));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Nonce and plaintext are filled with the thread number, so state leaking from one
        // thread's call into another's would break a tag or give back the wrong bytes.
        crypto::Bytes nonce(12, uint8_t(t)), plain(1000, uint8_t(t)), back;
        for (int i = 0; i < 50; ++i) {
          auto sealed = c->seal(nonce, {}, plain);
          if (sealed.ok() && c->open(nonce, {}, sealed.value(), back) && back == plain) ++good[size_t(t)];
        }
      });
    }
    // The joins must come before good is read, and before threads is destroyed, because destroying
    // a joinable std::thread terminates the program.
    for (std::thread& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 50);
  }
}

}  // namespace
}  // namespace wexel
