// The development key's private half (tests/data), which signs package
// descriptions and archives for the launcher as built by default.
#pragma once

#include "signed_zip.h"

#include <ovd_testSign.h>

#include <openssl/pem.h>

#include <memory>

inline TestKey dev_sign_key()
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(DEV_SIGN_KEY.c_str(), "r"), BIO_free);
  return TestKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}
