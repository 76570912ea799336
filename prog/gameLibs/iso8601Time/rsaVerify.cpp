/*
 * Loads a PEM public key into OpenSSL objects that free themselves on every return path, then
 * checks the signature against a digest the caller has already computed.
 */
#include "rsaVerify.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

bool rsa_verify_sha256_digest(const uint8_t *digest, const uint8_t *signature, size_t signature_size,
  const std::string &pem_key)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem_key.data(), int(pem_key.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
    bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // PEM can hold other key types; the padding set below is for RSA.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
    return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // Padding and digest type belong to the initialised operation, so they follow verify_init.
  // Comparing with 1 matters: OpenSSL reports errors with negative values, which would count as
  // true.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_verify(ctx.get(), signature, signature_size, digest, 32) == 1;
}
