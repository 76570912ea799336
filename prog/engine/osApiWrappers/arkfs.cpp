// The arkfs mount table (see kvl_arkfs.h).
//
// Slots are filled from 0 without gaps; slot order is lookup order. The lock
// is reentrant: readers nest, and the writing thread may also look names up
// (the unmount callback runs under the write lock).
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_files.h>
#include <osApiWrappers/kvl_rwLock.h>
#include <util/kvl_fatal.h>

#include <string.h>

void (*arkfs_unmount_callback)(ArkfsImage *image) = nullptr;

namespace
{
OSReentrantReadWriteLock &table_lock()
{
  static OSReentrantReadWriteLock lock;
  return lock;
}
ArkfsMountSlot slots[KVL_MAX_ARKFS];
int mounted = 0;

void lock_write() { table_lock().lockWrite(); }
void unlock_write() { table_lock().unlockWrite(); }

// Byte-order binary search of one image's sorted names. An entry stored
// without a name counts as the empty name, which no lookup asks for.
int find_entry(const ArkfsImage *img, const char *name)
{
  int n = img->entryCount();
  if (n <= 0 || !name[0])
    return -1;
  int lo = 0, hi = n - 1;
  while (lo <= hi)
  {
    int mid = lo + (hi - lo) / 2;
    const char *entry = img->entryName(mid);
    // The comparison is case-sensitive and lookups arrive in lower case, so an entry stored with
    // capitals is not found.
    int c = strcmp(entry ? entry : "", name);
    if (c == 0)
      return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Mount paths and lookups both go without their leading "/", so absolute
// Linux names meet absolute mount paths.
const char *skip_slash(const char *s) { return s[0] == '/' ? s + 1 : s; }
} // namespace

// Non-null data stands for one held read lock, so the lock moves with the pointer. This guard
// first gives up its own lock, and o is emptied so that it does not unlock a second time.
ArkfsReadLockGuard &ArkfsReadLockGuard::operator=(ArkfsReadLockGuard &&o) noexcept
{
  if (this != &o)
  {
    reset();
    data = o.data, size = o.size;
    o.data = nullptr;
  }
  return *this;
}

void ArkfsReadLockGuard::reset()
{
  if (data)
    arkfs_unlock_read();
  data = nullptr;
  size = 0;
}

void arkfs_lock_read() { table_lock().lockRead(); }

void arkfs_unlock_read() { table_lock().unlockRead(); }

// Marks the base paths under which a mounted image could be found, so that lookups can skip the
// rest. Base path Game/ is marked by mount path game/data/: 10 >= 5, and the first 5 characters
// agree apart from case. The empty base path is always marked, and unused slots are cleared.
void update_base_path_image_flags()
{
  for (int i = 0; i < KVL_MAX_BASE_PATHS; i++)
  {
    const char *base = get_base_path(i);
    bool on = base && !base[0];
    if (base && base[0])
    {
      size_t len = strlen(base);
      // Case folded: mount paths are stored lower case, base paths as given.
      for (int s = 0; s < mounted && !on; s++)
        on = slots[s].mountPathLen > 0 && size_t(slots[s].mountPathLen) >= len &&
             str_nicmp_fast(slots[s].mountPath, base, len) == 0;
    }
    set_base_path_image_flag(i, on);
  }
}

// Keeps the mount_path pointer itself after rewriting its text in place, so the buffer must be
// writable and stay alive until remove_arkfs hands it back. With a null image or a full table
// nothing is stored and the path stays with the caller.
void add_arkfs(ArkfsImage *image, bool at_front, char *mount_path)
{
  if (!image)
    return;
  lock_write();
  bool uses_named_mount = mount_path && mount_path[0] == '%';
  KVL_ASSERTF(!uses_named_mount, "mount_path=\"%s\", named mounts must be resolved first!", mount_path);
  if (mounted == KVL_MAX_ARKFS)
  {
    KVL_ASSERT(0 && "all arkfs are used, cannot add");
    unlock_write();
    return;
  }
  int slot = mounted;
  if (at_front)
  {
    memmove(slots + 1, slots, mounted * sizeof(slots[0]));
    slot = 0;
  }
  if (mount_path)
  {
    normalize_path_in_place(mount_path);
    str_lower_fast(mount_path);
  }
  image->addRef(); // the table's own reference, dropped by remove_arkfs
  slots[slot] = {image, mount_path, mount_path ? int(strlen(mount_path)) : 0};
  mounted++;
  update_base_path_image_flags();
  unlock_write();
}

// Takes out the first slot that holds the image and returns its mount path to the caller. Null
// means either that the image was not mounted or that it was mounted without a path.
char *remove_arkfs(ArkfsImage *image)
{
  if (!image)
    return nullptr;
  lock_write();
  bool found = false;
  char *path = nullptr;
  for (int s = 0; s < mounted; s++)
    if (slots[s].image == image)
    {
      found = true;
      path = slots[s].mountPath;
      memmove(slots + s, slots + s + 1, (mounted - s - 1) * sizeof(slots[0]));
      slots[--mounted] = {};
      update_base_path_image_flags();
      // The slot is already gone here, so the callback's lookups no longer see it, while the
      // table's reference still keeps the image alive.
      if (arkfs_unmount_callback)
        arkfs_unmount_callback(image);
      break;
    }
  unlock_write();
  KVL_ASSERTF(found, "try to remove fs which not added");
  // Released after unlocking, so that if this was the last reference the image's clean-up does not
  // run under the write lock.
  if (found)
    image->release();
  return path;
}

const char *arkfs_get_mount_path(ArkfsImage *image)
{
  arkfs_lock_read();
  const char *path = nullptr;
  for (int s = 0; s < mounted; s++)
    if (slots[s].image == image)
      path = slots[s].mountPath ? slots[s].mountPath : "";
  arkfs_unlock_read();
  return path;
}

// Searches the images in slot order, and the first that has the name wins. With mount path
// /game/data/, the name /Game/Data/a.txt becomes game/data/a.txt in buf, the prefix game/data/
// matches, and the image is asked for a.txt.
ArkfsReadLockGuard arkfs_find_in_mounted(const char *name, ArkfsImage **out_image)
{
  if (out_image)
    *out_image = nullptr;
  if (!name)
    return {};
  arkfs_lock_read();
  ArkfsReadLockGuard result;
  char buf[KVL_MAX_PATH];
  name = skip_slash(name);
  if (name[0] == '%')
    resolve_named_mount(name, nullptr);
  if (mounted && strlen(name) < sizeof(buf))
  {
    strcpy(buf, name);
    normalize_path_in_place(buf);
    str_lower_fast(buf);
    for (int s = 0; s < mounted; s++)
    {
      const char *rest = buf;
      if (slots[s].mountPathLen)
      {
        const char *mp = skip_slash(slots[s].mountPath);
        size_t n = strlen(mp);
        if (strncmp(buf, mp, n) != 0)
          continue;
        rest = buf + n;
      }
      int idx = find_entry(slots[s].image, rest);
      if (idx < 0)
        continue;
      if (out_image)
        *out_image = slots[s].image;
      // An entry without data still ends the search: out_image is set but the guard stays empty.
      // With data, the guard needs a second read lock, because the scan's own lock is dropped
      // below.
      if (const void *data = slots[s].image->entryData(idx))
      {
        arkfs_lock_read();
        result = ArkfsReadLockGuard(data, slots[s].image->entrySize(idx));
      }
      break;
    }
  }
  arkfs_unlock_read();
  return result;
}

// Tries the name under each marked base path in table order, then bare unless an empty base path
// has covered that. An entry without data does not stop the loop, and the next try clears
// out_image again.
ArkfsReadLockGuard arkfs_get_file_data(const char *name, ArkfsImage **out_image)
{
  if (out_image)
    *out_image = nullptr;
  if (!name)
    return {};
  if (name[0] == '%')
    resolve_named_mount(name, nullptr);
  bool bareTried = false;
  char buf[KVL_MAX_PATH];
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    if (!base_path_has_images(i))
      continue;
    if (!base[0])
      bareTried = true;
    if (!compose_path(buf, sizeof(buf), base, name))
      continue;
    if (ArkfsReadLockGuard g = arkfs_find_in_mounted(buf, out_image))
      return g;
  }
  if (bareTried)
    return {};
  return arkfs_find_in_mounted(name, out_image);
}

// An entry without data counts too, so this can be true where arkfs_get_file_stat returns false.
bool arkfs_has_file(const char *name)
{
  ArkfsImage *img = nullptr;
  ArkfsReadLockGuard g = arkfs_find_in_mounted(name, &img);
  return img != nullptr;
}

bool arkfs_get_file_stat(const char *name, FileStat &out)
{
  ArkfsImage *img = nullptr;
  ArkfsReadLockGuard g = arkfs_get_file_data(name, &img);
  if (!g)
    return false;
  out.size = g.size;
  out.atime = out.ctime = -1;
  // A guard with data implies that img was set, and its read lock keeps the image mounted during
  // this call. All files of an image share its one time stamp.
  out.mtime = img->timeStamp();
  return true;
}

bool arkfs_is_extended(ArkfsImage *image) { return image && image->isExtended(); }

// Takes no lock: the caller gets the live table, whose entries shift when images are added or
// removed.
const ArkfsMountSlot *arkfs_get_mounted_list(int &count)
{
  count = mounted;
  return slots;
}
