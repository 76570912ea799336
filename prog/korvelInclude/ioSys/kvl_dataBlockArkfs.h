// Resources that binary DataBlock dumps inside one arkfs image share: the
// image's name map (entry "\xFF?nm": a 64-bit table id, the 32-byte digest
// naming the image's zstd dictionary, then a zstd frame of the name-map form)
// and that dictionary (entry "<64 hex digits>.dict"). One loaded copy of each
// lives per process in registries guarded by one lock; any thread may call.
#pragma once

#include <stdint.h>

class ArkfsImage;
struct SharedHashNameMap;
typedef struct ZSTD_DDict_s ZSTD_DDict;

namespace dblk
{
struct ArkfsEntryData
{
  const void *data = nullptr;
  int64_t size = 0;
};

// The image's last entry when it is the shared name map entry.
ArkfsEntryData find_arkfs_namemap_entry(ArkfsImage *image);
// Whether the image can serve binary forms with a shared name map; `message`
// (may be null) tells why not.
bool arkfs_namemap_available(ArkfsImage *image, const char **message);

// The image's shared name map with one more reference, or null. Give it back
// with release_shared_namemap, which returns the users left (-1 for null).
SharedHashNameMap *get_arkfs_shared_namemap(ArkfsImage *image);
int release_shared_namemap(SharedHashNameMap *map);

// The image's zstd dictionary with one more reference, or null. Give it back
// with release_arkfs_blk_ddict, which returns the references left (-1 when
// unknown or null). The dictionary keeps the image holding its bytes alive.
ZSTD_DDict *get_arkfs_blk_ddict(ArkfsImage *image);
int release_arkfs_blk_ddict(ZSTD_DDict *dict);
// The mount table's unmount hook: drops the image's dictionary record. A
// dictionary still in use is kept (with its image) until its last release.
void discard_non_intrusive_arkfs_blk_ddict(ArkfsImage *image);

// At exit: free every unused dictionary and name map; the entries left.
int release_arkfs_blk_ddicts();
int release_arkfs_blk_namemaps();
} // namespace dblk
