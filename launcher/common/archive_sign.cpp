/*
 * Checks the signature a zip archive carries in its comment, for a file or for a buffer. Both
 * entry points locate the end record, let parseComment turn the bytes after it into a raw
 * signature, hash the archive up to the record's comment length field and hand digest, signature
 * and PEM key to verifyDigest. The comment is parsed before hashing, so an archive without a
 * well-formed signature is refused before the hash pass. The file variant reads the tail first and
 * then rewinds to hash from the first byte.
 */
#include "archive_sign.h"

#include <rsaVerify.h>
#include <sha.h>
#include <util/kvl_log.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

namespace
{
constexpr size_t EOCD_SIZE = 22;
// The comment length field's place in the record: the signed bytes end there.
constexpr size_t EOCD_COMMENT_LENGTH_AT = 20;
// The longest comment, the record and one byte more.
constexpr size_t TAIL_MAX = 65535 + EOCD_SIZE + 1;
constexpr size_t HASH_PIECE = 65536;
const char SIGN_PREFIX[] = "zipsign:";
// The array's size counts the terminating zero, which the comment does not hold; without the
// subtraction the memcmp would demand it.
constexpr size_t SIGN_PREFIX_LEN = sizeof(SIGN_PREFIX) - 1;

using File = std::unique_ptr<FILE, decltype(&fclose)>;

// The record's position in `tail`, searched from 22 bytes before its end
// toward (not including) its first byte; -1 when there is none.
long findRecord(const uint8_t *tail, size_t size)
{
  // Keeps size - EOCD_SIZE below from wrapping and leaves room for a start position of at least 1.
  if (size <= EOCD_SIZE)
    return -1;
  // Running backward, the match nearest the end wins. A full 65558-byte tail whose comment has
  // 65535 bytes puts the record at 65558 - 65535 - 22 = 1, the last position tried; that is what
  // the extra byte in TAIL_MAX is for.
  for (size_t at = size - EOCD_SIZE; at >= 1; at--)
    if (tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == 5 && tail[at + 3] == 6)
      return long(at);
  return -1;
}

bool isBase64Char(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 with '=' only as the last one or two characters.
bool isStrictBase64(const char *text, size_t size)
{
  // A multiple of four that is not zero means at least four characters, so size - 2 and size - 1
  // below cannot wrap.
  if (size == 0 || size % 4 != 0)
    return false;
  for (size_t i = 0; i < size; i++)
  {
    const bool padding = text[i] == '=';
    // "QQ==" passes; "QQ=A" fails at index 2, because a '=' in the last place but one needs
    // another after it.
    if (padding ? i < size - 2 || (i == size - 2 && text[size - 1] != '=') : !isBase64Char(text[i]))
      return false;
  }
  return true;
}

// The raw signature of the comment after the record at `record`; false
// (logged) when the comment is no signature.
bool parseComment(const uint8_t *tail, size_t size, size_t record, const char *name, std::string &signature)
{
  const char *comment = reinterpret_cast<const char *>(tail + record + EOCD_SIZE);
  // Cannot wrap: findRecord returns at most size - 22.
  const size_t length = size - record - EOCD_SIZE;
  if (length <= SIGN_PREFIX_LEN)
  {
    logdbg("Couldn't verify %s: sign too short", name);
    return false;
  }
  if (memcmp(comment, SIGN_PREFIX, SIGN_PREFIX_LEN) != 0)
  {
    logdbg("Couldn't verify %s: unexpected sign form", name);
    return false;
  }
  if (!isStrictBase64(comment + SIGN_PREFIX_LEN, length - SIGN_PREFIX_LEN))
  {
    logdbg("Couldn't verify %s: invalid sign", name);
    return false;
  }
  // Checked above to be whole groups, so the decoder's output is exact but
  // for the bytes that stand for the padding.
  const char *text = comment + SIGN_PREFIX_LEN;
  const size_t text_length = length - SIGN_PREFIX_LEN;
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes.
  // A 256-byte signature is 344 characters ending in "==": 258 bytes come out and the two padding
  // bytes are cut off again.
  signature.resize(text_length / 4 * 3);
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(signature.data()),
    reinterpret_cast<const unsigned char *>(text), int(text_length));
  const size_t padding = size_t(text[text_length - 1] == '=') + size_t(text[text_length - 2] == '=');
  signature.resize(decoded < 0 ? 0 : size_t(decoded) - padding);
  return true;
}

bool verifyDigest(const uint8_t digest[32], const std::string &signature, const std::string &pem_key, const char *name)
{
  // OpenSSL's error queue belongs to the thread, so an older error left in it would otherwise be
  // logged as the reason for this failure.
  ERR_clear_error();
  if (rsa_verify_sha256_digest(digest, reinterpret_cast<const uint8_t *>(signature.data()), signature.size(), pem_key))
  {
    logdbg("%s sign match", name);
    return true;
  }
  const unsigned long code = ERR_get_error();
  char text[256] = "";
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  logdbg("Couldn't verify %s, OpenSSL error %u %s", name, unsigned(code), text);
  return false;
}

bool seek(FILE *f, long offset, int whence, const char *path)
{
  if (fseek(f, offset, whence) == 0)
    return true;
  logdbg("Couldn't set file pos in %s, error %d", path, errno);
  return false;
}
} // namespace

bool verify_zip_file_sign(const char *path, const std::string &pem_key)
{
  File f(fopen(path, "rb"), fclose);
  if (!f)
  {
    logdbg("Couldn't open file %s, error %d", path, errno);
    return false;
  }
  if (!seek(f.get(), 0, SEEK_END, path))
    return false;
  const long size = ftell(f.get());
  if (size < 0)
  {
    logdbg("Couldn't get file %s size, error %d", path, errno);
    return false;
  }
  if (size_t(size) <= EOCD_SIZE)
  {
    logdbg("File %s size too small", path);
    return false;
  }
  // A 100000-byte file gives a tail of 65558 bytes starting at offset 34442; a shorter file than
  // TAIL_MAX is read whole.
  const size_t tail_size = size_t(size) < TAIL_MAX ? size_t(size) : TAIL_MAX;
  const size_t tail_at = size_t(size) - tail_size;
  std::vector<uint8_t> tail(tail_size);
  if (!seek(f.get(), long(tail_at), SEEK_SET, path))
    return false;
  if (fread(tail.data(), 1, tail_size, f.get()) != tail_size)
  {
    logdbg("Couldn't read file %s, error %d", path, errno);
    return false;
  }
  const long record = findRecord(tail.data(), tail_size);
  if (record < 0)
  {
    logdbg("Couldn't find comment position in .zip");
    logdbg(".zip file %s seems invalid", path);
    return false;
  }
  std::string signature;
  if (!parseComment(tail.data(), tail_size, size_t(record), path, signature))
    return false;

  // Reading the tail left the position at its end, while the digest starts at the archive's first
  // byte.
  if (!seek(f.get(), 0, SEEK_SET, path))
    return false;
  sha256_context sha;
  sha256_init(&sha);
  std::vector<uint8_t> piece(HASH_PIECE);
  // tail_at turns the record's index in the tail into a file offset. With tail_at 34442 and the
  // record at 65000, 99462 bytes are hashed, in pieces of 65536 and 33926.
  for (size_t left = tail_at + size_t(record) + EOCD_COMMENT_LENGTH_AT; left > 0;)
  {
    const size_t want = left < HASH_PIECE ? left : HASH_PIECE;
    // A short read ends the check, since a digest over fewer bytes would not be that of the signed
    // range.
    if (fread(piece.data(), 1, want, f.get()) != want)
    {
      logdbg("Couldn't read file %s, error %d", path, errno);
      return false;
    }
    sha256_update(&sha, piece.data(), want);
    left -= want;
  }
  uint8_t digest[32];
  sha256_final(&sha, digest);
  return verifyDigest(digest, signature, pem_key, path);
}

bool verify_zip_buffer_sign(const void *data, size_t size, const std::string &pem_key)
{
  const char *name = ".zip";
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  if (!bytes || size <= EOCD_SIZE)
    return false;
  const long record = findRecord(bytes, size);
  if (record < 0)
  {
    logdbg("Couldn't find comment position in .zip");
    logdbg(".zip file %s seems invalid", name);
    return false;
  }
  std::string signature;
  if (!parseComment(bytes, size, size_t(record), name, signature))
    return false;
  sha256_context sha;
  sha256_init(&sha);
  // The search ran over the whole buffer, so the record's index is already its archive offset and
  // no tail offset is added.
  sha256_update(&sha, bytes, size_t(record) + EOCD_COMMENT_LENGTH_AT);
  uint8_t digest[32];
  sha256_final(&sha, digest);
  return verifyDigest(digest, signature, pem_key, name);
}
