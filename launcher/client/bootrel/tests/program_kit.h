// Running the self-updater as a program, in a launcher folder of the test's
// own, against the online-service stand-in: the folder with the program,
// the stand-in launcher, an override file naming the stand-in and its CA;
// an update published as the stand-in's launcher item; runs of the stand-in
// launcher that end when nothing runs from the folder any more, and the
// exit codes the self-updater logged.
#pragma once

#include "bootrel_process.h"
#include "bootrel_test_kit.h"
#include "program/child_spawn.h"

#include <ov_httpTestKit.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <utility>

struct LoggedRun
{
  std::string commandLine;
  int exitCode = -1; // -1: the log has no exit line (killed)
  std::string log;
};

class ProgramFolder
{
public:
  TempDir dir{"bootrel_program"};
  std::string folder = dir.file("game");

  // `program`: the self-updater build to place in the folder.
  ProgramFolder(const OvService &service, const char *program) : svc(service)
  {
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(copy_program(program, folder + "/brannoc_downloader"));
    EXPECT_TRUE(copy_program(KV_BOOTREL_FAKE_LAUNCHER, folder + "/launcher"));
    write_bytes(folder + "/version.txt", "1.0\n");
    setOverride("");
    write_bytes(folder + "/ca-bundle.crt", read_bytes(svc.ca));
  }
  ~ProgramFolder() { stopEverything(); }

  // The override file: the stand-in as the package server, and more.
  void setOverride(const std::string &extra)
  {
    write_bytes(folder + "/ovpmaster.blk", "host:t=\"127.0.0.1:" + std::to_string(svc.httpsPort) + "\"\n" + extra);
  }

  // The archive as the launcher item's `version` on the stand-in, served
  // from `host` under `urls` names of its own (a retry asks for the next).
  void publish(const std::string &archive, const std::string &version, const std::string &host = "127.0.0.1",
    int urls = 1)
  {
    std::string list, first;
    for (int i = 0; i < urls; i++)
    {
      const std::string name = "update_" + std::to_string(getpid()) + "_" + std::to_string(published++) + ".zip";
      ASSERT_TRUE(write_bytes(svc.filesDir + "/" + name, read_bytes(archive)));
      list += std::string(i ? ", " : "") + "\"" + svc.https(host, "/files/" + name) + "\"";
      if (first.empty())
        first = name;
    }
    ASSERT_TRUE(svc.control("item", "{\"proj\": \"launcherZip\", \"tag\": \"\", \"urls\": [" + list +
                                      "], \"file\": \"" + first + "\", \"version\": \"" + version + "\"}"));
  }

  // Starts the stand-in launcher (or, with `direct`, the self-updater
  // itself) and waits until nothing runs from the folder; the exit code of
  // the started program.
  int run(const std::vector<std::string> &args, bool direct = false, int limit_ms = 40000)
  {
    std::vector<std::string> argv = {folder + (direct ? "/brannoc_downloader" : "/launcher")};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawnQuiet(argv);
    EXPECT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    waitUntilIdle(limit_ms);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The same, killing the first self-updater `after` from the start.
  void runKilled(std::chrono::milliseconds after, int limit_ms = 40000)
  {
    unlink((folder + "/updater.pid").c_str());
    const pid_t pid = spawnQuiet({folder + "/launcher"});
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t updater = -1;
    while (updater <= 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
      updater = atoi(read_file(folder + "/updater.pid").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_until(start + after);
    if (updater > 0)
      kill(updater, SIGKILL);
    waitpid(pid, nullptr, 0);
    waitUntilIdle(limit_ms);
  }
  bool idle() const { return bootrel::processes_running_from(OvPath(folder), OvPath()).empty(); }
  // Each look reads every process of the machine: at a look per 20 ms the
  // test leaves the processor to the programs it waits for.
  void waitUntilIdle(int limit_ms)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!idle() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(idle()) << "processes still run from " << folder;
    stopEverything();
  }

  // Every self-updater run of the folder, in the order they started.
  std::vector<LoggedRun> runs() const
  {
    std::vector<std::string> logs;
    const std::string logFolder = folder + "/.bootrel_logs";
    if (DIR *d = opendir(logFolder.c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
          logs.push_back(logFolder + "/" + e->d_name);
      closedir(d);
    }
    // In the order the logs were made. Their dated names hold the second of
    // the start, then the process id, which does not order two starts of a
    // second once process ids wrap around: the name orders only where the
    // file system keeps no creation time.
    std::vector<std::pair<std::tuple<int64_t, std::string, long>, LoggedRun>> ordered;
    for (const std::string &path : logs)
    {
      LoggedRun run;
      run.log = read_file(path);
      run.commandLine = lineAfter(run.log, "Command line: ");
      const std::string code = lastLineAfter(run.log, "Exit with code ");
      run.exitCode = code.empty() ? -1 : atoi(code.c_str());
      const size_t pidAt = path.rfind('_') + 1;
      ordered.push_back({{creationTime(path), path.substr(0, pidAt), atol(path.c_str() + pidAt)}, run});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LoggedRun> out;
    for (auto &o : ordered)
      out.push_back(o.second);
    return out;
  }
  std::string allLogs() const
  {
    std::string text;
    for (const LoggedRun &r : runs())
      text += r.log;
    return text;
  }
  std::vector<std::string> launcherRuns() const { return ov_split(read_file(folder + "/launcher_runs.txt"), '\n'); }
  bool has(const std::string &relative) const { return access((folder + "/" + relative).c_str(), F_OK) == 0; }
  // What `find -printf` lists of the folder: path, mode, size and bytes' digest of every entry.
  std::string listing() const
  {
    const std::string command = "cd '" + folder +
                                "' && find . -path ./.bootrel_logs -prune -o -path ./update -prune -o -printf '%P %y %m %s\\n' "
                                "| grep -v -e '^launcher_runs.txt ' -e '^updater.' -e '^launcher_restart.rq ' "
                                "-e '^bootrel.failed ' -e '^$' | sort";
    FILE *p = popen(command.c_str(), "r");
    const std::string out = p ? read_stream(p) : std::string();
    if (p)
      pclose(p);
    return out;
  }

  // The programs write nowhere but their logs.
  static pid_t spawnQuiet(const std::vector<std::string> &args) { return spawn_child(args, std::string(), true); }

private:
  // Nanoseconds since the epoch at the file's creation; 0 when unknown.
  static int64_t creationTime(const std::string &path)
  {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
      return 0;
    return int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  }
  static std::string lineAfter(const std::string &text, const std::string &marker)
  {
    const size_t at = text.find(marker);
    if (at == std::string::npos)
      return std::string();
    const size_t start = at + marker.size();
    return text.substr(start, text.find('\n', start) - start);
  }
  static std::string lastLineAfter(const std::string &text, const std::string &marker)
  {
    const size_t at = text.rfind(marker);
    return at == std::string::npos ? std::string() : lineAfter(text.substr(at), marker);
  }
  // Whatever still runs from the folder ends with the test.
  void stopEverything()
  {
    for (const bootrel::FolderProcess &p : bootrel::processes_running_from(OvPath(folder), OvPath()))
      kill(p.pid, SIGKILL);
  }

  const OvService &svc;
  int published = 0;
};

// The environment of the test build for the runs of one test, restored
// when it goes.
class TestProgramEnvironment
{
public:
  TestProgramEnvironment()
  {
    set("BOOTREL_TEST_TURN_MS", "50");
    set("BOOTREL_TEST_MIRROR_HOSTS", "127.0.0.2,127.0.0.3,127.0.0.4");
  }
  ~TestProgramEnvironment()
  {
    for (const std::string &name : names)
      unsetenv(name.c_str());
  }
  void set(const std::string &name, const std::string &value)
  {
    setenv(name.c_str(), value.c_str(), 1);
    names.push_back(name);
  }

private:
  std::vector<std::string> names;
};

// The tests of the program: the stand-in with nothing recorded, and the
// user's folders (configuration, data, state, runtime) of their own.
class ProgramTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->reset());
    env.set("XDG_CONFIG_HOME", config.path);
    env.set("XDG_DATA_HOME", data.path);
    env.set("XDG_STATE_HOME", state.path);
    env.set("XDG_RUNTIME_DIR", runtime.path);
  }

  const OvService *svc = nullptr;
  TempDir config{"bootrel_config"}, data{"bootrel_data"}, state{"bootrel_state"}, runtime{"bootrel_runtime"};
  TestProgramEnvironment env;
};
