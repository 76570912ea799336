// SHA-1 and SHA-256, computed by OpenSSL (EVP interface).
//
// A context owns its OpenSSL digest context and frees it on destruction;
// init may be called again to start a new digest with the same context.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct evp_md_ctx_st EVP_MD_CTX;

struct sha1_context
{
  EVP_MD_CTX *md = nullptr;
  uint64_t byteCount = 0; // bytes passed to update since init
  sha1_context() = default;
  sha1_context(const sha1_context &) = delete;
  sha1_context &operator=(const sha1_context &) = delete;
  ~sha1_context();
};

struct sha256_context
{
  EVP_MD_CTX *md = nullptr;
  uint64_t byteCount = 0;
  sha256_context() = default;
  sha256_context(const sha256_context &) = delete;
  sha256_context &operator=(const sha256_context &) = delete;
  ~sha256_context();
};

// init returns false only when OpenSSL cannot set up the digest; update and
// final on a context whose init failed do nothing (final writes zeros).
bool sha1_init(sha1_context *ctx);
void sha1_update(sha1_context *ctx, const void *data, size_t length);
void sha1_final(sha1_context *ctx, uint8_t digest[20]);

bool sha256_init(sha256_context *ctx);
void sha256_update(sha256_context *ctx, const void *data, size_t length);
void sha256_final(sha256_context *ctx, uint8_t digest[32]);
