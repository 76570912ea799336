// Services the HTTP tests and benchmarks run beside them: child processes
// stopped when the program ends, the JSON state line each service writes
// once it listens, and private temporary folders.
#pragma once

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Child processes of the test program, stopped when it ends.
struct OvChildren
{
  std::vector<pid_t> pids;
  ~OvChildren()
  {
    for (pid_t pid : pids)
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
inline OvChildren ov_children;

// A child that outlives a crashed test program must not hold the runner's
// output pipes open, so `silent` children write nowhere.
inline pid_t ov_spawn(const std::vector<std::string> &args, bool silent = false)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  if (silent)
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed)
    return -1;
  ov_children.pids.push_back(pid);
  return pid;
}

// The JSON state line a service writes once it listens; empty after 30 s.
inline std::string ov_wait_state(const std::string &path)
{
  for (int i = 0; i < 300; i++)
  {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && !line.empty())
      return line;
    usleep(100000);
  }
  return "";
}

// The value of a flat JSON member: a number or a string without escapes.
inline std::string ov_json_member(const std::string &json, const std::string &name)
{
  const size_t key = json.find("\"" + name + "\":");
  if (key == std::string::npos)
    return "";
  size_t start = json.find_first_not_of(' ', key + name.size() + 3);
  if (json[start] == '"')
    return json.substr(start + 1, json.find('"', start + 1) - start - 1);
  return json.substr(start, json.find_first_of(",}", start) - start);
}

inline std::string ov_make_temp_folder(const char *name)
{
  char pattern[128];
  snprintf(pattern, sizeof(pattern), "/tmp/kv-%s-XXXXXX", name);
  const char *made = mkdtemp(pattern);
  return made ? made : "";
}

