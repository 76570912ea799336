// Signs a zip archive as the maker does, with the openssl program: the
// signature covers the archive up to the comment length field of its
// end-of-central-directory record, and the comment becomes "zipsign:" and
// the Base64 of the signature. The development key's private half
// (tests/data) signs for the programs as built by default.
#pragma once

#include <fstream>
#include <sstream>
#include <stdint.h>
#include <stdlib.h>
#include <string>

inline const std::string DEV_SIGN_KEY = KV_ARCHIVE_SIGN_DEV_KEY;

inline std::string read_bytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool write_bytes(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

// Replaces the archive's comment (none as libzip writes it) by its
// signature under `private_key`; false when openssl failed or the archive
// ends otherwise.
inline bool sign_zip(const std::string &path, const std::string &private_key = DEV_SIGN_KEY)
{
  std::string bytes = read_bytes(path);
  if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\5\6") != 0)
    return false;
  const std::string content = bytes.substr(0, bytes.size() - 2);
  const std::string signed_part = path + ".signed-part", encoded = path + ".sig";
  if (!write_bytes(signed_part, content))
    return false;
  const std::string command = "openssl dgst -sha256 -sign '" + private_key + "' '" + signed_part +
                              "' | openssl base64 -A > '" + encoded + "'";
  const bool ok = system(command.c_str()) == 0;
  const std::string comment = "zipsign:" + read_bytes(encoded);
  remove(signed_part.c_str());
  remove(encoded.c_str());
  if (!ok || comment.size() <= 8)
    return false;
  std::string out = content;
  out += char(comment.size() & 0xFF);
  out += char(comment.size() >> 8);
  out += comment;
  return write_bytes(path, out);
}
