/*
 * Reads the first line of a small text file with one read of at most 259 bytes; the machine
 * identifier is that line of /etc/machine-id.
 */
#include "machineGuid.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr size_t GUID_BUFFER = 260; // the size the registry value is read with
}

String read_machine_guid_file(const char *path)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return String();
  char buf[GUID_BUFFER];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  // A failed read and an empty file both give the empty string.
  if (n <= 0)
    return String();
  size_t len = 0;
  while (len < size_t(n) && buf[len] != '\n' && buf[len] != '\r' && buf[len] != 0)
    len++;
  return String(buf, len);
}

String get_machine_guid() { return read_machine_guid_file("/etc/machine-id"); }
