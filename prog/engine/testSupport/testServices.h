// Services the tests and benchmarks run beside them on 127.0.0.1: child
// processes stopped when the program ends, the JSON state line each service
// writes once it listens, private temporary folders removed at the end, a
// child that announces itself on its output, and the one launcher of the
// private nginx (tools/testnet/nginx.py). Every child dies with the test
// program (testChild.h).
#pragma once

#include <tempDir.h>
#include <testChild.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifndef KV_TOOLS_DIR
#error KV_TOOLS_DIR names the tools folder of the repository
#endif

// Child processes and folders of the test program: the children are
// stopped with their process groups when it ends, then the folders
// removed, so no service still writes into them. A forked copy of the
// program leaves both to the program it was forked from.
struct OvChildren
{
  std::mutex lock;
  std::vector<pid_t> pids;
  std::vector<std::unique_ptr<TempDir>> folders;
  const pid_t owner = getpid();
  ~OvChildren()
  {
    kv_stop_children(pids);
    if (getpid() != owner)
      for (std::unique_ptr<TempDir> &folder : folders)
        folder->path.clear();
  }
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
  {
    std::lock_guard<std::mutex> hold(ov_children.lock);
    ov_children.pids.push_back(pid);
  }
  return pid;
}

// Stops a child ov_spawn started before the program ends.
inline void ov_stop(pid_t pid)
{
  if (pid <= 0)
    return;
  kv_stop_child(pid);
  std::lock_guard<std::mutex> hold(ov_children.lock);
  std::erase(ov_children.pids, pid);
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

// A folder /tmp/kv-<name>-XXXXXX that lives until the program ends (for
// services that outlive a test); empty when it could not be made.
inline std::string ov_make_temp_folder(const char *name)
{
  auto folder = std::make_unique<TempDir>(("kv-" + std::string(name)).c_str());
  const std::string path = folder->path;
  std::lock_guard<std::mutex> hold(ov_children.lock);
  ov_children.folders.push_back(std::move(folder));
  return path;
}

// A child process whose first line of output is read; its standard input
// is a pipe whose closing tells it to stop, and it is stopped with its
// process group.
class ChildServer
{
public:
  explicit ChildServer(const std::vector<std::string> &argv)
  {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    KvChildOptions options;
    options.in = in[0];
    options.out = out[1];
    pid = kv_start_child(argv, options);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    char c;
    while (read(fromChild, &c, 1) == 1 && c != '\n')
      firstLine += c;
  }
  ~ChildServer() { stop(); }
  ChildServer(const ChildServer &) = delete;
  ChildServer &operator=(const ChildServer &) = delete;

  void stop()
  {
    if (pid <= 0)
      return;
    close(toChild);
    close(fromChild);
    kv_stop_child(pid);
    pid = -1;
  }
  std::string firstLine;

private:
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
};

// The small python server of the HTTP client's tests (http_test_server.py
// in `testsFolder`, serving its data folder).
class PythonTestServer
{
public:
  explicit PythonTestServer(const std::string &testsFolder) :
    child({"python3", testsFolder + "/http_test_server.py", testsFolder + "/data"})
  {
  }
  bool running() const { return !child.firstLine.empty(); }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + child.firstLine + path; }
  void stop() { child.stop(); }

private:
  ChildServer child;
};

struct NginxOptions
{
  std::string root;
  // A certificate set from testca.py: HTTPS with HTTP/2 beside HTTP; empty:
  // HTTP only.
  std::string certs;
  // Directives added to its server blocks.
  std::string extra;
  // Each answer's rate ("8k"); empty: unlimited.
  std::string limitRate;
  bool gzip = false;
  int timeoutSeconds = 300;
};

// A private nginx on 127.0.0.1 serving `root`, stopped when it goes (or
// with the program, whichever comes first).
class NginxTestServer
{
public:
  explicit NginxTestServer(const NginxOptions &options) { start(options); }
  // Over HTTP and HTTPS with a test CA of its own (caFile).
  explicit NginxTestServer(const std::string &root, const std::string &extra = "")
  {
    NginxOptions options;
    options.root = root;
    options.extra = extra;
    options.certs = folder.file("certs");
    if (system(("python3 " KV_TOOLS_DIR "/testnet/testca.py '" + options.certs + "' >/dev/null").c_str()) == 0)
      start(options);
  }
  ~NginxTestServer() { stop(); }
  NginxTestServer(const NginxTestServer &) = delete;
  NginxTestServer &operator=(const NginxTestServer &) = delete;

  bool running() const { return httpPort > 0 && (certs.empty() || httpsPort > 0); }
  std::string httpUrl(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
  std::string httpsUrl(const std::string &path) const
  {
    return "https://localhost:" + std::to_string(httpsPort) + path;
  }
  std::string caFile(const char *name = "ca.pem") const { return certs + "/" + name; }
  // The wrapper (tools/testnet/nginx.py); nginx runs under it.
  pid_t processId() const { return pid; }
  void stop()
  {
    ov_stop(pid);
    pid = -1;
  }

  // 0 until it listens.
  int httpPort = 0, httpsPort = 0;

private:
  void start(const NginxOptions &options)
  {
    certs = options.certs;
    const std::string state = folder.file("state.json");
    std::vector<std::string> args = {"python3", KV_TOOLS_DIR "/testnet/nginx.py", "--root", options.root, "--state",
      state, "--timeout", std::to_string(options.timeoutSeconds)};
    if (!certs.empty())
      args.insert(args.end(), {"--certs", certs});
    if (!options.extra.empty())
      args.insert(args.end(), {"--extra", options.extra});
    if (!options.limitRate.empty())
      args.insert(args.end(), {"--limit-rate", options.limitRate});
    if (options.gzip)
      args.push_back("--gzip");
    pid = ov_spawn(args);
    const std::string ports = pid > 0 ? ov_wait_state(state) : "";
    httpPort = atoi(ov_json_member(ports, "http_port").c_str());
    httpsPort = atoi(ov_json_member(ports, "https_port").c_str());
  }

  // Its state file and its own certificates.
  TempDir folder{"kv-nginx"};
  std::string certs;
  pid_t pid = -1;
};
