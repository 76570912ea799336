/*
 * Holds a non-blocking file lock for the single-instance check: acquire() picks a folder, makes
 * sure that it is private, opens the lock file and keeps the locked descriptor in fd until the
 * destructor closes it.
 */
#include "bootrel_instance.h"

#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bootrel
{
namespace
{
// A folder of this user alone: made 0700, and refused when it is a link or
// another user's.
bool ownPrivateFolder(const std::string &path)
{
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  // lstat() looks at a link itself, not at its target. The mask 077 covers group and others: 0700
  // passes, 0750 leaves 050 and is refused.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string lockFolder()
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return std::string(runtime) + "/brannoc";
  return "/tmp/brannoc-runtime-" + std::to_string(getuid());
}
} // namespace

InstanceLock::~InstanceLock()
{
  if (fd >= 0)
    close(fd);
}

bool InstanceLock::acquire()
{
  const std::string folder = lockFolder();
  const std::string path = folder + "/" + INSTANCE_LOCK_NAME;
  if (!ownPrivateFolder(folder))
  {
    logdbg("Couldn't use folder %s for the single-instance lock, error %d", folder.c_str(), errno);
    return true;
  }
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started from here, which
  // may outlive this process.
  const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (opened < 0)
  {
    logdbg("Couldn't open file %s, error %d", path.c_str(), errno);
    return true;
  }
  if (flock(opened, LOCK_EX | LOCK_NB) != 0)
  {
    close(opened);
    return false;
  }
  fd = opened;
  return true;
}
} // namespace bootrel
