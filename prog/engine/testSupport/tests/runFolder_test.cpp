// A test program's temporary folders go with its run folder when it ends,
// also those made by processes that never ran their destructors: the
// children of death tests, which leave through _exit.
#include <eventually.h>
#include <tempDir.h>
#include <testChild.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace
{
// Appends a line to the file the probe's starter named.
void record(const std::string &line)
{
  std::ofstream(getenv("KV_PROBE_RECORD"), std::ios::app) << line << "\n";
}

// Makes a folder and leaves without removing it.
void leaveAFolderBehind()
{
  TempDir left("left_behind");
  record(left.path);
  _exit(0);
}

// The exit code of the child, or -1 when it had to be stopped after 60 s.
int waitFor(pid_t pid)
{
  int status = 0;
  if (eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60)))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  kv_stop_child(pid);
  return -1;
}
} // namespace

// Run by the test below, as a program of its own. The run folder is
// recorded last: a threadsafe death test's child runs the test again from
// its start, but ends inside the death test.
TEST(RunFolder, DISABLED_Probe)
{
  for (const char *style : {"fast", "threadsafe"})
  {
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EXIT(leaveAFolderBehind(), testing::ExitedWithCode(0), "");
  }
  record(getenv("KV_TEST_RUN_FOLDER"));
}

TEST(RunFolder, WhatTheTestsAndTheirDeathTestChildrenLeaveGoesWithTheProgram)
{
  const TempDir here("runfolder");
  ASSERT_FALSE(here.path.empty());
  const std::string record_file = here.file("record");
  std::vector<std::string> environment;
  for (char **e = environ; *e; e++)
  {
    const std::string entry = *e;
    if (entry.rfind("KV_TEST_RUN_FOLDER=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
      environment.push_back(entry);
  }
  environment.push_back("TMPDIR=" + here.path);
  environment.push_back("KV_PROBE_RECORD=" + record_file);
  KvChildOptions options;
  options.environment = &environment;
  options.out = KV_CHILD_NULL;
  const pid_t probe = kv_start_child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=RunFolder.DISABLED_Probe", "--gtest_also_run_disabled_tests"},
    options);
  ASSERT_GT(probe, 0);
  ASSERT_EQ(waitFor(probe), 0);

  std::ifstream in(record_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << "one folder per death-test style, then the run folder";
  const std::string &run_folder = lines[2];
  EXPECT_EQ(run_folder.rfind(here.path + "/kv-tests_", 0), 0u) << run_folder;
  for (const std::string &folder : lines)
  {
    EXPECT_TRUE(folder == run_folder || folder.rfind(run_folder + "/", 0) == 0) << folder;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
  // Nothing else was left where the program made its run folder.
  for (const auto &entry : std::filesystem::directory_iterator(here.path))
    EXPECT_EQ(entry.path().string(), record_file);
}
