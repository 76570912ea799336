// The arkfs mount table: mounted read-only images that serve file names
// before the real file system.
//
// Up to 64 images in lookup order. One process-wide reader/writer lock
// guards the table: lookups read, mounting and unmounting write. A lookup
// that finds data returns an ArkfsReadLockGuard that keeps one read hold, so
// the image cannot be unmounted while its bytes are in use through it.
#pragma once

#include <atomic>
#include <stdint.h>

// What the mount table needs of a loaded image. The image loader implements
// it. Images are reference counted: the loader holds the first reference and
// drops it with release(); every open file handle on an entry holds another,
// so an image unmounted while handles are open lives until the last closes.
class ArkfsImage
{
public:
  // Entry names, sorted in byte order, normalised, lower case, relative to
  // the mount path. An entry stored without a name has a null or empty name;
  // the mount table never finds nor lists such an entry.
  virtual int entryCount() const = 0;
  virtual const char *entryName(int i) const = 0;
  virtual const void *entryData(int i) const = 0;
  virtual int64_t entrySize(int i) const = 0;
  virtual int64_t timeStamp() const = 0;
  // Set: a plain read prefers this image's entry over a real file.
  virtual bool hasPriority() const = 0;
  virtual bool isExtended() const { return false; }

  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release()
  {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      destroy();
  }
  int refCount() const { return refs.load(std::memory_order_relaxed); }

protected:
  virtual ~ArkfsImage() = default;
  // Frees the image; called once, when the last reference is dropped.
  virtual void destroy() { delete this; }

private:
  std::atomic<int> refs{1};
};

constexpr int KVL_MAX_ARKFS = 64;

// The result of a lookup. With a data pointer it owns one read hold on the
// table (released by its destructor); movable, not copyable.
class ArkfsReadLockGuard
{
public:
  ArkfsReadLockGuard() = default;
  ArkfsReadLockGuard(const void *d, int64_t s) : data(d), size(s) {}
  ArkfsReadLockGuard(ArkfsReadLockGuard &&o) noexcept : data(o.data), size(o.size) { o.data = nullptr; }
  ArkfsReadLockGuard &operator=(ArkfsReadLockGuard &&o) noexcept;
  ArkfsReadLockGuard(const ArkfsReadLockGuard &) = delete;
  ArkfsReadLockGuard &operator=(const ArkfsReadLockGuard &) = delete;
  ~ArkfsReadLockGuard() { reset(); }
  void reset();
  explicit operator bool() const { return data != nullptr; }

  const void *data = nullptr;
  int64_t size = 0;
};

struct ArkfsMountSlot
{
  ArkfsImage *image;
  char *mountPath;
  int mountPathLen;
};

// Mounts an image. The mount path text stays the caller's: it is normalised
// and lower-cased in place and must live until remove_arkfs hands it back.
void add_arkfs(ArkfsImage *image, bool at_front, char *mount_path);
// Unmounts; returns the mount path given to add_arkfs (null when none).
char *remove_arkfs(ArkfsImage *image);
const char *arkfs_get_mount_path(ArkfsImage *image);
// Looks a name up under every base path with images, then bare.
ArkfsReadLockGuard arkfs_get_file_data(const char *name, ArkfsImage **out_image = nullptr);
// Looks one composed name up in the mounted images.
ArkfsReadLockGuard arkfs_find_in_mounted(const char *name, ArkfsImage **out_image = nullptr);
bool arkfs_has_file(const char *name);
struct FileStat;
bool arkfs_get_file_stat(const char *name, FileStat &out);
bool arkfs_is_extended(ArkfsImage *image);
// The mounted slots; call only between arkfs_lock_read and arkfs_unlock_read.
const ArkfsMountSlot *arkfs_get_mounted_list(int &count);
void arkfs_lock_read();
void arkfs_unlock_read();
void update_base_path_image_flags();

// Called with each image as it is unmounted, under the write lock.
extern void (*arkfs_unmount_callback)(ArkfsImage *image);
