// Whole-file reads over engine file handles. A real file is a stdio stream
// behind an even handle; its descriptor tells a regular file from a folder,
// which stdio opens for reading but cannot read.
#include "blkFileRead.h"

#include <stdio.h>
#include <sys/stat.h>

namespace dblk
{
OpenedFile::~OpenedFile()
{
  if (handle)
    df_close(handle);
}

bool is_regular_file(df_handle h)
{
  if (!h || (h & 1))
    return h != 0;
  struct stat st;
  return fstat(fileno(reinterpret_cast<FILE *>(h)), &st) == 0 && S_ISREG(st.st_mode);
}

bool OpenedFile::open(const char *name, int flags)
{
  handle = df_open(name, flags);
  if (is_regular_file(handle))
    return true;
  if (handle)
    df_close(handle);
  handle = 0;
  return false;
}

FileReadResult read_whole_file(const char *name, int flags, size_t max_size, std::string &out, OpenedFile &file)
{
  out.clear();
  if (!file.open(name, flags))
    return FileReadResult::CANNOT_OPEN;
  const int64_t size = df_length(file.handle);
  if (size < 0)
    return FileReadResult::NO_SIZE;
  if (uint64_t(size) > max_size)
    return FileReadResult::TOO_LARGE;
  out.resize(size_t(size));
  int64_t got = 0;
  while (got < size)
  {
    const int64_t n = df_read(file.handle, out.data() + got, size - got);
    if (n <= 0)
      break;
    got += n;
  }
  if (got < size)
  {
    out.resize(size_t(got));
    return FileReadResult::SHORT_READ;
  }
  return FileReadResult::OK;
}
} // namespace dblk
