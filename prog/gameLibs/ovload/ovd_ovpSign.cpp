#include <ovload/ovd_ovpFile.h>

#include <ov_log.h>
#include <rsaVerify.h>

#include <openssl/err.h>
#include <openssl/evp.h>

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
                  rsa_verify_sha256_digest(digest, signature.data(), signature.size(), pem_key);
  if (!ok)
    log_openssl_failure();
  return ok;
}
} // namespace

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
