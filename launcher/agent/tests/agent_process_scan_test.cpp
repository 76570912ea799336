// The processes of this user and the real paths of the programs they run.
#include "process_scan.h"

#include "agent_test_kit.h"

#include <tempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts two programs, deletes the file of one while it runs, then lists the live /proc and
// compares the paths found with those on disk. One vector goes into list_user_processes three
// times, so the later checks also cover what becomes of an earlier result.
extern char **environ;

namespace
{
std::string image_of(pid_t pid, const std::vector<RunningImage> &processes)
{
  // A pid that was not listed gives an empty text, so the caller's comparison fails and shows the
  // path it expected.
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
  SleepingPrograms programs;
  const pid_t viaLink = programs.start(dir.file("linked/game/runner"));
  const pid_t removed = programs.start(dir.file("real/game/removed"));
  ASSERT_GT(viaLink, 0);
  ASSERT_GT(removed, 0);
  // The program is gone; the process still runs it.
  usleep(100000);
  unlink(dir.file("real/game/removed").c_str());
  std::vector<RunningImage> processes;
  ASSERT_TRUE(list_user_processes("/proc", geteuid(), processes));
  EXPECT_EQ(image_of(viaLink, processes), dir.file("real/game/runner"));
  // Linux itself appends this suffix to the exe link of a removed program.
  EXPECT_EQ(image_of(removed, processes), dir.file("real/game/removed") + " (deleted)");
  EXPECT_EQ(image_of(getpid(), processes), image_form("/proc/self/exe"));
  EXPECT_EQ(image_form(dir.file("linked/game/runner")), dir.file("real/game/runner"));
  EXPECT_EQ(image_form("/nowhere-kv/x"), "/nowhere-kv/x");
  // Another user's processes are not ours to see.
  ASSERT_TRUE(list_user_processes("/proc", geteuid() + 12345, processes));
  // The vector still held the first call's processes, so this also proves that a call drops old
  // entries.
  EXPECT_TRUE(processes.empty());
  EXPECT_FALSE(list_user_processes("/nowhere-kv", geteuid(), processes));
}
