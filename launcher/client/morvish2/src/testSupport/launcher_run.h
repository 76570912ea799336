// Runs the launcher program as a subprocess in a folder of its own: the
// program is copied there (its folder is the instance name and the place
// of its marker files), with the UI archive built from the given files.
#pragma once

#include "signed_zip.h"

#include <tempDir.h>
#include <testChild.h>

#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using LauncherFiles = std::map<std::string, std::string>;

// The setting that keeps the launcher's download loader to this machine's
// loopback (no DHT, local discovery or port mapping; listening on
// 127.0.0.1): every test archive carries it.
inline const std::string LOOPBACK_ONLY_SETTING = "loopbackOnly:b=yes\n";

// The archive of a plain start: settings, version, a script that prints and
// the start page the window loads. Statistics go to this machine's discard
// port, so no start looks up the built-in placeholder host.
inline LauncherFiles launcher_fixture_files()
{
  return {{"settings.blk", "appId:t=\"ovtest\"\nstatProject:t=\"vantorra\"\nsize:ip2=1000,600\n"
                           "statHost:t=\"127.0.0.1\"\nstatPort:i=9\n" + LOOPBACK_ONLY_SETTING},
    {"version.txt", "1.2.3 beta\n"}, {"script.nut", "print(\"script running\\n\")\n"},
    {"main.html", "<html><body>launcher</body></html>"}};
}

inline bool write_zip(const std::string &path, const LauncherFiles &files)
{
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z)
    return false;
  for (const auto &[name, text] : files)
  {
    zip_source_t *src = zip_source_buffer(z, text.data(), text.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
    {
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

inline std::string read_text(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string &path, const std::string &text, mode_t mode = 0644)
{
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Each line after the one before it.
inline void expect_in_order(const std::string &log, const std::vector<std::string> &lines)
{
  size_t at = 0;
  for (const std::string &line : lines)
  {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order\n" << log;
    if (found != std::string::npos)
      at = found + line.size();
  }
}

class LauncherFolder
{
  // Removed after the runs are stopped, members going after the destructor's body.
  TempDir made;

public:
  LauncherFolder() : made("launcher_run"), dir(made.path)
  {
    runtime = dir + "/runtime";
    mkdir(runtime.c_str(), 0700);
    const std::string copy = "cp " KV_LAUNCHER_PROGRAM " " + dir + "/launcher";
    EXPECT_EQ(system(copy.c_str()), 0);
  }
  // A folder a launcher was put in by other means; removed at the end too.
  explicit LauncherFolder(const std::string &existing) : made(TempDir::Existing{existing}), dir(existing) {}
  ~LauncherFolder()
  {
    for (pid_t pid : running)
      stop(pid);
    // What the runs started and left in their process groups.
    for (pid_t group : groups)
      killpg(group, SIGKILL);
    // What the runs wrote to standard error reaches the test's, as if they
    // had written there (a sanitizer's report, say).
    std::cerr << errors();
  }
  // Signed with the development key, as the launcher built by default accepts.
  void archive(const LauncherFiles &files)
  {
    ASSERT_TRUE(write_zip(dir + "/launcherr.dat", files));
    ASSERT_TRUE(sign_zip(dir + "/launcherr.dat"));
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  pid_t start(const std::vector<std::string> &args)
  {
    std::vector<std::string> all = {dir + "/launcher"};
    // The window needs a display: a run without one is headless unless the
    // test is about that.
    const bool hasDisplay = std::any_of(environment.begin(), environment.end(),
      [](const std::string &e) { return e.rfind("DISPLAY=", 0) == 0; });
    if (!hasDisplay && headlessWithoutDisplay)
      all.push_back("-headless");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir};
    if (!runtime.empty())
      env.push_back("XDG_RUNTIME_DIR=" + runtime);
    for (const std::string &e : environment)
      std::erase_if(env, [&e](const std::string &own) {
        return own.substr(0, own.find('=') + 1) == e.substr(0, e.find('=') + 1);
      });
    env.insert(env.end(), environment.begin(), environment.end());
    // A sanitizer tree's children report as the test program does.
    for (char **e = environ; *e; e++)
      for (const char *sanitizer : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="})
        if (strncmp(*e, sanitizer, strlen(sanitizer)) == 0)
          env.push_back(*e);
    // A run dies with the test program, in a process group of its own.
    KvChildOptions options;
    options.in = KV_CHILD_NULL;
    options.environment = &env;
    options.deathSignal = SIGKILL;
    const int err = options.err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = kv_start_child(all, options);
    if (err >= 0)
      close(err);
    EXPECT_GT(pid, 0);
    running.push_back(pid);
    groups.push_back(pid);
    return pid;
  }
  // The exit code, or -1 when it ran past the limit (it is killed then).
  int wait(pid_t pid, int limit_ms)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
      if (std::chrono::steady_clock::now() > until)
      {
        stop(pid);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::erase(running, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int run(const std::vector<std::string> &args, int limit_ms = 20000) { return wait(start(args), limit_ms); }
  void stop(pid_t pid, int sig = SIGKILL)
  {
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    std::erase(running, pid);
  }
  // Every log file of the folder's runs (or only the run of `pid`), in name
  // order; crash dumps beside them are left out.
  std::string log(pid_t pid = 0) const
  {
    const std::string suffix = pid ? "_" + std::to_string(pid) + ".txt" : ".txt";
    std::vector<std::string> names;
    if (DIR *d = opendir((dir + "/.launcher_log").c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && std::string(e->d_name).ends_with(suffix))
          names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names)
      all += read_text(dir + "/.launcher_log/" + n);
    return all;
  }
  // The processes that wrote a log in the folder (their ids end the names).
  std::vector<pid_t> loggedProcesses() const
  {
    std::vector<pid_t> pids;
    if (DIR *d = opendir((dir + "/.launcher_log").c_str()))
    {
      while (dirent *e = readdir(d))
      {
        const std::string name = e->d_name;
        const size_t end = name.rfind(".txt"), start = name.rfind('_');
        if (end != std::string::npos && start != std::string::npos && start < end)
          pids.push_back(pid_t(atoi(name.c_str() + start + 1)));
      }
      closedir(d);
    }
    return pids;
  }
  // What every run of the folder wrote to its standard error.
  std::string errors() const { return read_text(dir + "/stderr.txt"); }
  // Waits until the log holds `text`.
  bool waitForLog(const std::string &text, int limit_ms) const
  {
    for (int waited = 0; waited < limit_ms; waited += 50)
    {
      if (log().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // `runtime` is the runs' XDG_RUNTIME_DIR (a private folder made here;
  // empty: unset).
  std::string dir, runtime;
  // More "NAME=value" entries for the runs (a display, say); one replaces
  // the runs' own entry of its name (PATH, HOME).
  std::vector<std::string> environment;
  bool headlessWithoutDisplay = true;

private:
  std::vector<pid_t> running, groups;
};

// A self-updater that records its id ("updater.pid"), its arguments
// ("argv.txt", one a line) and whether a stale restart marker was there
// ("stale.txt"), then runs `tail` (shell).
inline void write_fake_updater(LauncherFolder &folder, const std::string &tail)
{
  write_text(folder.path("brannoc_downloader"),
    "#!/bin/sh\necho $$ > updater.pid\nprintf '%s\\n' \"$@\" > argv.txt\n[ -e launcher_restart.rq ] && echo stale > stale.txt\n" + tail, 0755);
}
