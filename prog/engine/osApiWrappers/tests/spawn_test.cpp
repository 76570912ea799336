#include <osApiWrappers/kvl_shellExecute.h>
#include <osApiWrappers/kvl_spawn.h>

#include <spawnProbe.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
int wait_for(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int spawn_and_wait(const std::string &probe, const SpawnSetup &setup)
{
  char *argv[] = {const_cast<char *>(probe.c_str()), nullptr};
  pid_t pid;
  const int error = os_spawn(pid, argv, setup);
  return error != 0 ? error : wait_for(pid);
}

// A child made by fork that resets itself, still writes to a descriptor of
// its starter's, then runs the probe: the descriptor closes with the exec.
int fork_reset_and_exec(const std::string &probe)
{
  int report[2];
  if (pipe(report) != 0)
    return errno;
  char *argv[] = {const_cast<char *>(probe.c_str()), nullptr};
  const pid_t pid = _Fork();
  if (pid == 0)
  {
    os_reset_child_for_exec();
    if (write(report[1], "x", 1) == 1)
      execve(argv[0], argv, environ);
    _exit(127);
  }
  close(report[1]);
  char got[2] = {};
  const ssize_t n = read(report[0], got, sizeof(got));
  const ssize_t after = read(report[0], got + 1, 1);
  close(report[0]);
  if (n != 1 || got[0] != 'x' || after != 0)
    return -1;
  return wait_for(pid);
}
} // namespace

TEST(Spawn, AStartedProgramGetsTheStandardStreamsAndTheDefaultSignalStateOnly)
{
  TempDir tree{"kvspawn"};
  const std::string probe = tree.file("probe");
  struct Case
  {
    const char *start;
    std::function<int()> run; // 0 once the probe was started
  } cases[] = {
    {"os_spawn", [&] { return spawn_and_wait(probe, SpawnSetup()); }},
    {"os_spawn with a folder and its own input",
      [&] {
        int input[2];
        if (pipe(input) != 0)
          return errno;
        SpawnSetup setup;
        setup.folder = tree.path.c_str();
        setup.streams[0] = input[0];
        const int result = spawn_and_wait(probe, setup);
        close(input[0]);
        close(input[1]);
        return result;
      }},
    {"os_spawn_program", [&] { return os_spawn_program({probe}, tree.path); }},
    {"os_shell_execute", [&] { return os_shell_execute("open", probe.c_str(), nullptr, nullptr) ? 0 : errno; }},
    {"fork and os_reset_child_for_exec", [&] { return fork_reset_and_exec(probe); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.start);
    ASSERT_TRUE(place_spawn_probe(probe));
    {
      LeakyStarter leaky;
      ASSERT_EQ(c.run(), 0);
    }
    EXPECT_TRUE(started_clean(spawn_probe_report(probe)));
  }
}

TEST(Spawn, AFailedStartNamesItsError)
{
  TempDir tree{"kvspawn"};
  const std::string probe = tree.file("probe");
  ASSERT_TRUE(place_spawn_probe(probe));
  char *missing[] = {const_cast<char *>("/nonexistent/program"), nullptr};
  char *none[] = {nullptr};
  pid_t pid = 0;
  EXPECT_EQ(os_spawn(pid, missing), ENOENT);
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(os_spawn(pid, none), EINVAL);
  SpawnSetup elsewhere;
  elsewhere.folder = "/nonexistent/folder";
  EXPECT_EQ(spawn_and_wait(probe, elsewhere), ENOENT);
  EXPECT_FALSE(spawn_probe_report(probe, 100).ran);
}
