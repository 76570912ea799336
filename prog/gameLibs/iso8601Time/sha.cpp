/*
 * Wraps OpenSSL digests for two context types through three shared helpers that work on the
 * context's digest pointer and byte count. The calls run init, any number of updates, then final;
 * another init is needed before the next digest.
 */
#include "sha.h"

#include <openssl/evp.h>
#include <string.h>

namespace
{
bool digest_init(EVP_MD_CTX *&md, uint64_t &count, const EVP_MD *type)
{
  count = 0;
  // Allocated once and kept for later digests; the destructor frees it.
  if (!md)
    md = EVP_MD_CTX_new();
  return md && EVP_DigestInit_ex(md, type, nullptr) == 1;
}

void digest_update(EVP_MD_CTX *md, uint64_t &count, const void *data, size_t length)
{
  // Counts only bytes OpenSSL accepted, so a failed update leaves the count unchanged.
  if (md && length && EVP_DigestUpdate(md, data, length) == 1)
    count += length;
}

void digest_final(EVP_MD_CTX *md, uint8_t *out, size_t size)
{
  unsigned n = 0;
  // The caller's buffer is zeroed on failure, so it never keeps stale bytes.
  if (!md || EVP_DigestFinal_ex(md, out, &n) != 1 || n != size)
    memset(out, 0, size);
}
} // namespace

sha1_context::~sha1_context() { EVP_MD_CTX_free(md); }
sha256_context::~sha256_context() { EVP_MD_CTX_free(md); }

bool sha1_init(sha1_context *ctx) { return digest_init(ctx->md, ctx->byteCount, EVP_sha1()); }
void sha1_update(sha1_context *ctx, const void *data, size_t length) { digest_update(ctx->md, ctx->byteCount, data, length); }
void sha1_final(sha1_context *ctx, uint8_t digest[20]) { digest_final(ctx->md, digest, 20); }

bool sha256_init(sha256_context *ctx) { return digest_init(ctx->md, ctx->byteCount, EVP_sha256()); }
void sha256_update(sha256_context *ctx, const void *data, size_t length) { digest_update(ctx->md, ctx->byteCount, data, length); }
void sha256_final(sha256_context *ctx, uint8_t digest[32]) { digest_final(ctx->md, digest, 32); }
