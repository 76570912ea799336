// The maker's signature of a package description: the bencoded entry
// "4:sign" with a byte string of RSASSA-PKCS1-v1_5 over the SHA-256 of the
// file with every such entry cut out. A description names programs to
// install and processes to close, so the engine uses none it cannot verify.
#pragma once

#include <ov_text.h>

#include <string>

// True when the description carries a signature that verifies with the PEM
// public key. One log line on every failure; any thread.
bool ovd_verify_ovp_sign(const OvBytes &bytes, const std::string &pem_key);
