#include "agent_instance.h"

#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

std::string agent_lock_path()
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return std::string(runtime) + "/jnagent.lock";
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/jnagent-" + std::to_string(getuid()) + ".lock";
}

int acquire_agent_instance_lock(const std::string &path)
{
  // Held for the process's life: the descriptor is never closed.
  static int held = -1;
  if (held >= 0)
    return 0;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
  {
    if (errno == EACCES || errno == EPERM)
      return INSTANCE_ERROR_ACCESS_DENIED;
    logdbg("Couldn't open %s, error %d", path.c_str(), errno);
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
      return INSTANCE_ERROR_ALREADY_EXISTS;
    logdbg("Couldn't lock %s, error %d", path.c_str(), error);
    return 0;
  }
  held = fd;
  return 0;
}
