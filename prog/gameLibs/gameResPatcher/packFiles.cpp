// The files of one patch pass (see packFiles.h).
#include "packFiles.h"

#include <ioSys/kvl_genIo.h>
#include <osApiWrappers/kvl_fileOps.h>

#include <algorithm>

namespace
{
// Copies and zero fills go through a buffer of this size.
constexpr int64_t COPY_CHUNK = 1 << 16;
const uint8_t ZEROS[COPY_CHUNK] = {};
} // namespace

// `name` is declared before `h`, so it already holds the moved path when the file is opened.
PackTempFile::PackTempFile(std::string path) : name(std::move(path)), h(df_open(name.c_str(), DF_WRITE | DF_CREATE)) {}

PackTempFile::~PackTempFile()
{
  // The handle is 0 after commit() or a failed open, so a kept pack is not erased here.
  if (!h)
    return;
  df_close(h);
  erase_file(name.c_str());
}

void PackTempFile::writeAt(int64_t ofs, const void *data, int64_t size)
{
  if (df_seek_to(h, ofs) != 0 || df_write(h, data, size) != size)
    throw IGenSave::SaveException("resource pack write failed", int32_t(std::min<int64_t>(ofs, INT32_MAX)));
}

void PackTempFile::zeroAt(int64_t ofs, int64_t size)
{
  // The last step is cut to what is left: 100000 bytes are written as 65536 and then 34464.
  for (int64_t done = 0; done < size; done += COPY_CHUNK)
    writeAt(ofs + done, ZEROS, std::min(COPY_CHUNK, size - done));
}

void PackTempFile::commit()
{
  const df_handle closing = h;
  // Cleared before the close, so the destructor does not close the handle again or erase a pack
  // that was kept.
  h = 0;
  if (df_close(closing) != 0)
  {
    erase_file(name.c_str());
    throw IGenSave::SaveException("resource pack close failed", 0);
  }
}

bool PackSourceFile::open(const std::string &path)
{
  // An open file is kept whatever `path` says; call close() before switching to another pack.
  if (!h)
    h = df_open(path.c_str(), DF_READ | DF_REALFILE_ONLY);
  return h != 0;
}

void PackSourceFile::close()
{
  if (h)
    df_close(h);
  h = 0;
}

bool PackSourceFile::copyTo(PackTempFile &dst, int64_t dst_ofs, int64_t src_ofs, int64_t size)
{
  if (df_seek_to(h, src_ofs) != 0)
    return false;
  uint8_t buf[COPY_CHUNK];
  for (int64_t done = 0; done < size;)
  {
    const int64_t want = std::min(COPY_CHUNK, size - done);
    // A short read gives false, while a failed write throws from writeAt.
    if (df_read(h, buf, want) != want)
      return false;
    dst.writeAt(dst_ofs + done, buf, want);
    done += want;
  }
  return true;
}
