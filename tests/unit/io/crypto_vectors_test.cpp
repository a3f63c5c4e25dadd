// Known-answer vectors from the published standards, run against the
// primitives the language types call: MD5 (RFC 1321), SHA-256 (FIPS 180-4),
// HMAC-SHA-256 (RFC 4231), HKDF-SHA-256 (RFC 5869), Argon2id (the reference
// implementation's tests), Base16/Base64 (RFC 4648 section 10), AES-256-GCM
// (test cases 13 to 16 of the GCM paper), ChaCha20-Poly1305 (RFC 8439
// section 2.8.2), Ed25519 (RFC 8032 section 7.1), X25519 (RFC 7748 section
// 6.1).
#include <gtest/gtest.h>

#include <string>

#include "internal/core/io/crypto/crypto.h"

namespace wexel::crypto {
namespace {

// Decodes a hex literal of a vector. ASSERT macros need a void function, so a mistyped literal is
// recorded as a failure with its text and the test goes on with empty bytes.
Bytes unhex(std::string_view h) {
  auto r = hexDecode(h);
  EXPECT_TRUE(r.ok()) << h;
  return r ? r.value() : Bytes{};
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The parentheses matter: Bytes{n, b} would be read as a list of two elements, not as n copies of
// b.
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Gives n consecutive byte values, wrapping after 0xff. counting(0xb0, 80) runs from 0xb0 to
// exactly 0xff, since 176 + 80 = 256.
Bytes counting(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}
template <class T>
std::string hexOf(const Result<T>& r) {
  // Folding the error into the string lets one EXPECT_EQ cover success and failure. The prefix
  // contains letters that are not hex digits, so an error can't pass for a digest.
  if (!r) return "error: " + r.error().message();
  return hexEncode(r.value());
}

TEST(CryptoVectors, Digests) {
  struct Case {
    Digest d;
    std::string in;
    const char* want;
  };
  // The lengths exercise padding around the 64-byte block. The 56-byte SHA-256 message needs a
  // second block, because 56 bytes, the 0x80 marker and the 8-byte length make 65. The
  // million-byte one fills exactly 15625 blocks, so its padding takes a block of its own.
  const Case cases[] = {
      {Digest::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Digest::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {Digest::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Digest::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Digest::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {Digest::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Digest::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Digest::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Digest::Sha256, std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The label is cut to 20 characters so that a failure on the million-byte input stays readable.
  for (const Case& c : cases) EXPECT_EQ(hexOf(digest(c.d, text(c.in))), c.want) << c.in.substr(0, 20);
}

TEST(CryptoVectors, HmacSha256Rfc4231) {
  struct Case {
    Bytes key, data;
    const char* want;
  };
  // HMAC-SHA-256 works on a 64-byte block: shorter keys are filled up with zeros, while the
  // 131-byte keys in the last two rows are first hashed down to 32 bytes. The rows cover both
  // paths, and the last one also has data longer than a block.
  const Case cases[] = {
      {repeat(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting(1, 25), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(hexOf(hmacSha256(c.key, c.data)), c.want);
}

TEST(CryptoVectors, HkdfSha256Rfc5869) {
  struct Case {
    Bytes ikm;
    // Optional, so that a row can tell an absent salt from a zero-length one; the two take
    // different routes into hkdfSha256.
    std::optional<Bytes> salt;
    Bytes info;
    int64_t length;
    const char* want;
  };
  // Output comes in 32-byte blocks, so 42 bytes take two and 82 take three, with the last one cut
  // short. An absent salt stands for 32 zero bytes, and HMAC fills an empty key with zeros as
  // well, which is why both spellings give one key. Length 0 succeeds with no bytes.
  const Case cases[] = {
      {repeat(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // A.3 has a zero-length salt; an absent one must give the same key.
      {repeat(0x0b, 22), Bytes{}, Bytes{}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {repeat(0x0b, 22), std::nullopt, Bytes{}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {repeat(0x0b, 22), std::nullopt, Bytes{}, 0, ""},
  };
  for (const Case& c : cases) {
    // hkdfSha256 takes the salt by pointer, with null meaning absent, so the view needs a named
    // variable that outlives the call. It refers to the bytes in c.salt and copies nothing.
    ByteView salt = c.salt ? ByteView(*c.salt) : ByteView{};
    EXPECT_EQ(hexOf(hkdfSha256(c.ikm, c.salt ? &salt : nullptr, c.info, c.length)), c.want);
  }
  // The longest output is 255 blocks of 32 bytes, 8160 in all. The length must be accepted at the
  // limit and refused one byte above it.
  EXPECT_EQ(hkdfSha256(repeat(1, 4), nullptr, {}, kHkdfSha256MaxLength).value().size(), size_t(8160));
  EXPECT_FALSE(hkdfSha256(repeat(1, 4), nullptr, {}, kHkdfSha256MaxLength + 1).ok());
}

TEST(CryptoVectors, Argon2idReference) {
  struct Case {
    const char* password;
    const char* salt;
    uint32_t t, mKiB, p;
    const char* want;
  };
  // Memory is in KiB, so 1 << 16 is 64 MiB and 1 << 8 is 256 KiB. The rows differ from one another
  // in memory, lanes, passes or password, so a parameter that was dropped or swapped on its way to
  // the algorithm would show up as a wrong key.
  const Case cases[] = {
      {"password", "somesalt", 2, 1 << 16, 1, "093a517b09e7ff154925f8ea3645fdfbe942c8f3ed907bdfc041cb6e4fda7f72"},
      {"password", "somesalt", 2, 1 << 8, 1, "9df9e31b1f804a4bd52962bf2012318671234e654f516c614978564a3079865c"},
      {"password", "somesalt", 2, 1 << 8, 2, "6d0037e0a588dfe0c03f59ea5f1d3af8bda6384b126b27c37b6f3aabda35baad"},
      {"password", "somesalt", 1, 1 << 16, 1, "f6a8406857c092d236e8cedb15d681a50a804be07c4538a28c64388e6cf989b0"},
      {"differentpassword", "somesalt", 2, 1 << 16, 1,
       "0b84d652cf6b0c4beaef0dfe278ba6a80df6696281d7e0d2891b817d8c458fde"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hexOf(argon2id(text(c.password), text(c.salt), c.t, c.mKiB, c.p, 32)), c.want) << c.t << " " << c.mKiB;
  // Too little memory for the lanes, and a cost beyond the machine: errors.
  EXPECT_EQ(hexOf(argon2id(text("pw"), text("somesalt"), 1, 8, 2, 32)), "error: Memory cost is too small");
  // UINT32_MAX KiB is about 4 TiB. The primitive reports this itself, in different words from the
  // "cannot allocate ... bytes" message that a script gets from Kdf.derive for the same cost.
  EXPECT_EQ(hexOf(argon2id(text("pw"), text("somesalt"), 1, UINT32_MAX, 1, 32)), "error: Memory allocation error");
}

TEST(CryptoVectors, Rfc4648Encodings) {
  // Lengths 0 to 6 meet each remainder modulo 3: one byte left over gives "==", two give "=", none
  // gives no padding. Each pair is checked in both directions.
  const std::pair<const char*, const char*> b64[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
  for (auto [in, want] : b64) {
    EXPECT_EQ(base64Encode(text(in)), want);
    EXPECT_EQ(base64Decode(want).value(), text(in)) << want;
  }
  const std::pair<const char*, const char*> b16[] = {{"", ""},         {"f", "66"},         {"fo", "666F"},
                                                     {"foo", "666F6F"}, {"foob", "666F6F62"}, {"fooba", "666F6F6261"},
                                                     {"foobar", "666F6F626172"}};
  // The table is in upper case, which hexDecode accepts, but hexEncode writes lower case. The
  // expected text is therefore lowered before the comparison; digits pass through std::tolower
  // unchanged.
  for (auto [in, want] : b16) {
    EXPECT_EQ(hexDecode(want).value(), text(in)) << want;
    std::string lower(want);
    for (char& ch : lower) ch = char(std::tolower(ch));
    EXPECT_EQ(hexEncode(text(in)), lower);
  }
}

TEST(CryptoVectors, CodecRefusals) {
  // The offset is that of the first bad digit. Blanks are not skipped: "00 1" has an even length,
  // so it gets past the length check and fails at offset 2.
  const std::pair<const char*, const char*> hex[] = {
      {"abc", "odd length 3"}, {"0g", "bad digit at offset 1"}, {"zz00", "bad digit at offset 0"}, {"00 1", "bad digit at offset 2"}};
  for (auto [in, want] : hex) EXPECT_EQ(hexOf(hexDecode(in)), std::string("error: ") + want) << in;
  // A character outside the alphabet is reported ahead of wrong padding: "Zg==!" has both faults
  // and wants offset 4. Newlines are not skipped, and the URL-safe "-" is refused. Padding is
  // required and must end the text, so "Zg" fails, and so does "Zg==Zg==", although each half is
  // valid by itself.
  const std::pair<const char*, const char*> b64[] = {
      {"Zm9", "bad padding"},           {"Zg", "bad padding"},         {"Z===", "bad padding"},
      {"Zg=a", "bad padding"},          {"Zg==Zg==", "bad padding"},   {"Zm9v\n", "bad character at offset 4"},
      {"Zm-v", "bad character at offset 2"}, {"Zg==!", "bad character at offset 4"}, {"Zm9vYg=", "bad padding"},
  };
  for (auto [in, want] : b64) EXPECT_EQ(hexOf(base64Decode(in)), std::string("error: ") + want) << in;
}

TEST(CryptoVectors, Aes256GcmSpecCases13To16) {
  const Bytes k15 = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes p15 = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b391aafd255");
  const Bytes c15 = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
      "0abcc9f662898015ad");
  struct Case {
    Bytes key, iv, aad, plain;
    std::string want;  // ciphertext then tag
  };
  // With no plaintext the output is just the 16-byte tag. The last row drops 4 bytes of p15,
  // leaving 60, which is three 16-byte blocks and a partial one of 12. GCM encrypts with a key
  // stream, so under the same key and IV the ciphertext is the first 60 bytes of c15; only the tag
  // changes, as it also covers the associated data and the lengths.
  const Case cases[] = {
      {repeat(0, 32), repeat(0, 12), {}, {}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {repeat(0, 32), repeat(0, 12), {}, repeat(0, 16), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {k15, unhex("cafebabefacedbaddecaf888"), {}, p15, hexEncode(c15) + "b094dac5d93471bdec1a502270e3cc6c"},
      {k15, unhex("cafebabefacedbaddecaf888"), unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), Bytes(p15.begin(), p15.end() - 4),
       hexEncode(ByteView(c15).first(60)) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexOf(aeadSeal(Aead::Aes256Gcm, c.key, c.iv, c.aad, c.plain)), c.want);
    Bytes back;
    // Opening starts from the published bytes, not from the output of aeadSeal, so an error shared
    // by both directions can't cancel itself out.
    ASSERT_TRUE(aeadOpen(Aead::Aes256Gcm, c.key, c.iv, c.aad, unhex(c.want), back));
    EXPECT_EQ(back, c.plain);
  }
}

TEST(CryptoVectors, ChaCha20Poly1305Rfc8439) {
  Bytes key = counting(0x80, 32);
  Bytes nonce = unhex("070000004041424344454647");
  Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
  Bytes plain = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.");
  // The last literal is the 16-byte tag; the ones before it are the ciphertext, as long as the
  // plaintext.
  std::string want =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec6"
      "4b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  EXPECT_EQ(hexOf(aeadSeal(Aead::ChaCha20Poly1305, key, nonce, aad, plain)), want);
  Bytes back;
  ASSERT_TRUE(aeadOpen(Aead::ChaCha20Poly1305, key, nonce, aad, unhex(want), back));
  EXPECT_EQ(back, plain);
}

TEST(CryptoVectors, AeadOpenNeverReturnsPlaintextOfAFailedTag) {
  for (Aead a : {Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
    Bytes key = repeat(7, 32), nonce = repeat(9, 12);
    Bytes sealed = aeadSeal(a, key, nonce, text("ad"), text("attack at dawn")).value();
    Bytes out;
    // The untouched message has to open first. Otherwise the refusals below could come from a
    // broken setup and not from the one thing each row changes.
    ASSERT_TRUE(aeadOpen(a, key, nonce, text("ad"), sealed, out));
    struct Tamper {
      Bytes key, nonce, aad, sealed;
    };
    Bytes flipped = sealed;
    flipped[0] ^= 1;
    Bytes badTag = sealed;
    badTag.back() ^= 0x80;
    // Each row changes one input: key, nonce, associated data, a ciphertext bit, a tag bit or the
    // length. The sealed text has 14 + 16 = 30 bytes, so the 15 kept in the last row are fewer
    // than a tag.
    const Tamper cases[] = {
        {repeat(8, 32), nonce, text("ad"), sealed}, {key, repeat(1, 12), text("ad"), sealed},
        {key, nonce, text("AD"), sealed},           {key, nonce, text("ad"), flipped},
        {key, nonce, text("ad"), badTag},           {key, nonce, text("ad"), Bytes(sealed.begin(), sealed.begin() + 15)},
    };
    for (const Tamper& t : cases) {
      // out is filled again before each attempt, so finding it empty shows that aeadOpen cleared
      // it, and not merely that it wrote nothing.
      out = text("left over");
      EXPECT_FALSE(aeadOpen(a, t.key, t.nonce, t.aad, t.sealed, out));
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(CryptoVectors, Ed25519Rfc8032) {
  struct Case {
    const char *secret, *pub, *msg, *sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
       "5141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexOf(ed25519PublicFromSeed(unhex(c.secret))), c.pub);
    // Signing takes only the 32-byte seed. Ed25519 signatures are deterministic, with no random
    // input, so they can be compared byte for byte.
    EXPECT_EQ(hexOf(ed25519Sign(unhex(c.secret), unhex(c.msg))), c.sig);
    EXPECT_TRUE(ed25519Verify(unhex(c.pub), unhex(c.msg), unhex(c.sig)));
    Bytes bad = unhex(c.sig);
    // Byte 10 lies in the first 32 bytes of the signature, the encoded point; the second half is
    // the scalar. One flipped bit must be enough for a refusal.
    bad[10] ^= 4;
    EXPECT_FALSE(ed25519Verify(unhex(c.pub), unhex(c.msg), bad));
    // A signature one byte short gives false, not an error. The view refers to a temporary, which
    // lives until this full expression ends.
    EXPECT_FALSE(ed25519Verify(unhex(c.pub), unhex(c.msg), ByteView(unhex(c.sig)).first(63)));
  }
}

TEST(CryptoVectors, X25519Rfc7748) {
  Bytes alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const char* alicePub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  const char* bobPub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hexOf(x25519PublicFromPrivate(alice)), alicePub);
  EXPECT_EQ(hexOf(x25519PublicFromPrivate(bob)), bobPub);
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  auto ab = x25519SharedSecret(alice, unhex(bobPub));
  auto ba = x25519SharedSecret(bob, unhex(alicePub));
  // This must be an ASSERT, since value() is read from both results below.
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(hexEncode(ab.value().view()), shared);
  EXPECT_EQ(hexEncode(ba.value().view()), shared);
  // A low-order peer value (here zero) gives the all-zero secret: refused.
  EXPECT_FALSE(x25519SharedSecret(alice, repeat(0, 32)).ok());
}

}  // namespace
}  // namespace wexel::crypto
