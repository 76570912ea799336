// The maker's signature of the launcher's update installer, which the
// launcher starts only when it verifies: the program's bytes are followed by
// one line "\nexesign:" and the standard Base64 of an RSASSA-PKCS1-v1_5
// signature over the SHA-256 of every byte before that line, ended by "\n".
// A program ignores what follows its own end, so the signed file runs as it
// came. The key is the one the archives are verified with.
//
// No state; one log line on every failure; any thread.
#pragma once

#include <ov_text.h>

#include <string>

bool verify_installer_sign(const OvBytes &bytes, const std::string &pem_key);
