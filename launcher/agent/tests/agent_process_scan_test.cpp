// The processes of this user and the real paths of the programs they run.
#include "process_scan.h"

#include <tempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
// A copy of sleep(1) running from `program` until the object goes.
struct Sleeper
{
  explicit Sleeper(const std::string &program)
  {
    std::filesystem::copy_file("/bin/sleep", program);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("30"), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
      pid = -1;
  }
  ~Sleeper()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

std::string image_of(pid_t pid, const std::vector<RunningImage> &processes)
{
  for (const RunningImage &p : processes)
    if (p.pid == uint32_t(pid))
      return p.image;
  return std::string();
}
} // namespace

TEST(AgentProcessScan, EveryProcessOfThisUserIsListedWithItsProgramsRealPath)
{
  TempDir dir("agent_scan");
  std::filesystem::create_directories(dir.file("real/game"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"));
  Sleeper viaLink(dir.file("linked/game/runner"));
  Sleeper removed(dir.file("real/game/removed"));
  ASSERT_GT(viaLink.pid, 0);
  ASSERT_GT(removed.pid, 0);
  // The program is gone; the process still runs it.
  usleep(100000);
  unlink(dir.file("real/game/removed").c_str());
  std::vector<RunningImage> processes;
  ASSERT_TRUE(list_user_processes("/proc", geteuid(), processes));
  EXPECT_EQ(image_of(viaLink.pid, processes), dir.file("real/game/runner"));
  EXPECT_EQ(image_of(removed.pid, processes), dir.file("real/game/removed") + " (deleted)");
  EXPECT_EQ(image_of(getpid(), processes), image_form("/proc/self/exe"));
  EXPECT_EQ(image_form(dir.file("linked/game/runner")), dir.file("real/game/runner"));
  EXPECT_EQ(image_form("/nowhere-kv/x"), "/nowhere-kv/x");
  // Another user's processes are not ours to see.
  ASSERT_TRUE(list_user_processes("/proc", geteuid() + 12345, processes));
  EXPECT_TRUE(processes.empty());
  EXPECT_FALSE(list_user_processes("/nowhere-kv", geteuid(), processes));
}
