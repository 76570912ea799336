// A single-instance listener of another user (uid 65534, started with
// setpriv), from a copy of its script that user can read: the clone may lie
// in a folder closed to it (/root). Root only; stopped with the object.
#pragma once

#include <tempDir.h>
#include <wholeFile.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class ForeignListener
{
public:
  // Starts it on `address` and waits until it listens; `listening()` says
  // whether it came up.
  explicit ForeignListener(const std::string &address) : copy("foreign_listener")
  {
    chmod(copy.path.c_str(), 0755);
    const std::string script =
      copy.write("instance_listener.py", read_file(KV_SINGLE_INSTANCE_TEST_DATA_DIR "/instance_listener.py"));
    int out[2];
    if (pipe(out) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char *argv[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
      script.c_str(), address.c_str(), nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The pipe stays open while the listener runs: a write to a closed one
    // would end it.
    output = out[0];
    pollfd p = {output, POLLIN, 0};
    char ready[7] = {};
    up = pid > 0 && poll(&p, 1, 10000) == 1 && ::read(output, ready, 6) == 6 && std::string(ready) == "ready\n";
  }
  ~ForeignListener()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(output);
  }
  ForeignListener(const ForeignListener &) = delete;
  ForeignListener &operator=(const ForeignListener &) = delete;
  bool listening() const { return up; }

private:
  TempDir copy;
  pid_t pid = -1;
  int output = -1;
  bool up = false;
};
