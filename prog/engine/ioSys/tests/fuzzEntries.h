// The loaders of outside data, each as one entry taking arbitrary bytes. The
// libFuzzer targets in ../fuzz call them, and the corpus replay test runs the
// saved corpora through them in every ordinary build.
#pragma once

#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_findFile.h>
#include <stddef.h>
#include <stdint.h>
#include <string>

struct FuzzSilentPipe : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

// A loaded image is also mounted, and every entry is looked up by its name
// and listed, as a program would use it.
inline void fuzz_arkfs_load(const uint8_t *data, size_t size)
{
  ArkfsDumpImage *img = load_arkfs_dump_from_mem(data, int(size), default_allocator);
  if (!img)
    return;
  char mount[] = "fuzz/";
  add_arkfs(img, true, mount);
  for (int i = 0; i < img->entryCount(); i++)
  {
    const char *name = img->entryName(i);
    volatile size_t sum = name ? __builtin_strlen(name) : 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(img->entryData(i));
    for (int64_t k = 0; k < img->entrySize(i); k += 4096)
      sum = sum + bytes[k];
    if (img->entrySize(i) > 0)
      sum = sum + bytes[img->entrySize(i) - 1];
    if (name && __builtin_strlen(name) < 1024)
      if (ArkfsReadLockGuard g = arkfs_find_in_mounted((std::string(mount) + name).c_str()); g && g.size > 0)
        sum = sum + static_cast<const uint8_t *>(g.data)[g.size - 1];
  }
  arkfs_find_in_mounted(mount);
  FileNameList list;
  find_files_in_folder(list, "fuzz", "", true, false, true);
  remove_arkfs(img);
  img->release();
}

// The first byte picks the reader: bit 0 the indexed form of the dump.
inline void fuzz_binary_dump(const uint8_t *data, size_t size)
{
  if (!size)
    return;
  FuzzSilentPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock blk;
  InPlaceMemLoadCB crd(data + 1, int(size - 1));
  dblk::load_binary_dump(blk, crd, nullptr, data[0] & 1);
}

inline void fuzz_bbf3(const uint8_t *data, size_t size)
{
  FuzzSilentPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock blk;
  InPlaceMemLoadCB crd(data, int(size));
  dblk::load_bbf3(blk, crd);
}

// Any form through the stream loader's dispatch; includes are banned, so no
// file is read.
inline void fuzz_stream_load(const uint8_t *data, size_t size)
{
  FuzzSilentPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock blk;
  blk.setSharedFlags(blk.getSharedFlags() | dblk::FLAG_INCLUDE_BAN);
  InPlaceMemLoadCB crd(data, int(size));
  blk.loadFromStream(crd, "fuzz.blk", nullptr, int64_t(size));
}
