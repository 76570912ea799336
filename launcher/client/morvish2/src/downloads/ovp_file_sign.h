// The maker's signature of an installed package description, checked with a
// public key the caller names. One log line on every failure; any thread.
#pragma once

#include <string>

bool verify_ovp_file_sign(const std::string &path, const std::string &pem_key);
