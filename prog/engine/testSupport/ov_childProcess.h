// Services the HTTP tests and benchmarks run beside them: child processes
// stopped when the program ends, the JSON state line each service writes
// once it listens, and private temporary folders.
#pragma once

#include <testChild.h>

#include <fstream>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Child processes of the test program, stopped with their process groups
// when it ends; they die with it when it ends otherwise (testChild.h).
struct OvChildren
{
  std::vector<pid_t> pids;
  ~OvChildren() { kv_stop_children(pids); }
};
inline OvChildren ov_children;

// Services write nothing to the runner's output (their errors go to the
// test's, unless `silent`).
inline pid_t ov_spawn(const std::vector<std::string> &args, bool silent = false)
{
  KvChildOptions options;
  options.out = KV_CHILD_NULL;
  if (silent)
    options.err = KV_CHILD_NULL;
  const pid_t pid = kv_start_child(args, options);
  if (pid > 0)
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

