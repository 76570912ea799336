// The tests' stand-ins for the Steam and Epic libraries: where they were
// built, the file each records its calls in, and the checks the tests make
// on them. The fakes are configured through the environment (see
// fakes/fake_steam_api.cpp and fakes/fake_eos_sdk.cpp).
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A folder below the fakes' build folder ("steam_linux64_only",
// "steam_client_only", "eos").
inline std::string fake_vendor_folder(const std::string &name) { return std::string(KV_FAKE_VENDORS_DIR) + "/" + name; }

// Whether the library at `path` is loaded in this process (the probe's own
// reference is dropped again).
inline bool library_loaded(const std::string &path)
{
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h)
    dlclose(h);
  return h != nullptr;
}

// Polls `done` every 5 ms for at most `limit_ms`.
inline bool wait_until(const std::function<bool()> &done, int limit_ms = 5000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The call record of one fake: a file named by `env_name`, fresh per test.
class FakeCallLog
{
public:
  explicit FakeCallLog(const char *env_name) :
    name(env_name), path("/tmp/" + std::string(env_name) + "_" + std::to_string(getpid()))
  {
    unlink(path.c_str());
    setenv(name.c_str(), path.c_str(), 1);
  }
  ~FakeCallLog()
  {
    unsetenv(name.c_str());
    unlink(path.c_str());
  }
  void clear() { unlink(path.c_str()); }
  std::vector<std::string> lines() const
  {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  // Lines that begin with `call`.
  std::vector<std::string> calls(const std::string &call) const
  {
    std::vector<std::string> out;
    for (const std::string &line : lines())
      if (line.compare(0, call.size(), call) == 0)
        out.push_back(line);
    return out;
  }

private:
  std::string name, path;
};

// A file whose existence releases a fake that waits for it.
class GateFile
{
public:
  explicit GateFile(const char *env_name) :
    name(env_name), path("/tmp/" + std::string(env_name) + "_" + std::to_string(getpid()))
  {
    unlink(path.c_str());
    setenv(name.c_str(), path.c_str(), 1);
  }
  ~GateFile()
  {
    unsetenv(name.c_str());
    unlink(path.c_str());
  }
  void open() { std::ofstream(path) << "open\n"; }

private:
  std::string name, path;
};
