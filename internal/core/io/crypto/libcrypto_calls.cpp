// OpenSSL's libcrypto functions the crypto words call, opened on the first
// of them (see shared_library.h).

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "internal/core/io/optional_libraries.h"

// Defines functions under OpenSSL's own names and with C linkage, which pass their arguments
// unchanged to the function of the same name obtained through wexel::gLibcrypto. Ordinary OpenSSL
// calls can therefore bind to these definitions. The OpenSSL headers declare the same functions,
// so a definition with a different return type does not compile. Results come back untouched, and
// callers follow OpenSSL's own rules for call order, return codes and ownership. The functions
// that free objects take a second route, which may yield no function, and then they do nothing.
#define WEXEL_LIBCRYPTO(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibcrypto, name)
// The result may be null and has to be tested before the call, whereas the result of
// WEXEL_LIBCRYPTO is called directly.
#define WEXEL_LIBCRYPTO_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibcrypto, name)

extern "C" {

void ERR_clear_error() { return WEXEL_LIBCRYPTO(ERR_clear_error)(); }
// Takes the oldest entry off the calling thread's error queue and gives 0 when the queue is empty,
// so a stale entry would be reported first unless ERR_clear_error ran before the failing call.
unsigned long ERR_get_error() { return WEXEL_LIBCRYPTO(ERR_get_error)(); }
// The result can be null for a code without a known reason, so test it before making a string of
// it.
const char* ERR_reason_error_string(unsigned long a0) { return WEXEL_LIBCRYPTO(ERR_reason_error_string)(a0); }
// For an AEAD cipher this sets the nonce length and sets or reads the tag, with the third argument
// as the length and the last as the buffer.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* a0, int a1, int a2, void* a3) {
  return WEXEL_LIBCRYPTO(EVP_CIPHER_CTX_ctrl)(a0, a1, a2, a3);
}
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_CIPHER_CTX_free)) f(a0); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return WEXEL_LIBCRYPTO(EVP_CIPHER_CTX_new)(); }
EVP_CIPHER* EVP_CIPHER_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
  return WEXEL_LIBCRYPTO(EVP_CIPHER_fetch)(a0, a1, a2);
}
// For an AEAD cipher this is where the tag is checked: output of EVP_DecryptUpdate is
// unauthenticated until this returns a positive value.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
  return WEXEL_LIBCRYPTO(EVP_DecryptFinal_ex)(a0, a1, a2);
}
int EVP_DecryptInit_ex2(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, const unsigned char* a2, const unsigned char* a3,
                        const OSSL_PARAM* a4) {
  return WEXEL_LIBCRYPTO(EVP_DecryptInit_ex2)(a0, a1, a2, a3, a4);
}
int EVP_DecryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
  return WEXEL_LIBCRYPTO(EVP_DecryptUpdate)(a0, a1, a2, a3, a4);
}
int EVP_DigestFinal_ex(EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2) {
  return WEXEL_LIBCRYPTO(EVP_DigestFinal_ex)(a0, a1, a2);
}
int EVP_DigestInit_ex2(EVP_MD_CTX* a0, const EVP_MD* a1, const OSSL_PARAM* a2) {
  return WEXEL_LIBCRYPTO(EVP_DigestInit_ex2)(a0, a1, a2);
}
// A null output buffer asks only for the signature's size. Ed25519 signs in this single call,
// since it has no update step.
int EVP_DigestSign(EVP_MD_CTX* a0, unsigned char* a1, size_t* a2, const unsigned char* a3, size_t a4) {
  return WEXEL_LIBCRYPTO(EVP_DigestSign)(a0, a1, a2, a3, a4);
}
int EVP_DigestSignInit_ex(EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const char* a2, OSSL_LIB_CTX* a3, const char* a4,
                          EVP_PKEY* a5, const OSSL_PARAM* a6) {
  return WEXEL_LIBCRYPTO(EVP_DigestSignInit_ex)(a0, a1, a2, a3, a4, a5, a6);
}
int EVP_DigestUpdate(EVP_MD_CTX* a0, const void* a1, size_t a2) {
  return WEXEL_LIBCRYPTO(EVP_DigestUpdate)(a0, a1, a2);
}
// Returns 1 only for a valid signature. Failure may be 0 or negative, so compare with 1 rather
// than testing for nonzero.
int EVP_DigestVerify(EVP_MD_CTX* a0, const unsigned char* a1, size_t a2, const unsigned char* a3, size_t a4) {
  return WEXEL_LIBCRYPTO(EVP_DigestVerify)(a0, a1, a2, a3, a4);
}
int EVP_DigestVerifyInit_ex(EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const char* a2, OSSL_LIB_CTX* a3, const char* a4,
                            EVP_PKEY* a5, const OSSL_PARAM* a6) {
  return WEXEL_LIBCRYPTO(EVP_DigestVerifyInit_ex)(a0, a1, a2, a3, a4, a5, a6);
}
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
  return WEXEL_LIBCRYPTO(EVP_EncryptFinal_ex)(a0, a1, a2);
}
int EVP_EncryptInit_ex2(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, const unsigned char* a2, const unsigned char* a3,
                        const OSSL_PARAM* a4) {
  return WEXEL_LIBCRYPTO(EVP_EncryptInit_ex2)(a0, a1, a2, a3, a4);
}
// A null output buffer feeds associated data instead of plaintext. The input length is an int, so
// data beyond 2147483647 bytes has to be passed in several calls.
int EVP_EncryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
  return WEXEL_LIBCRYPTO(EVP_EncryptUpdate)(a0, a1, a2, a3, a4);
}
void EVP_KDF_CTX_free(EVP_KDF_CTX* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_KDF_CTX_free)) f(a0); }
EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* a0) { return WEXEL_LIBCRYPTO(EVP_KDF_CTX_new)(a0); }
int EVP_KDF_derive(EVP_KDF_CTX* a0, unsigned char* a1, size_t a2, const OSSL_PARAM* a3) {
  return WEXEL_LIBCRYPTO(EVP_KDF_derive)(a0, a1, a2, a3);
}
EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
  return WEXEL_LIBCRYPTO(EVP_KDF_fetch)(a0, a1, a2);
}
void EVP_MAC_CTX_free(EVP_MAC_CTX* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_MAC_CTX_free)) f(a0); }
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* a0) { return WEXEL_LIBCRYPTO(EVP_MAC_CTX_new)(a0); }
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
  return WEXEL_LIBCRYPTO(EVP_MAC_fetch)(a0, a1, a2);
}
// The last argument is the room in the output buffer, and the third receives the number of bytes
// written.
int EVP_MAC_final(EVP_MAC_CTX* a0, unsigned char* a1, size_t* a2, size_t a3) {
  return WEXEL_LIBCRYPTO(EVP_MAC_final)(a0, a1, a2, a3);
}
int EVP_MAC_init(EVP_MAC_CTX* a0, const unsigned char* a1, size_t a2, const OSSL_PARAM* a3) {
  return WEXEL_LIBCRYPTO(EVP_MAC_init)(a0, a1, a2, a3);
}
int EVP_MAC_update(EVP_MAC_CTX* a0, const unsigned char* a1, size_t a2) {
  return WEXEL_LIBCRYPTO(EVP_MAC_update)(a0, a1, a2);
}
void EVP_MD_CTX_free(EVP_MD_CTX* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_MD_CTX_free)) f(a0); }
EVP_MD_CTX* EVP_MD_CTX_new() { return WEXEL_LIBCRYPTO(EVP_MD_CTX_new)(); }
EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
  return WEXEL_LIBCRYPTO(EVP_MD_fetch)(a0, a1, a2);
}
int EVP_MD_get_size(const EVP_MD* a0) { return WEXEL_LIBCRYPTO(EVP_MD_get_size)(a0); }
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_PKEY_CTX_free)) f(a0); }
EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_pkey(OSSL_LIB_CTX* a0, EVP_PKEY* a1, const char* a2) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_CTX_new_from_pkey)(a0, a1, a2);
}
// With a null output buffer it only reports the size needed. The context must first go through
// EVP_PKEY_derive_init and then EVP_PKEY_derive_set_peer.
int EVP_PKEY_derive(EVP_PKEY_CTX* a0, unsigned char* a1, size_t* a2) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_derive)(a0, a1, a2);
}
int EVP_PKEY_derive_init(EVP_PKEY_CTX* a0) { return WEXEL_LIBCRYPTO(EVP_PKEY_derive_init)(a0); }
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* a0, EVP_PKEY* a1) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_derive_set_peer)(a0, a1);
}
void EVP_PKEY_free(EVP_PKEY* a0) { if (auto f = WEXEL_LIBCRYPTO_RELEASE(EVP_PKEY_free)) f(a0); }
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* a0, unsigned char* a1, size_t* a2) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_get_raw_public_key)(a0, a1, a2);
}
EVP_PKEY* EVP_PKEY_new_raw_private_key(int a0, ENGINE* a1, const unsigned char* a2, size_t a3) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_new_raw_private_key)(a0, a1, a2, a3);
}
EVP_PKEY* EVP_PKEY_new_raw_public_key(int a0, ENGINE* a1, const unsigned char* a2, size_t a3) {
  return WEXEL_LIBCRYPTO(EVP_PKEY_new_raw_public_key)(a0, a1, a2, a3);
}
// Ends a parameter array: OpenSSL reads entries until this one, so leaving it out makes it run
// past the array.
OSSL_PARAM OSSL_PARAM_construct_end() { return WEXEL_LIBCRYPTO(OSSL_PARAM_construct_end)(); }
// The entry keeps the pointer and does not copy the bytes, so the buffer must outlive the call
// that reads the array.
OSSL_PARAM OSSL_PARAM_construct_octet_string(const char* a0, void* a1, size_t a2) {
  return WEXEL_LIBCRYPTO(OSSL_PARAM_construct_octet_string)(a0, a1, a2);
}
// A size of 0 means the text's length is taken up to its NUL. The text is pointed to, not copied,
// here as well.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* a0, char* a1, size_t a2) {
  return WEXEL_LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(a0, a1, a2);
}

}  // extern "C"
