// Loading arkfs dumps (packed read-only file systems) into images that the
// mount table serves.
//
// A loaded image is one block from the caller's allocator: the image object,
// then the unpacked body whose name and data tables have been turned from
// offsets into pointers in place. Every offset of a dump is checked against
// the body, and a stored MD5 digest is checked whether the dump comes from a
// file or from memory. The image is freed by release() after it has been
// unmounted.
#pragma once

#include <osApiWrappers/kvl_arkfs.h>
#include <stdint.h>

class IMemAlloc;

class ArkfsDumpImage final : public ArkfsImage
{
public:
  int entryCount() const override { return count; }
  // Null for an entry stored without a name.
  const char *entryName(int i) const override;
  // Never null: an entry of size 0 points at the address 1.
  const void *entryData(int i) const override;
  int64_t entrySize(int i) const override;
  int64_t timeStamp() const override { return stamp; }
  bool hasPriority() const override { return priority != 0; }

  // One kind byte per entry, or null when the dump has no kind table.
  const uint8_t *kindTable() const { return hasKinds ? kinds : nullptr; }
  uint16_t extendedFlags() const { return extFlags; }
  uint32_t extendedWord() const { return extWord; }

private:
  friend struct ArkfsImageBuilder;
  ArkfsDumpImage(IMemAlloc *a) : alloc(a) {}
  ~ArkfsDumpImage() override = default;
  void destroy() override;

  const uint8_t *kinds = nullptr;
  bool hasKinds = false;
  int64_t stamp = -1;
  uint32_t extWord = 0;
  uint16_t extFlags = 0;
  uint8_t priority = 1;
  uint8_t extended = 0;
  // The body's own 8-byte name records and 16-byte data records, rewritten
  // at load time to hold a pointer (then the size) in place of the offset.
  // Tables need not be 8-aligned, so records are read with memcpy.
  const uint8_t *names = nullptr;
  const uint8_t *entries = nullptr;
  int count = 0;
  IMemAlloc *alloc;
};

// Null when the dump cannot be read, is malformed, does not fit its digest or
// memory runs out. `open_flags` are added to DF_READ.
ArkfsDumpImage *load_arkfs_dump(const char *name, IMemAlloc *allocator, int open_flags = 0);
// `time_hi` negative: no time stamp.
ArkfsDumpImage *load_arkfs_dump_from_mem(const void *dump, int size, IMemAlloc *allocator, uint32_t time_lo = 0,
  int32_t time_hi = -1);
