#include "ovd_ovpSign.h"

#include <ov_log.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string.h>

namespace
{
const char SIGN_KEY[] = "4:sign";
constexpr size_t SIGN_KEY_LEN = sizeof(SIGN_KEY) - 1;

enum class Cut
{
  Ignored,
  Taken,
  Broken,
};

// At `at` stands "4:sign": takes the string that follows as the signature
// and cuts the entry out of `data`.
Cut cut_signature(OvBytes &data, size_t at, OvBytes &signature)
{
  size_t pos = at + SIGN_KEY_LEN;
  uint64_t length = 0;
  bool digits = false, tooLong = false;
  // Every digit is read before the length is judged: digits that run to the
  // end of the data make no entry at all, however large their number.
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9')
  {
    if (!tooLong)
      length = length * 10 + uint64_t(data[pos] - '0');
    tooLong = tooLong || length > data.size();
    digits = true;
    ++pos;
  }
  if (pos >= data.size())
    return Cut::Ignored;
  if (!digits || tooLong || data[pos] != ':' || length == 0 || length > data.size() - pos - 1)
    return Cut::Broken;
  const size_t start = pos + 1;
  signature.assign(data.begin() + start, data.begin() + start + length);
  data.erase(data.begin() + at, data.begin() + start + length);
  return Cut::Taken;
}

void log_openssl_failure()
{
  const unsigned long code = ERR_get_error();
  char text[256] = "";
  ERR_error_string_n(code, text, sizeof(text));
  ov_log("Couldn't verify sign, error %lu %s", code, text);
  ERR_clear_error();
}

bool verify_sha256(const OvBytes &data, const OvBytes &signature, const std::string &pem_key)
{
  ERR_clear_error();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  const bool ok = EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_sha256(), nullptr) == 1 &&
                  ovd_verify_sha256_digest(digest, signature.data(), signature.size(), pem_key);
  if (!ok)
    log_openssl_failure();
  return ok;
}
} // namespace

bool ovd_verify_sha256_digest(const uint8_t *digest, const uint8_t *signature, size_t signature_size,
  const std::string &pem_key)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem_key.data(), int(pem_key.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
    bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
    return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_verify(ctx.get(), signature, signature_size, digest, 32) == 1;
}

bool ovd_verify_ovp_sign(const OvBytes &bytes, const std::string &pem_key)
{
  if (bytes.size() < SIGN_KEY_LEN + 1)
  {
    ov_log("No sign found in .ovp file");
    return false;
  }
  OvBytes data = bytes;
  OvBytes signature;
  // Toward the start, so the signature that counts is the first one and
  // every entry is cut from what is hashed.
  for (size_t at = data.size() - SIGN_KEY_LEN - 1; at >= 1; --at)
  {
    if (memcmp(data.data() + at, SIGN_KEY, SIGN_KEY_LEN) != 0)
      continue;
    if (cut_signature(data, at, signature) == Cut::Broken)
    {
      ov_log("Broken .ovp file, sign can't be checked");
      return false;
    }
  }
  if (signature.empty())
  {
    ov_log("No sign found in .ovp file");
    return false;
  }
  if (!verify_sha256(data, signature, pem_key))
    return false;
  ov_log("Sign match");
  return true;
}
