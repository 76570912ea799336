/*
 * Writes a whole buffer to a descriptor, continuing after short writes and retrying on EINTR; any
 * other error or a zero-byte write returns false.
 */
#include <osApiWrappers/kvl_fdWrite.h>

#include <errno.h>
#include <unistd.h>

bool write_all(int fd, const void *data, size_t size, FdWriteCall write_call)
{
  const FdWriteCall call = write_call ? write_call : ::write;
  const char *at = static_cast<const char *>(data);
  while (size > 0)
  {
    const ssize_t n = call(fd, at, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}
