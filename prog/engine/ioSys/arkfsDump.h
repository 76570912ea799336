// The arkfs dump format shared by the file and memory loaders.
//
// Header (16 bytes): magic "AKFs" or "AKFx", a target code, the unpacked body
// size `fullSz` and the packed size (bits 0-29, 0: stored unpacked) with bit
// 30 choosing zstd over zlib. "AKFx" adds an extended header: 16-bit size E
// (counting its own first 8 bytes), 16-bit flags, a 32-bit word, E - 8 more
// bytes; flags bit 1 puts the kind table's body offset at its offset 8.
// Then the body as stored, the MD5 of the unpacked body and an optional
// signature of up to 1024 bytes.
#pragma once

#include <ioSys/kvl_arkfsLoad.h>
#include <md5.h>
#include <stddef.h>
#include <stdint.h>

constexpr int ARKFS_HEADER_SIZE = 16;
constexpr int ARKFS_EXT_HEADER_MIN = 8;
constexpr int ARKFS_DIGEST_SIZE = 16;
constexpr int ARKFS_MAX_SIGNATURE = 1024;

struct ArkfsDumpHeader
{
  bool extendedMagic = false;
  uint32_t fullSz = 0;
  uint32_t packedSz = 0;
  bool zstd = false;
  uint16_t extSize = 0;
  uint16_t extFlags = 0;
  uint32_t extWord = 0;
  int64_t kindOfs = 0;  // 0: no kind table

  uint32_t storedSize() const { return packedSz ? packedSz : fullSz; }
  int bodyStart() const { return ARKFS_HEADER_SIZE + extSize; }
};

// False for a bad magic or target code.
bool arkfs_parse_header(const uint8_t hdr[ARKFS_HEADER_SIZE], ArkfsDumpHeader &out);
// Reads the extended header (`size` bytes available); false when malformed.
bool arkfs_parse_ext_header(const uint8_t *ext, int64_t size, ArkfsDumpHeader &out);
// False when the packed body cannot plausibly unpack to `fullSz` bytes, so a
// hostile header cannot make the loader allocate without bound.
bool arkfs_body_size_plausible(const ArkfsDumpHeader &h);
// XORs the ends of a zstd body with the fixed masks; its own inverse.
void arkfs_scramble(uint8_t *body, uint32_t size);
// Readies a packed body (packedSz bytes) for arkfs_unpack_body before the
// image is allocated: a zstd body is unscrambled in place and the size its
// frame records must be fullSz. False, logged, when it cannot unpack to it.
bool arkfs_prepare_packed(const ArkfsDumpHeader &h, uint8_t *packed);
// Unpacks `stored` (storedSize() bytes, prepared when packed) into exactly
// fullSz bytes at dst.
bool arkfs_unpack_body(uint8_t *dst, const ArkfsDumpHeader &h, const uint8_t *stored);
void arkfs_log_loaded(const char *name, const uint8_t md5[16]);
// md5_append for sizes beyond an int.
void arkfs_md5_append(md5_state_t *st, const void *data, size_t size);
void arkfs_md5(const void *data, size_t size, uint8_t out[16]);

// A packed body's temporary copy from the default allocator; `bytes` is null
// when memory runs out.
struct ArkfsPackedBuffer
{
  uint8_t *bytes;
  explicit ArkfsPackedBuffer(uint32_t size);
  ~ArkfsPackedBuffer();
  ArkfsPackedBuffer(const ArkfsPackedBuffer &) = delete;
  ArkfsPackedBuffer &operator=(const ArkfsPackedBuffer &) = delete;
};

// Makes the image block and finishes it once its body is filled.
struct ArkfsImageBuilder
{
  // The image with room for the body (returned through `body`); null when
  // the allocation fails.
  static ArkfsDumpImage *create(IMemAlloc *a, const ArkfsDumpHeader &h, int64_t stamp, uint8_t *&body);
  // Checks the body's tables and turns their offsets into pointers; false
  // when any offset or size lies outside the body.
  static bool finish(ArkfsDumpImage *img, const ArkfsDumpHeader &h);
  static void discard(ArkfsDumpImage *img) { img->destroy(); }
};
