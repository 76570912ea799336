// Runs the launcher program as a subprocess in a folder of its own: the
// program is copied there (its folder is the instance name and the place
// of its marker files), with the UI archive built from the given files.
#pragma once

#include "signed_zip.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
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

// The archive of a plain start: settings, version, a script that prints and
// the start page the window loads. Statistics go to this machine's discard
// port, so no start looks up the built-in placeholder host.
inline LauncherFiles launcher_fixture_files()
{
  return {{"settings.blk", "appId:t=\"ovtest\"\nstatProject:t=\"vantorra\"\nsize:ip2=1000,600\n"
                           "statHost:t=\"127.0.0.1\"\nstatPort:i=9\n"},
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

class LauncherFolder
{
public:
  LauncherFolder()
  {
    char tmpl[] = "/tmp/launcher_run_XXXXXX";
    dir = mkdtemp(tmpl);
    runtime = dir + "/runtime";
    mkdir(runtime.c_str(), 0700);
    const std::string copy = "cp " KV_LAUNCHER_PROGRAM " " + dir + "/launcher";
    EXPECT_EQ(system(copy.c_str()), 0);
  }
  ~LauncherFolder()
  {
    for (pid_t pid : running)
      stop(pid);
    const std::string rm = "rm -rf " + dir;
    (void)!system(rm.c_str());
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
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/bin:/bin", "HOME=" + dir};
    env.insert(env.end(), environment.begin(), environment.end());
    for (char **e = environ; *e; e++)
      if (strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || strncmp(*e, "UBSAN_OPTIONS=", 14) == 0)
        env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    running.push_back(pid);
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

  std::string dir, runtime;
  // More "NAME=value" entries for the runs (a display, say).
  std::vector<std::string> environment;

private:
  std::vector<pid_t> running;
};

// A self-updater that records its id ("updater.pid"), its arguments
// ("argv.txt", one a line) and whether a stale restart marker was there
// ("stale.txt"), then runs `tail` (shell).
inline void write_fake_updater(LauncherFolder &folder, const std::string &tail)
{
  write_text(folder.path("brannoc_downloader"),
    "#!/bin/sh\necho $$ > updater.pid\nprintf '%s\\n' \"$@\" > argv.txt\n[ -e launcher_restart.rq ] && echo stale > stale.txt\n" + tail, 0755);
}
