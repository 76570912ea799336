// Whole-file reads over POSIX descriptors; folders and other non-regular
// files do not open, so an include of a folder cannot block or loop.
#include "blkFileRead.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dblk
{
FileReadResult read_whole_file(const char *name, std::string &out)
{
  out.clear();
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return FileReadResult::CANNOT_OPEN;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    const FileReadResult r = fstat(fd, &st) != 0 ? FileReadResult::NO_SIZE : FileReadResult::CANNOT_OPEN;
    close(fd);
    return r;
  }
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size())
  {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += size_t(n);
  }
  close(fd);
  if (got < out.size())
  {
    out.resize(got);
    return FileReadResult::SHORT_READ;
  }
  return FileReadResult::OK;
}
} // namespace dblk
