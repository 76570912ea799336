/*
 * Starts programs, follows processes through pidfds and finds those that run from a folder.
 * execute() puts arguments and environment together and gives a SpawnCall to a time-limited
 * worker; the child's pidfd then goes to the caller's ProcessHandle, which owns and closes it.
 * read_parent_process() fills the same kind of handle for the parent, and waitForExit() blocks on
 * a handle until the process ends or a stop event comes. A pidfd stays bound to its process even
 * when the id is used again.
 */
#include "bootrel_process.h"

#include <passThroughTokens.h>

#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_log.h>
#include <ovload/ovd_process.h>
#include <osApiWrappers/kvl_spawn.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>

extern char **environ;

namespace bootrel
{
namespace
{
int openPidfd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot.
bool readStartTime(const std::string &stat_path, unsigned long long &ticks)
{
  FILE *f = fopen(stat_path.c_str(), "r");
  if (!f)
    return false;
  char line[4096];
  const bool read = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  if (!read)
    return false;
  // The command name may hold blanks and parentheses: the fields follow the last ')'.
  const char *rest = strrchr(line, ')');
  if (!rest)
    return false;
  rest++;
  // rest starts on the blank before field 3, and each of the 19 steps moves it to the blank before
  // the next field, so it ends before field 22.
  for (int field = 3; field < 22; field++)
  {
    rest = strchr(rest + 1, ' ');
    if (!rest)
      return false;
  }
  return sscanf(rest, " %llu", &ticks) == 1;
}

std::string joinArgs(const std::vector<std::string> &args)
{
  std::string text;
  for (size_t i = 0; i < args.size(); i++)
    text += (i ? " " : "") + args[i];
  return text;
}

bool isTokenVariable(const char *entry)
{
  for (const char *name : {VIEWER_ID_ENV, ONETIME_TOKEN_ENV})
  {
    const size_t length = strlen(name);
    // The '=' must follow directly, so a variable whose longer name merely begins with one of
    // these is kept.
    if (strncmp(entry, name, length) == 0 && entry[length] == '=')
      return true;
  }
  return false;
}

// One start on a worker of the time-limited calls: a start that hangs (a
// dead share under the program) is abandoned, and so is its process handle.
class SpawnCall final : public OvHangableCallData
{
public:
  SpawnCall(std::vector<std::string> a, std::vector<std::string> e, const OvPath &f, ProcessHandle *out) :
    argv(std::move(a)), env(std::move(e)), folder(f), output(out)
  {}
  ~SpawnCall() override
  {
    if (pidfd >= 0)
      ::close(pidfd);
  }
  int error = 0;

private:
  void call() override
  {
    // The pointers lead into this object's own copies and do not depend on the caller's strings.
    // Both arrays end with a null pointer, which marks their end for the new program.
    std::vector<char *> args, envp;
    for (std::string &a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    SpawnSetup setup;
    setup.folder = folder.c_str();
    setup.environment = envp.data();
    pid_t pid = -1;
    error = os_spawn(pid, args.data(), setup);
    if (error == 0)
    {
      child = pid;
      // When this fails the start still counts: error stays 0, output is left as it was, and
      // execute() can return true without a handle.
      pidfd = openPidfd(pid);
    }
  }
  void publish() override
  {
    if (output && pidfd >= 0)
      output->adopt(pidfd, child);
    pidfd = -1;
  }
  std::string description() const override { return "shell execute " + argv[0] + " " + joinArgs(parameters()); }
  bool finish(uint32_t ms) override
  {
    if (error != 0)
    {
      errno = error;
      return false;
    }
    ov_log("Shell executed %s %s for %u.%03u seconds", argv[0].c_str(), joinArgs(parameters()).c_str(), ms / 1000,
      ms % 1000);
    return true;
  }
  std::vector<std::string> parameters() const { return std::vector<std::string>(argv.begin() + 1, argv.end()); }

  std::vector<std::string> argv, env;
  OvPath folder;
  ProcessHandle *output;
  pid_t child = -1;
  int pidfd = -1;
};
} // namespace

void ProcessHandle::take(ProcessHandle &other)
{
  // Without this test close() would drop the very descriptor that is to be moved.
  if (&other == this)
    return;
  close();
  fd = other.fd;
  id = other.id;
  other.fd = -1;
  other.id = -1;
}

void ProcessHandle::adopt(int pidfd, pid_t pid)
{
  close();
  fd = pidfd;
  id = pid;
}

void ProcessHandle::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  id = -1;
}

bool ProcessHandle::waitForExit(const OvEvent &stop) const
{
  // An empty handle counts as a process that is gone, so there is nothing to wait for.
  if (fd < 0)
    return true;
  for (;;)
  {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    // A pidfd becomes readable when its process ends. It is tested first, so an exit wins when the
    // stop event is set as well.
    if (fds[0].revents)
      return true;
    if (fds[1].revents)
      return false;
  }
}

void read_parent_process(ParentProcess &parent)
{
  const pid_t ppid = getppid();
  const int pidfd = ppid > 1 ? openPidfd(ppid) : -1;
  if (pidfd < 0)
  {
    parent.openError = ppid > 1 ? errno : ESRCH;
    return;
  }
  parent.handle.adopt(pidfd, ppid);
  unsigned long long parentStart = 0, ownStart = 0;
  parent.startTimeKnown = readStartTime("/proc/" + std::to_string(ppid) + "/stat", parentStart) &&
                          readStartTime("/proc/self/stat", ownStart);
  // Tells a parent from a stranger with its id: if the parent ended between getppid() and the
  // opening of the pidfd, the id may belong to a younger process by then. Equal ticks pass,
  // because parent and child can start within one tick.
  parent.startedBefore = parent.startTimeKnown && parentStart <= ownStart;
  char exe[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(ppid) + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (n > 0)
    parent.exe = OvPath(std::string(exe, size_t(n)));
}

std::vector<std::string> child_environment(const ForwardedTokens *tokens)
{
  std::vector<std::string> env;
  // Inherited token variables are dropped before the given ones are added, so neither occurs
  // twice, and with null tokens the child gets neither.
  for (char **e = environ; e && *e; e++)
    if (!isTokenVariable(*e))
      env.emplace_back(*e);
  if (tokens && !tokens->viewerId.empty())
    env.push_back(std::string(VIEWER_ID_ENV) + "=" + tokens->viewerId);
  if (tokens && !tokens->onetimeToken.empty())
    env.push_back(std::string(ONETIME_TOKEN_ENV) + "=" + tokens->onetimeToken);
  return env;
}

bool execute(const OvPath &program, const std::vector<std::string> &args, const ForwardedTokens *tokens,
  bool is_launcher, ProcessHandle *started)
{
  if (program.empty())
  {
    logdbg("bootrel::execute: no path provided");
    return false;
  }
  if (is_launcher)
    logdbg("Will run Launcher");
  const std::string shown = joinArgs(args);
  // The arguments are logged in full, while the forwarded tokens travel in the environment and
  // stay out of this line.
  logdbg("Shell execute \"%s\" %s", program.c_str(), shown.c_str());
  std::vector<std::string> argv = {program.text()};
  argv.insert(argv.end(), args.begin(), args.end());
  errno = 0;
  if (ov_hangable_run(new SpawnCall(argv, child_environment(tokens), ov_path_parent(program.text()), started),
        EXECUTE_LIMIT_MS))
    return true;
  logdbg("Couldn't shell execute \"%s\" %s, error %d", program.c_str(), shown.c_str(), errno);
  return false;
}

std::vector<FolderProcess> processes_running_from(const OvPath &folder, const OvPath &own_exe)
{
  std::vector<FolderProcess> found;
  std::map<OvPath, uint32_t> processes;
  if (!ovd_list_processes(processes))
    return found;
  const OvPath real = ov_device_path(folder);
  const OvPath ownReal = ov_device_path(own_exe);
  // The folder and this program's own path are each compared in two spellings, as given and as
  // ov_device_path() returns them. Only programs directly in the folder count, not those in its
  // subfolders.
  for (const auto &[exe, pid] : processes)
    if (pid_t(pid) != getpid() && exe != ownReal && exe != own_exe &&
        (ov_path_parent(exe.text()) == real || ov_path_parent(exe.text()) == folder))
      found.push_back({pid_t(pid), exe});
  return found;
}
} // namespace bootrel
