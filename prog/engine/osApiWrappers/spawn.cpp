// posix_spawn does the work in its child, between the clone and the exec:
// the standard streams are put in place first, then the folder is entered,
// then every descriptor from 3 on is closed, so that the streams' sources
// go too.
#include <osApiWrappers/kvl_spawn.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

namespace
{
// Where close_range cannot mark descriptors (a kernel older than 5.11), they
// are marked one by one up to the descriptor limit, and at most this many.
constexpr rlim_t MAX_MARKED_DESCRIPTORS = rlim_t(1) << 20;
} // namespace

int os_spawn(pid_t &pid, char *const argv[], const SpawnSetup &setup)
{
  pid = -1;
  if (!argv || !argv[0] || !argv[0][0])
    return EINVAL;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; target++)
    if (setup.streams[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, setup.streams[target], target);
  if (setup.folder && *setup.folder)
    posix_spawn_file_actions_addchdir_np(&actions, setup.folder);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  // Every bit, not sigfillset's set: that leaves out the C library's own two
  // signals, which posix_spawn's child then ignores, and an ignored signal
  // outlives the exec.
  memset(&all, 0xff, sizeof(all));
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv, setup.environment ? setup.environment : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    pid = -1;
  return error;
}

void os_reset_child_for_exec()
{
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  // SIGKILL, SIGSTOP and the C library's own signals refuse; they are at
  // their defaults or none of the program's business.
  for (int sig = 1; sig < NSIG; sig++)
    sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  rlimit limit = {};
  rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : MAX_MARKED_DESCRIPTORS;
  if (end > MAX_MARKED_DESCRIPTORS)
    end = MAX_MARKED_DESCRIPTORS;
  for (rlim_t fd = 3; fd < end; fd++)
    fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}
