// Engine file handles: the one way to open and read a file by name.
//
// A handle is 0 (no file), an even value (a stdio FILE stream) or an odd
// value (the address of a memory-file slot plus 1) serving an arkfs entry or
// the data of a "b64://" name. Sizes and offsets are 64-bit.
#pragma once

#include <stdint.h>

typedef uintptr_t df_handle;

enum
{
  DF_READ = 1,
  DF_WRITE = 2,
  DF_RDWR = 3,
  DF_CREATE = 4, // with DF_RDWR: create or truncate
  DF_APPEND = 8,
  DF_IGNORE_MISSING = 0x10,
  DF_ARKFS_ONLY = 0x20,    // a plain read only from mounted images
  DF_REALFILE_ONLY = 0x40, // never from mounted images
};

// Size, access, modification and creation time (seconds); -1 when unknown.
struct FileStat
{
  int64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

constexpr int KVL_MAX_MEM_FILES = 128;

class ArkfsImage;

// 0 on failure (missing file, bad flags, invalid "b64://" data, all memory
// files in use). Any thread; a handle is used by one thread at a time.
df_handle df_open(const char *name, int flags);
int df_close(df_handle h);
int64_t df_read(df_handle h, void *buf, int64_t len);
// Memory files are read-only: 0.
int64_t df_write(df_handle h, const void *buf, int64_t len);
int df_seek_to(df_handle h, int64_t offset);
int df_seek_rel(df_handle h, int64_t delta);
int df_seek_end(df_handle h, int64_t delta);
int64_t df_tell(df_handle h);
int64_t df_length(df_handle h);
void df_flush(df_handle h);
int df_stat(df_handle h, FileStat *out);
// The bytes of a memory file (size stored), null for a stream or 0.
const void *df_get_mem_data(df_handle h, int64_t &out_size);
ArkfsImage *df_get_arkfs(df_handle h);

// The decoded size of a "b64://" text (after the prefix, up to its first
// "."), -1 when it is not valid Base64.
int64_t b64_decoded_size(const char *text, int64_t len);
// Fills a FileStat from a path or a descriptor (-1 fields when unknown).
bool stat_real_file(const char *path, FileStat &out);
bool stat_descriptor(int fd, FileStat &out);
