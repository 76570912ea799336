// One disabled test of this binary run in a child process, so that what a
// test needs of the system (another user, a small disk of its own) or does
// to the process (a kill) stays outside the test runner. The child starts
// behind a command prefix: `setpriv` to drop to another user, `unshare`
// with a tmpfs mounted over a folder in a mount namespace of its own.
// Its output goes to a file the parent shows when the child fails.
#pragma once

#include <ovd_tempFolder.h>

#include <ov_file.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class TestChild
{
public:
  // Starts `test` (its full gtest name) behind `prefix`; false when the
  // program could not be started.
  bool start(const std::string &test, const std::vector<std::string> &prefix = {})
  {
    std::vector<std::string> args = prefix;
    args.insert(args.end(),
      {ov_exe_path().text(), "--gtest_filter=" + test, "--gtest_also_run_disabled_tests", "--gtest_brief=1"});
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 1, outputFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&output, 1, 2);
    const bool started = posix_spawnp(&pid, argv[0], &output, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&output);
    if (!started)
      pid = -1;
    return started;
  }
  // The child's exit code once it ends; -1 when it was killed or did not end
  // within `seconds` (it is killed then).
  int wait(int seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
      if (std::chrono::steady_clock::now() > until)
      {
        stop();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop()
  {
    if (pid <= 0)
      return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string output() const
  {
    OvBytes bytes;
    return ov_read_file(outputFile(), bytes) ? std::string(bytes.begin(), bytes.end()) : "";
  }
  ~TestChild() { stop(); }

  pid_t pid = -1;

private:
  OvPath outputFile() const { return scratch.at("child.log"); }
  TempFolder scratch;
};

// True when `command` runs and exits with 0 (a probe of what the system
// allows this process).
inline bool command_works(const std::vector<std::string> &command)
{
  std::vector<std::string> args = command;
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const bool started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The prefix that runs a program as the unprivileged user "nobody"; empty
// when this process cannot switch users.
inline std::vector<std::string> nobody_prefix()
{
  const std::vector<std::string> prefix = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
  std::vector<std::string> probe = prefix;
  probe.push_back("true");
  return command_works(probe) ? prefix : std::vector<std::string>{};
}

// The prefix that runs a program in a mount namespace of its own with a
// tmpfs of `bytes` over `folder` (root in the namespace, so the program may
// remount it larger); empty when neither a plain nor a user namespace can
// be made. The namespace's mounts are made private by the test network's
// helper (tools/testnet/private_mounts.py), as every small disk of the tests
// is, so that this works in a chroot too, where unshare's own change of the
// propagation of "/" fails.
inline std::vector<std::string> tmpfs_prefix(const OvPath &folder, int64_t bytes)
{
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " ovtest \"$0\" && exec \"$@\"";
  for (const char *flags : {"-m", "-rm"})
  {
    const std::vector<std::string> prefix = {"unshare", flags, "--propagation", "unchanged", "python3",
      KV_TOOLS_DIR "/testnet/private_mounts.py", "sh", "-c", mount, folder.text()};
    std::vector<std::string> probe = prefix;
    probe.push_back("true");
    if (command_works(probe))
      return prefix;
  }
  return {};
}
