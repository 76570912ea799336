// Servers the HTTP tests start on 127.0.0.1 and stop on every exit: the
// small python server of the HTTP client's tests (KV_HTTP_TEST_DIR), and a
// private nginx with a test CA (tools/testnet). Both die with the test process (testChild.h).
#pragma once

#include <tempDir.h>
#include <testChild.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef KV_HTTP_TEST_DIR
#error KV_HTTP_TEST_DIR names the folder of the HTTP client tests
#endif
#ifndef KV_TESTNET_DIR
#error KV_TESTNET_DIR names tools/testnet
#endif

// A child process whose first line of output is read; its standard input
// is a pipe whose closing tells it to stop, and it is stopped with its
// process group (SIGTERM, on which nginx's wrapper stops nginx).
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
  pid_t processId() const { return pid; }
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

class PythonTestServer
{
public:
  PythonTestServer() : child({"python3", KV_HTTP_TEST_DIR "/http_test_server.py", KV_HTTP_TEST_DIR "/data"}) {}
  bool running() const { return !child.firstLine.empty(); }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + child.firstLine + path; }
  void stop() { child.stop(); }

private:
  ChildServer child;
};

// nginx over HTTP and HTTPS with HTTP/2, serving `root`, its certificates
// made by testca.py into certs.path; `extra` goes into its server blocks.
class NginxTestServer
{
public:
  explicit NginxTestServer(const std::string &root, const std::string &extra = "") :
    made(system(("python3 " KV_TESTNET_DIR "/testca.py '" + certs.path + "' >/dev/null").c_str()) == 0),
    child({"python3", KV_TESTNET_DIR "/nginx.py", "--root", root, "--certs", certs.path, "--timeout", "300", "--extra",
      extra})
  {
    httpPort = field("http_port");
    httpsPort = field("https_port");
  }
  bool running() const { return made && !httpPort.empty() && !httpsPort.empty(); }
  std::string httpUrl(const std::string &path) const { return "http://127.0.0.1:" + httpPort + path; }
  std::string httpsUrl(const std::string &path) const { return "https://localhost:" + httpsPort + path; }
  std::string caFile(const char *name = "ca.pem") const { return certs.path + "/" + name; }
  // The wrapper (tools/testnet/nginx.py); nginx runs under it.
  pid_t processId() const { return child.processId(); }
  void stop() { child.stop(); }

private:
  std::string field(const char *name)
  {
    std::string key = std::string("\"") + name + "\": ";
    size_t at = child.firstLine.find(key);
    if (at == std::string::npos)
      return "";
    at += key.size();
    return child.firstLine.substr(at, child.firstLine.find_first_not_of("0123456789", at) - at);
  }
  TempDir certs;
  bool made;
  ChildServer child;
  std::string httpPort, httpsPort;
};
