// The fuzz entry of the pack header readers, shared by the libFuzzer target
// and the replay tests: any bytes go through every reader, with and without
// a known file size, and whatever a reader accepts must stay inside the pack.
#pragma once

#include "../resPack.h"

#include <ioSys/kvl_memIo.h>

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

inline void check_loaded_pack(const LoadedResPack &pack, int64_t file_size)
{
  const char *blob = reinterpret_cast<const char *>(pack.headerBlob.get());
  ASSERT_GE(pack.headerBlobSize, 16u);
  if (file_size >= 0)
  {
    EXPECT_LE(int64_t(pack.headerBlobSize), file_size + 15);
  }
  for (const ResPackEntry &e : pack.entries)
  {
    if (e.name)
    {
      ASSERT_GE(e.name, blob);
      ASSERT_LT(e.name, blob + pack.headerBlobSize);
      EXPECT_NE(memchr(e.name, 0, size_t(blob + pack.headerBlobSize - e.name)), nullptr);
    }
    if (e.dataSize)
    {
      EXPECT_GE(e.dataOfs, 16u);
      EXPECT_LE(int64_t(e.dataOfs) + int64_t(e.dataSize), pack.fileSize);
    }
  }
}

inline void fuzz_res_pack_headers(const uint8_t *data, size_t size)
{
  const int64_t sizes[] = {int64_t(size), -1};
  for (int64_t fileSize : sizes)
    for (int reader = 0; reader < 4; reader++)
    {
      MemGeneralLoadCB crd(data, int(size));
      LoadedResPack pack;
      bool ok = false;
      switch (reader)
      {
        case 0: ok = read_grp_header(pack, crd, fileSize); break;
        case 1: ok = read_dxp_header(pack, crd, fileSize, false); break;
        case 2: ok = read_dxp_header(pack, crd, fileSize, true); break;
        case 3: ok = read_dxp_v1_header(pack, crd, fileSize); break;
      }
      if (ok)
        check_loaded_pack(pack, fileSize);
    }
}
