/*
 * Accepts an installer image only when its last line holds a Base64 signature that verifies with
 * the given key over all bytes before that line. The line is looked for from the end, its text is
 * decoded, and the SHA-256 of the preceding bytes goes to the RSA check. A missing line and a
 * failed check both return false and differ only in what is logged.
 */
#include "installer_sign.h"

#include <base64Codec.h>
#include <rsaVerify.h>
#include <sha.h>
#include <util/kvl_log.h>

#include <openssl/err.h>

#include <algorithm>
#include <string.h>

namespace
{
const char SIGN_LINE[] = "\nexesign:";
constexpr size_t SIGN_LINE_LEN = sizeof(SIGN_LINE) - 1;
// The Base64 of a 16384-bit signature with room to spare: the line is
// searched for only this far from the end.
constexpr size_t SIGN_LINE_MAX = 4096;

bool isBase64(const uint8_t *text, size_t size)
{
  return size > 0 && std::all_of(text, text + size,
                       [](uint8_t c)
                       {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/' || c == '=';
                       });
}
} // namespace

bool verify_installer_sign(const OvBytes &bytes, const std::string &pem_key)
{
  // The size test comes first because back() needs a non-empty buffer. The least that passes is 11
  // bytes: the 9 of the marker, one Base64 character and the closing newline.
  if (bytes.size() < SIGN_LINE_LEN + 2 || bytes.back() != '\n')
  {
    logdbg("The update installer carries no signature");
    return false;
  }
  // A file of 10000 bytes is searched from offset 5904, one of up to 4096 bytes from its start.
  const size_t from = bytes.size() > SIGN_LINE_MAX ? bytes.size() - SIGN_LINE_MAX : 0;
  const uint8_t *begin = bytes.data() + from, *end = bytes.data() + bytes.size() - 1;
  // The last match counts, so the same text earlier in the program's data is not taken for the
  // signature line. No match yields end, which is tested before the text is read.
  const uint8_t *line = std::find_end(begin, end, SIGN_LINE, SIGN_LINE + SIGN_LINE_LEN);
  const uint8_t *text = line + SIGN_LINE_LEN;
  if (line == end || !isBase64(text, size_t(end - text)))
  {
    logdbg("The update installer carries no signature");
    return false;
  }
  std::string signature;
  base64::decode(reinterpret_cast<const char *>(text), size_t(end - text), signature);
  uint8_t digest[32];
  sha256_context sha;
  sha256_init(&sha);
  // The hash stops before the newline that opens the marker; signer and verifier must agree on
  // this exact boundary.
  sha256_update(&sha, bytes.data(), size_t(line - bytes.data()));
  sha256_final(&sha, digest);
  // Emptied first, so that the reason logged below comes from this verification and not from an
  // older error of the thread.
  ERR_clear_error();
  if (rsa_verify_sha256_digest(digest, reinterpret_cast<const uint8_t *>(signature.data()), signature.size(), pem_key))
    return true;
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
  ERR_clear_error();
  logdbg("The update installer's signature doesn't verify: %s", reason);
  return false;
}
