// The maker's signature of a package description: the bencoded entry
// "4:sign" with a byte string of RSASSA-PKCS1-v1_5 over the SHA-256 of the
// file with every such entry cut out. A description names programs to
// install and processes to close, so the engine uses none it cannot verify.
#pragma once

#include <ov_text.h>

#include <stddef.h>
#include <stdint.h>
#include <string>

// RSASSA-PKCS1-v1_5 with SHA-256: true when `signature` signs the 32-byte
// SHA-256 `digest` under the PEM public key (an RSA key). On false OpenSSL's
// error queue of the calling thread holds the reason, for the caller's log
// line. Logs nothing; any thread.
bool ovd_verify_sha256_digest(const uint8_t *digest, const uint8_t *signature, size_t signature_size,
  const std::string &pem_key);

// True when the description carries a signature that verifies with the PEM
// public key. One log line on every failure; any thread.
bool ovd_verify_ovp_sign(const OvBytes &bytes, const std::string &pem_key);
