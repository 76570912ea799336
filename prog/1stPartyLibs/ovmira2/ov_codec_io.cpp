/*
 * Moves whole files between disk and memory through the engine's file handles, logging the path
 * and errno on failure.
 */
#include "ov_codec_io.h"

#include "ov_log.h"

#include <osApiWrappers/kvl_files.h>

#include <errno.h>

bool ov_codec_read_file(const char *path, std::vector<uint8_t> &out)
{
  df_handle h = df_open(path, DF_READ | DF_REALFILE_ONLY | DF_IGNORE_MISSING);
  if (!h)
  {
    ov_log("Cannot open \"%s\", error %d", path, errno);
    return false;
  }
  int64_t length = df_length(h);
  bool ok = length >= 0;
  if (ok)
  {
    out.resize(size_t(length));
    // A short read counts as a failure; the buffer then keeps its full size, so callers must go by
    // the result.
    ok = df_read(h, out.data(), length) == length;
  }
  if (!ok)
    ov_log("Cannot read \"%s\", error %d", path, errno);
  df_close(h);
  return ok;
}

bool ov_codec_write_file(const char *path, const std::string &bytes)
{
  df_handle h = df_open(path, DF_RDWR | DF_CREATE | DF_REALFILE_ONLY);
  if (!h)
  {
    ov_log("Cannot create \"%s\", error %d", path, errno);
    return false;
  }
  bool ok = df_write(h, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
  if (!ok)
    ov_log("Cannot write \"%s\", error %d", path, errno);
  // The close comes first in the condition so that it also happens after a failed write.
  return df_close(h) == 0 && ok;
}
