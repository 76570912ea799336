// Keys and signatures for the tests: a fresh RSA key, its PEM public key,
// and the maker's signature entry over a description.
#pragma once

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

using TestKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline TestKey make_key() { return TestKey(EVP_RSA_gen(2048), EVP_PKEY_free); }

inline std::string public_pem(EVP_PKEY *key)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(size));
}

inline std::string sign(EVP_PKEY *key, const std::string &content)
{
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx.get(), nullptr, &size, (const uint8_t *)content.data(), content.size());
  std::string out(size, '\0');
  EVP_DigestSign(ctx.get(), (uint8_t *)out.data(), &size, (const uint8_t *)content.data(), content.size());
  return out;
}

// The description with the maker's "sign" entry before its closing 'e'.
inline std::string signed_ovp(EVP_PKEY *key, const std::string &doc)
{
  const std::string signature = sign(key, doc);
  std::string out = doc.substr(0, doc.size() - 1);
  out.append("4:sign").append(std::to_string(signature.size())).append(":").append(signature).append("e");
  return out;
}
