// The lock file is only ever replaced under a lock on its folder, and only
// after it was seen, under that lock, not to be this user's: an agent that
// starts meanwhile creates a lock file only where no name stands, so the
// name cannot change from the file seen to another in between, and two
// agents that start together never remove each other's lock.
#include "agent_instance.h"

#include "agent_folders.h"

#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char LOCK_FILE_NAME[] = "jnagent.lock";
// The folder of the lock inside the data folder, made for it alone: the data
// folder itself takes the user's umask, which may let the group write.
const char DATA_LOCK_FOLDER_NAME[] = "instance";
// Rounds of opening, then replacing what is not ours: one replacement
// suffices unless someone with the rights to keeps putting one back.
constexpr int LOCK_OPEN_ROUNDS = 3;
// The folder's lock is held only while a lock file is replaced: so long
// at most is waited for it, 10 ms apart.
constexpr int FOLDER_LOCK_PROBES = 100;

// Null when only this user may write to the folder (it may still be
// readable by others); else why not.
const char *lock_folder_problem(const std::string &folder)
{
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0)
    return "does not exist";
  if (!S_ISDIR(st.st_mode))
    return "is no folder";
  if (st.st_uid != geteuid())
    return "belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return "is writable by other users";
  return nullptr;
}

// The folder of the lock in the data folder, made this user's alone when it
// is missing or was made open by an older agent; empty when it cannot be.
std::string private_lock_folder(const OvPath &data)
{
  const std::string folder = data.text() + "/" + DATA_LOCK_FOLDER_NAME;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return std::string();
  if ((st.st_mode & 077) && chmod(folder.c_str(), 0700) != 0)
    return std::string();
  return folder;
}

bool is_own_lock_file(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Removes what stands at the lock's name when it is no lock file of this
// user; false (logged) when it stays.
bool replace_foreign_lock_file(const std::string &path)
{
  const int folder = open(ov_path_parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folder < 0)
  {
    logdbg("Couldn't open the folder of %s, error %d", path.c_str(), errno);
    return false;
  }
  bool locked = false;
  for (int probe = 0; probe < FOLDER_LOCK_PROBES && !locked; probe++)
  {
    locked = flock(folder, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK && errno != EINTR)
      break;
    if (!locked)
      usleep(10000);
  }
  bool replaced = false;
  if (!locked)
    logdbg("Couldn't lock the folder of %s to replace it, error %d", path.c_str(), errno);
  else
  {
    const std::string name = ov_path_file_name(path).text();
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const int openError = errno;
    const bool own = fd >= 0 && is_own_lock_file(fd);
    if (fd >= 0)
      close(fd);
    if (own || (fd < 0 && openError == ENOENT))
      replaced = true;
    else if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
    {
      logdbg("%s was no lock file of this user, replaced", path.c_str());
      replaced = true;
    }
    else
      logdbg("Couldn't replace %s, error %d", path.c_str(), errno);
  }
  close(folder);
  return replaced;
}
} // namespace

std::string agent_lock_path()
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
  {
    const char *problem = lock_folder_problem(runtime);
    if (!problem)
      return std::string(runtime) + "/" + LOCK_FILE_NAME;
    logdbg("XDG_RUNTIME_DIR %s %s: the instance lock is kept in the data folder", runtime, problem);
  }
  const OvPath data = agentDataFolder();
  const std::string folder = data.empty() ? std::string() : private_lock_folder(data);
  const char *problem = data.empty()     ? "is unknown"
                        : folder.empty() ? "takes no folder of this user"
                                         : lock_folder_problem(folder);
  if (!problem)
    return folder + "/" + LOCK_FILE_NAME;
  logdbg("The data folder %s %s: no instance lock", data.c_str(), problem);
  return std::string();
}

int take_instance_lock(const std::string &path, int &fd)
{
  fd = -1;
  if (path.empty())
    return 0;
  for (int round = 0; round < LOCK_OPEN_ROUNDS; round++)
  {
    const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (opened >= 0 && is_own_lock_file(opened))
    {
      if (flock(opened, LOCK_EX | LOCK_NB) == 0)
      {
        fd = opened;
        return 0;
      }
      const int error = errno;
      close(opened);
      if (error == EWOULDBLOCK)
        return INSTANCE_ERROR_ALREADY_EXISTS;
      logdbg("Couldn't lock %s, error %d", path.c_str(), error);
      return 0;
    }
    // A link (ELOOP), another user's file (EACCES, or opened as root), a
    // folder or a device stands at the name.
    const int error = errno;
    if (opened >= 0)
      close(opened);
    else if (error != ELOOP && error != EACCES && error != EPERM && error != EISDIR && error != ENXIO)
    {
      logdbg("Couldn't open %s, error %d", path.c_str(), error);
      return 0;
    }
    if (!replace_foreign_lock_file(path))
      return INSTANCE_ERROR_ACCESS_DENIED;
  }
  logdbg("Couldn't open %s as a lock file of this user", path.c_str());
  return INSTANCE_ERROR_ACCESS_DENIED;
}

int acquire_agent_instance_lock(const std::string &path)
{
  // Held for the process's life: the descriptor is never closed.
  static int held = -1;
  if (held >= 0)
    return 0;
  return take_instance_lock(path, held);
}
