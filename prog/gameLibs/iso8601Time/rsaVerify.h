// RSA signatures over a SHA-256 digest, checked by OpenSSL: what the
// package descriptions, the UI and plugin archives and the update
// installer are signed with.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// RSASSA-PKCS1-v1_5 with SHA-256: true when `signature` signs the 32-byte
// SHA-256 `digest` under the PEM public key (an RSA key). On false OpenSSL's
// error queue of the calling thread holds the reason, for the caller's log
// line. Logs nothing; any thread.
bool rsa_verify_sha256_digest(const uint8_t *digest, const uint8_t *signature, size_t signature_size,
  const std::string &pem_key);
