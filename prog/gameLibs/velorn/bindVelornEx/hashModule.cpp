/*
 * Registers the script module "hash": digests of strings and files as lower-case hex, CRC-32 as
 * text or number, and new GUIDs. Each algorithm is wrapped in a function from Bytes to an output
 * buffer, which the templates string_digest and file_digest take as a parameter. Strings are
 * hashed where they lie and files through a read-only mapping, so neither is copied first.
 */
#include "hashModule.h"
#include "korvelModuleArgs.h"

#include <crc32.h>
#include <md5.h>
#include <sha.h>
#include <sha3.h>
#include <uuid.h>

#include <osApiWrappers/kvl_files.h>
#include <sqstdaux.h>
#include <startup/kvl_mapFile.h>

#include <algorithm>
#include <stdio.h>

namespace bindvelorn
{
namespace
{
SQInteger push_hex(HSQUIRRELVM v, const uint8_t *digest, size_t size)
{
  static const char digits[] = "0123456789abcdef";
  // Two characters per byte, so digests of up to 64 bytes fit.
  char text[128];
  for (size_t i = 0; i < size; i++)
  {
    // High half first: the byte 0xa3 becomes "a3".
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  sq_pushstring(v, text, SQInteger(2 * size));
  return 1;
}

// A view that does not own its memory; the script string or file mapping behind it must stay alive
// until the digest is done.
struct Bytes
{
  const void *data;
  size_t size;
};

Bytes string_arg(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  // The length comes from the VM, so zero bytes inside the string are hashed too.
  sq_getstringandsize(v, 2, &s, &len);
  return {s, size_t(len)};
}

void md5_of(Bytes b, uint8_t *out)
{
  md5_state_t st;
  md5_init(&st);
  // md5_append takes an int length: feed large inputs in pieces.
  for (size_t done = 0; done < b.size;)
  {
    // 1 << 30 fits in an int, so an input of 3 GiB goes in as three pieces. Empty input skips the
    // loop and md5_finish alone gives its digest.
    size_t piece = std::min<size_t>(b.size - done, 1 << 30);
    md5_append(&st, static_cast<const uint8_t *>(b.data) + done, int(piece));
    done += piece;
  }
  md5_finish(&st, out);
}

void sha1_of(Bytes b, uint8_t *out)
{
  sha1_context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, b.data, b.size);
  sha1_final(&ctx, out);
}

void sha256_of(Bytes b, uint8_t *out)
{
  sha256_context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, b.data, b.size);
  sha256_final(&ctx, out);
}

void sha3_256_of(Bytes b, uint8_t *out) { sha3_256_hash(b.data, b.size, out); }

template <void (*Digest)(Bytes, uint8_t *), size_t Size>
SQInteger string_digest(HSQUIRRELVM v)
{
  // `Size` must be the exact output length of `Digest`, which writes here without knowing the
  // buffer's size.
  uint8_t digest[Size];
  Digest(string_arg(v), digest);
  return push_hex(v, digest, Size);
}

// An empty file cannot be mapped; its digest is that of empty input.
template <void (*Digest)(Bytes, uint8_t *)>
SQInteger file_digest(HSQUIRRELVM v)
{
  const char *name = nullptr;
  sq_getstring(v, 2, &name);
  df_handle h = df_open(name, DF_READ);
  if (!h)
    return sqstd_throwerrorf(v, "Failed to open file '%s'", name);
  // Fixed at 32 bytes, so this template suits 256-bit digests only.
  uint8_t digest[32];
  int64_t size = 0;
  const void *view = df_length(h) == 0 ? nullptr : map_file_readonly(h, size);
  if (df_length(h) != 0 && !view)
  {
    df_close(h);
    return sqstd_throwerrorf(v, "Failed to read file '%s'", name);
  }
  // Without a mapping the pointer is "" with size 0, so the digest function still gets a valid
  // address. The view must stay mapped until this call returns.
  Digest({view ? view : "", view ? size_t(size) : 0}, digest);
  if (view)
    unmap_file(view);
  df_close(h);
  return push_hex(v, digest, 32);
}

uint32_t crc_of_args(HSQUIRRELVM v)
{
  Bytes b = string_arg(v);
  // The start value when the script gives none; a given one is cut to its low 32 bits below.
  SQInteger start = 0xFFFFFFFF;
  if (sq_gettop(v) > 2)
    sq_getinteger(v, 3, &start);
  return crc32_update(b.data, b.size, uint32_t(start));
}

SQInteger hash_crc32(HSQUIRRELVM v)
{
  char text[16];
  // The padding to eight digits keeps leading zeros, so the text has a fixed length.
  snprintf(text, sizeof(text), "%08x", crc_of_args(v));
  sq_pushstring(v, text, -1);
  return 1;
}

SQInteger hash_crc32_int(HSQUIRRELVM v)
{
  sq_pushinteger(v, SQInteger(crc_of_args(v)));
  return 1;
}

SQInteger hash_create_guid(HSQUIRRELVM v)
{
  uint8_t uuid[16];
  uuid_v7_generate(uuid);
  // The usual text form of a UUID takes 36 characters and the closing zero.
  char text[40];
  uuid_to_string(uuid, text, sizeof(text));
  sq_pushstring(v, text, -1);
  return 1;
}

// The template sizes are the digest lengths in bytes: 16 for MD5, 20 for SHA-1 and 32 for both
// 256-bit hashes.
const SQStdNativeDecl HASH_FUNCTIONS[] = {
  {string_digest<md5_of, 16>, "md5(data: string): string"},
  {string_digest<sha1_of, 20>, "sha1(data: string): string"},
  {string_digest<sha256_of, 32>, "sha256(data: string): string"},
  {string_digest<sha3_256_of, 32>, "sha3_256(data: string): string"},
  {file_digest<sha256_of>, "file_sha256(fileName: string): string"},
  {file_digest<sha3_256_of>, "file_sha3_256(fileName: string): string"},
  {hash_crc32, "crc32(data: string, [initSum: int]): string"},
  {hash_crc32_int, "crc32_int(data: string, [initSum: int]): int"},
  {hash_create_guid, "create_guid(): string"},
};
} // namespace

void bind_hash(SqModules *module_mgr)
{
  register_module(module_mgr, "hash", HASH_FUNCTIONS, int(std::size(HASH_FUNCTIONS)), nullptr, 0);
}
} // namespace bindvelorn
