// Starting the launcher's own helper processes: a program and its argument
// vector, never through a shell. The child's standard streams are the
// launcher's; it takes none of the launcher's other descriptors and none of
// its signal state (os_spawn, <osApiWrappers/kvl_spawn.h>).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// `argv[0]` is the program path. An empty folder keeps the current one.
// False (and errno set) when the start failed; `pid` is then -1.
bool spawn_process(const std::vector<std::string> &argv, const std::string &folder, pid_t &pid);
// The same for a child nobody watches: a detached thread reaps it when it
// ends, so it never lingers as a zombie.
bool spawn_unwatched(const std::vector<std::string> &argv, const std::string &folder);

// A started child watched through its pidfd: alive while the pidfd is not
// readable. The child is reaped once it is seen gone.
class WatchedProcess
{
public:
  WatchedProcess() = default;
  ~WatchedProcess() { close(); }
  WatchedProcess(const WatchedProcess &) = delete;
  WatchedProcess &operator=(const WatchedProcess &) = delete;

  bool start(const std::vector<std::string> &argv, const std::string &folder);
  bool isRunning();
  pid_t pid() const { return child; }
  void close();

private:
  pid_t child = -1;
  int pidfd = -1;
};
