// Registries of the name maps and zstd dictionaries shared by the binary
// dumps of arkfs images.
//
// A registered name map holds one reference of the registry, so the trees'
// releases never free it while it is registered; release_arkfs_blk_namemaps
// frees the maps only the registry still holds. A dictionary record holds a
// reference on the image whose bytes the dictionary points into. When that
// image is unmounted while the dictionary is in use, the record is only
// unlisted; the dictionary and the image reference go with the last release.
// Images are looked up outside the registry lock: the unmount hook runs under
// the mount table's write lock and takes the registry lock.
#include <ioSys/kvl_dataBlockArkfs.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_zstdIo.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_critSec.h>
#include <util/kvl_log.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
constexpr char NAMEMAP_ENTRY[] = "\xFF?nm";
constexpr int64_t NAMEMAP_HEADER = 40;  // table id, dictionary digest

struct NameMapEntry
{
  SharedHashNameMap *map;
  uint64_t id;
};

struct DictRecord
{
  ZSTD_DDict *dict;
  uint8_t digest[32];
  ArkfsImage *image;
  int rc;
  bool listed;  // false once its image was unmounted
};

KvlCritSec &registry_lock()
{
  static KvlCritSec cs("arkfs blk registry");
  return cs;
}
std::vector<NameMapEntry> &name_maps()
{
  static std::vector<NameMapEntry> v;
  return v;
}
std::vector<DictRecord> &dicts()
{
  static std::vector<DictRecord> v;
  return v;
}

void free_record(DictRecord &r)
{
  zstd_destroy_ddict(r.dict);
  r.image->release();
}
} // namespace

namespace dblk
{
ArkfsEntryData find_arkfs_namemap_entry(ArkfsImage *image)
{
  if (!image || arkfs_is_extended(image) || image->entryCount() <= 0)
    return {};
  const int last = image->entryCount() - 1;
  const char *name = image->entryName(last);
  if (!name || strcmp(name, NAMEMAP_ENTRY) != 0)
    return {};
  return {image->entryData(last), image->entrySize(last)};
}

bool arkfs_namemap_available(ArkfsImage *image, const char **message)
{
  const char *why = nullptr;
  if (!image)
    why = "binary format with shared namemap (\\3, \\4, \\5) may be read from arkfs only";
  else if (arkfs_is_extended(image))
    why = "binary format with shared namemap (\\3, \\4, \\5) may not be read from a arkfs pack";
  else if (find_arkfs_namemap_entry(image).size < NAMEMAP_HEADER)
    why = "missing shared namemap for binary format (\\3, \\4, \\5)";
  if (message)
    *message = why;
  return !why;
}

SharedHashNameMap *get_arkfs_shared_namemap(ArkfsImage *image)
{
  ArkfsEntryData e = find_arkfs_namemap_entry(image);
  if (e.size < NAMEMAP_HEADER)
    return nullptr;
  uint64_t id;
  memcpy(&id, e.data, sizeof(id));
  ScopedCritSec lock(registry_lock());
  for (NameMapEntry &n : name_maps())
    if (n.id == id)
    {
      n.map->addRef();
      return n.map;
    }
  SharedHashNameMap *map = create_shared_name_map();
  ZstdLoadFromMemCB crd(static_cast<const char *>(e.data) + NAMEMAP_HEADER, size_t(e.size - NAMEMAP_HEADER));
  if (!read_names_base(crd, map->map))
  {
    delete map;
    return nullptr;
  }
  map->addRef();  // the registry's
  map->addRef();  // the caller's
  name_maps().push_back({map, id});
  return map;
}

int release_shared_namemap(SharedHashNameMap *map)
{
  if (!map)
    return -1;
  ScopedCritSec lock(registry_lock());
  bool registered = false;
  for (const NameMapEntry &n : name_maps())
    registered = registered || n.map == map;
  int left = map->refCount.load() - 1 - (registered ? 1 : 0);
  SharedHashNameMap::release(map);
  return left;
}

ZSTD_DDict *get_arkfs_blk_ddict(ArkfsImage *image)
{
  ArkfsEntryData e = find_arkfs_namemap_entry(image);
  if (e.size < NAMEMAP_HEADER)
    return nullptr;
  uint8_t digest[32];
  memcpy(digest, static_cast<const char *>(e.data) + 8, sizeof(digest));
  {
    ScopedCritSec lock(registry_lock());
    for (DictRecord &r : dicts())
      if (r.listed && memcmp(r.digest, digest, sizeof(digest)) == 0)
      {
        r.rc++;
        return r.dict;
      }
  }

  char name[64 + sizeof(".dict")];
  for (int i = 0; i < 32; i++)
    snprintf(name + i * 2, 3, "%02x", digest[i]);
  strcpy(name + 64, ".dict");
  ArkfsImage *holder = nullptr;
  const void *bytes = nullptr;
  int64_t size = 0;
  for (int i = 0; i < image->entryCount(); i++)
    if (image->entryName(i) && strcmp(image->entryName(i), name) == 0)
    {
      holder = image;
      bytes = image->entryData(i);
      size = image->entrySize(i);
    }
  if (!holder)
  {
    ArkfsReadLockGuard g = arkfs_get_file_data(name, &holder);
    bytes = g.data;
    size = g.size;
    if (holder)
      holder->addRef();  // taken under the read hold: the image cannot go meanwhile
  }
  else
    holder->addRef();
  if (!holder)
    return nullptr;
  ZSTD_DDict *dict = arkfs_is_extended(holder) ? nullptr : zstd_create_ddict(bytes, size_t(size), true);
  if (!dict)
  {
    holder->release();
    return nullptr;
  }
  static bool hookInstalled = false;
  ScopedCritSec lock(registry_lock());
  if (!hookInstalled)
  {
    arkfs_unmount_callback = discard_non_intrusive_arkfs_blk_ddict;
    hookInstalled = true;
  }
  dicts().push_back({dict, {}, holder, 1, true});
  memcpy(dicts().back().digest, digest, sizeof(digest));
  return dict;
}

int release_arkfs_blk_ddict(ZSTD_DDict *dict)
{
  if (!dict)
    return -1;
  ScopedCritSec lock(registry_lock());
  auto &v = dicts();
  for (size_t i = 0; i < v.size(); i++)
    if (v[i].dict == dict)
    {
      int left = --v[i].rc;
      if (left <= 0 && !v[i].listed)
      {
        free_record(v[i]);
        v.erase(v.begin() + long(i));
      }
      return left;
    }
  return -1;
}

void discard_non_intrusive_arkfs_blk_ddict(ArkfsImage *image)
{
  ScopedCritSec lock(registry_lock());
  auto &v = dicts();
  for (size_t i = 0; i < v.size();)
  {
    DictRecord &r = v[i];
    if (r.image != image || !r.listed)
    {
      i++;
      continue;
    }
    if (r.rc > 0)
    {
      logerr("arkfs=%p ddict=%p discarded while rc=%d > 0", image, r.dict, r.rc);
      r.listed = false;
      i++;
      continue;
    }
    free_record(r);
    v.erase(v.begin() + long(i));
  }
}

int release_arkfs_blk_ddicts()
{
  ScopedCritSec lock(registry_lock());
  auto &v = dicts();
  for (size_t i = 0; i < v.size();)
    if (v[i].rc <= 0)
    {
      free_record(v[i]);
      v.erase(v.begin() + long(i));
    }
    else
      i++;
  if (v.empty())
    std::vector<DictRecord>().swap(v);
  return int(v.size());
}

int release_arkfs_blk_namemaps()
{
  ScopedCritSec lock(registry_lock());
  auto &v = name_maps();
  for (size_t i = 0; i < v.size();)
    if (v[i].map->refCount.load() <= 1)
    {
      SharedHashNameMap::release(v[i].map);
      v.erase(v.begin() + long(i));
    }
    else
      i++;
  if (v.empty())
    std::vector<NameMapEntry>().swap(v);
  return int(v.size());
}
} // namespace dblk
