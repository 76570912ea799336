// Engine file handles (see kvl_files.h).
//
// Memory files live in a fixed table of 128 word-aligned slots; a slot is
// free while its size is negative. The slot lock is held only while a slot
// changes hands. A slot on an arkfs entry holds a reference on its image, so
// unmounting the image while the handle is open cannot free the bytes.
#include <osApiWrappers/kvl_files.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_critSec.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_log.h>

#include "basePathWalk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
// The alignment keeps bit 0 of a slot's address clear, so handle_of can set it to tell memory
// files from FILE pointers, which are even.
struct alignas(8) MemFile
{
  const char *data;
  int64_t size; // -1: free
  int64_t pos;
  bool owned; // data is our buffer from default_allocator
  ArkfsImage *image;
};

MemFile mem_files[KVL_MAX_MEM_FILES];

struct SlotTable
{
  KvlCritSec lock{"memfile"};
  SlotTable()
  {
    // Zeroed static storage would have size 0, an empty file in use, so the slots are marked free
    // here. The static in slot_table runs this before the first slot is taken.
    for (MemFile &f : mem_files)
      f = {nullptr, -1, 0, false, nullptr};
  }
};

SlotTable &slot_table()
{
  static SlotTable t;
  return t;
}

// Null has two meanings: an even handle is a stream, an odd one outside the table is invalid.
// Callers therefore test bit 0 again before they use stream_of.
MemFile *mem_file_of(df_handle h)
{
  if (!(h & 1))
    return nullptr;
  MemFile *f = reinterpret_cast<MemFile *>(h - 1);
  if (f < mem_files || f >= mem_files + KVL_MAX_MEM_FILES)
    return nullptr;
  return f;
}

FILE *stream_of(df_handle h) { return (h && !(h & 1)) ? reinterpret_cast<FILE *>(h) : nullptr; }

// Returns null when all slots are taken. The caller sets owned or image after the lock is
// released, which works because the slot is no longer free and its handle has not been given out
// yet.
MemFile *take_slot(const char *data, int64_t size)
{
  SlotTable &t = slot_table();
  ScopedCritSec guard(t.lock);
  for (MemFile &f : mem_files)
    if (f.size < 0)
    {
      f = {data, size, 0, false, nullptr};
      return &f;
    }
  return nullptr;
}

df_handle handle_of(MemFile *f) { return reinterpret_cast<df_handle>(f) + 1; }

int b64_value(unsigned char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// The text ends at the first dot, so a name may carry an extension: "QUJD.txt" decodes only
// "QUJD", giving "ABC".
int64_t b64_text_len(const char *text)
{
  const char *dot = strchr(text, '.');
  return dot ? dot - text : int64_t(strlen(text));
}

// Expects text that b64_decoded_size has accepted. Each group of four characters packs 24 bits and
// yields up to three bytes; out_size cuts off those that come from padding. "QQ==" gives 0x410000,
// and with out_size 1 only 0x41 is written.
void b64_decode(const char *text, int64_t len, char *out, int64_t out_size)
{
  int64_t o = 0;
  for (int64_t i = 0; i < len; i += 4)
  {
    uint32_t v = 0;
    for (int k = 0; k < 4; k++)
      v = (v << 6) | uint32_t(text[i + k] == '=' ? 0 : b64_value(text[i + k]));
    for (int k = 2; k >= 0 && o < out_size; k--)
      out[o++] = char(v >> (8 * k));
  }
}

df_handle open_b64(const char *text)
{
  int64_t len = b64_text_len(text);
  int64_t size = b64_decoded_size(text, len);
  if (size < 0)
    return 0;
  // Empty text is a valid empty file: it takes a slot with a null buffer and size 0.
  char *buf = size ? static_cast<char *>(default_allocator->tryAlloc(size_t(size))) : nullptr;
  if (size && !buf)
    return 0;
  b64_decode(text, len, buf, size);
  MemFile *f = take_slot(buf, size);
  if (!f)
  {
    default_allocator->free(buf);
    return 0;
  }
  f->owned = true;
  return handle_of(f);
}

df_handle open_entry(const ArkfsReadLockGuard &g, ArkfsImage *image)
{
  MemFile *f = take_slot(static_cast<const char *>(g.data), g.size);
  if (!f)
    return 0;
  // The reference is taken while the caller's guard is still in scope; from then on it keeps the
  // bytes in place until df_close releases it.
  image->addRef();
  f->image = image;
  return handle_of(f);
}

const char *c_mode(int flags)
{
  // Append is tested first, so it wins over the plain write modes. For DF_RDWR, DF_CREATE
  // truncates or creates the file, while "r+b" needs an existing one.
  if (flags & DF_APPEND)
    return (flags & DF_READ) ? "a+b" : "ab";
  switch (flags & DF_RDWR)
  {
    case DF_READ: return "rb";
    case DF_WRITE: return "wb";
    case DF_RDWR: return (flags & DF_CREATE) ? "w+b" : "r+b";
  }
  return nullptr;
}

// A folder is not a file: the C library would open one for reading and
// hand out a stream that reads nothing, hiding a file of the same name
// under a later base path.
FILE *open_file_stream(const char *name, const char *mode)
{
  FILE *fp = fopen(name, mode);
  struct stat st;
  if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
  {
    fclose(fp);
    return nullptr;
  }
  return fp;
}

int seek_mem(MemFile *f, int64_t target)
{
  // The end itself is a valid position. A refused seek leaves pos unchanged, so pos stays within
  // 0..size, as the subtraction in df_read needs.
  if (target < 0 || target > f->size)
    return -1;
  f->pos = target;
  return 0;
}
} // namespace

int64_t b64_decoded_size(const char *text, int64_t len)
{
  if (len % 4)
    return -1;
  int64_t pad = 0;
  for (int64_t i = 0; i < len; i++)
  {
    unsigned char c = text[i];
    if (c == '=')
    {
      // Padding only in the last two places of the last group.
      if (i < len - 2 || (i == len - 2 && text[len - 1] != '='))
        return -1;
      pad++;
    }
    else if (b64_value(c) < 0)
      return -1;
  }
  // Each group stands for three bytes, less one for each padding sign: "QUI=" gives 3 - 1 = 2.
  // Text whose length is not a multiple of four has been refused above.
  return len / 4 * 3 - pad;
}

df_handle df_open(const char *name, int flags)
{
  if (!name || !name[0])
    return 0;
  bool plainRead = (flags & 7) == DF_READ;
  if (plainRead && strncmp(name, "b64://", 6) == 0)
    return open_b64(name + 6);
  if (plainRead && strncmp(name, "asset://", 8) == 0)
    return 0;

  // Set when an image holds the name but has no priority: real files are tried first, and the
  // entry serves only if none opens.
  bool fallback = false;
  if ((flags & 0x47) == DF_READ)
  {
    ArkfsImage *img = nullptr;
    ArkfsReadLockGuard g = arkfs_get_file_data(name, &img);
    if (g && (img->hasPriority() || (flags & DF_ARKFS_ONLY)))
      return open_entry(g, img);
    if (g)
      fallback = true;
    else if (flags & DF_ARKFS_ONLY)
      return 0;
  }

  const char *mode = c_mode(flags);
  if (!mode)
  {
    logerr("cannot open '%s', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags", name);
    return 0;
  }
  FILE *fp = nullptr;
  char buf[KVL_MAX_PATH];
  if (is_path_abs(name))
  {
    if (copy_normalized(buf, sizeof(buf), name))
      fp = open_file_stream(buf, mode);
  }
  else
    walk_base_paths(name, buf, sizeof(buf), false, true, [&](const char *candidate) { return (fp = open_file_stream(candidate, mode)) != nullptr; });
  if (fp)
    return reinterpret_cast<df_handle>(fp);
  // The entry is looked up again because the first guard ended with its block, and the image may
  // have been unmounted since.
  if (fallback)
  {
    ArkfsImage *img = nullptr;
    ArkfsReadLockGuard g = arkfs_get_file_data(name, &img);
    if (g)
      return open_entry(g, img);
  }
  return 0;
}

int df_close(df_handle h)
{
  if (!h)
    return -1;
  if (h & 1)
  {
    MemFile *f = mem_file_of(h);
    if (!f)
      return 0;
    ArkfsImage *image = nullptr;
    const char *owned = nullptr;
    {
      // The slot is emptied under the lock, but the buffer and image reference are let go after
      // it, so other opens do not wait for that work. A slot already free returns 0.
      ScopedCritSec guard(slot_table().lock);
      if (f->size < 0)
        return 0;
      if (f->owned)
        owned = f->data;
      image = f->image;
      *f = {nullptr, -1, 0, false, nullptr};
    }
    default_allocator->free(const_cast<char *>(owned));
    if (image)
      image->release();
    return 0;
  }
  volatile uintptr_t closed = h; // only printed: the stream is gone
  int r = fclose(stream_of(h));
  if (r != 0)
    logerr("fclose(%p) returns error %d. Probably invalid pointer, IO error (disk full?) or file is already closed", (const void *)closed, errno);
  return r;
}

int64_t df_read(df_handle h, void *buf, int64_t len)
{
  if (!h)
    return -1;
  if (len <= 0)
    return 0;
  if (MemFile *f = mem_file_of(h))
  {
    if (f->pos >= f->size)
      return 0;
    // A read across the end is shortened: with size 10, pos 8 and len 5, two bytes are copied. The
    // next read returns 0.
    if (len > f->size - f->pos)
      len = f->size - f->pos;
    memcpy(buf, f->data + f->pos, size_t(len));
    f->pos += len;
    return len;
  }
  if (h & 1)
    return -1;
  return int64_t(fread(buf, 1, size_t(len), stream_of(h)));
}

int64_t df_write(df_handle h, const void *buf, int64_t len)
{
  if (!h)
    return -1;
  // Memory files are read-only: a write to one reports 0 bytes, while a null handle reports -1.
  if (h & 1 || len <= 0)
    return 0;
  return int64_t(fwrite(buf, 1, size_t(len), stream_of(h)));
}

int df_seek_to(df_handle h, int64_t offset)
{
  if (!h)
    return -1;
  if (MemFile *f = mem_file_of(h))
    return seek_mem(f, offset);
  return (h & 1) ? -1 : fseeko(stream_of(h), offset, SEEK_SET);
}

int df_seek_rel(df_handle h, int64_t delta)
{
  if (!h)
    return -1;
  if (MemFile *f = mem_file_of(h))
    return seek_mem(f, f->pos + delta);
  return (h & 1) ? -1 : fseeko(stream_of(h), delta, SEEK_CUR);
}

int df_seek_end(df_handle h, int64_t delta)
{
  if (!h)
    return -1;
  // For a memory file delta must be zero or negative: size 10 and delta -4 give position 6. A
  // stream may be moved past its end.
  if (MemFile *f = mem_file_of(h))
    return seek_mem(f, f->size + delta);
  return (h & 1) ? -1 : fseeko(stream_of(h), delta, SEEK_END);
}

int64_t df_tell(df_handle h)
{
  if (!h)
    return -1;
  if (MemFile *f = mem_file_of(h))
    return f->pos;
  return (h & 1) ? -1 : int64_t(ftello(stream_of(h)));
}

int64_t df_length(df_handle h)
{
  if (!h)
    return -1;
  if (MemFile *f = mem_file_of(h))
    return f->size;
  if (h & 1)
    return -1;
  FILE *fp = stream_of(h);
  fflush(fp); // buffered writes count towards the length
  struct stat st;
  return fstat(fileno(fp), &st) == 0 ? int64_t(st.st_size) : -1;
}

void df_flush(df_handle h)
{
  if (FILE *fp = stream_of(h))
    fflush(fp);
}

int df_stat(df_handle h, FileStat *out)
{
  if (!h || !out)
    return -1;
  // Memory files have a size but no times, so all three times are -1.
  if (MemFile *f = mem_file_of(h))
  {
    *out = {f->size, -1, -1, -1};
    return 0;
  }
  if (h & 1)
    return -1;
  FILE *fp = stream_of(h);
  fflush(fp);
  return stat_descriptor(fileno(fp), *out) ? 0 : -1;
}

// The pointer stays valid only until df_close on this handle. For a stream the result is null and
// out_size is left untouched.
const void *df_get_mem_data(df_handle h, int64_t &out_size)
{
  MemFile *f = mem_file_of(h);
  if (!f)
    return nullptr;
  out_size = f->size;
  return f->data;
}

// No reference is added for the caller; the image is held by the open handle.
ArkfsImage *df_get_arkfs(df_handle h)
{
  MemFile *f = mem_file_of(h);
  return f ? f->image : nullptr;
}

namespace
{
void fill_from_statx(const struct statx &sx, FileStat &out)
{
  out.size = int64_t(sx.stx_size);
  out.atime = sx.stx_atime.tv_sec;
  out.mtime = sx.stx_mtime.tv_sec;
  // ctime carries the creation time, not the inode change time, and is -1 when the file system
  // does not report one.
  out.ctime = (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) : -1;
}
} // namespace

bool stat_real_file(const char *path, FileStat &out)
{
  struct statx sx;
  // With flags 0 a symbolic link is followed, so the values describe its target.
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  fill_from_statx(sx, out);
  return true;
}

bool stat_descriptor(int fd, FileStat &out)
{
  struct statx sx;
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  fill_from_statx(sx, out);
  return true;
}
