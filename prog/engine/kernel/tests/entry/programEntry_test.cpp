// The program entry reads its engine switches from the argument list, which
// is stored once per process: these cases live in an executable of their own
// (the kernel tests store theirs at start) and each runs in a fresh process.
#include <startup/kvl_startup.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_log.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <util/kvl_messageBox.h>

#include <tempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <stdio.h>
#include <limits.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct EntryCase
{
  std::vector<std::string> args;             // after the program name; "@" stands for the scratch folder
  std::vector<std::string> basePaths;        // "@" likewise
  std::string cwd;                           // the folder after the entry; empty: the program's folder
  bool logOnStdout, quiet;
};

std::string expand(std::string s, const std::string &dir)
{
  for (size_t at; (at = s.find('@')) != std::string::npos;)
    s.replace(at, 1, dir);
  return s;
}

void enter_and_check(const EntryCase &c, const std::string &dir)
{
  debug_set_console_handle(2); // a fatal error in the child shows in the parent's report
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::vector<std::string> args = {"/opt/game/prog"};
  for (const std::string &a : c.args)
    args.push_back(expand(a, dir));
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  engine_program_entry(int(args.size()), argv.data());

  EXPECT_TRUE(is_main_thread());
  EXPECT_EQ(is_message_box_quiet(), c.quiet);
  for (size_t i = 0; i < c.basePaths.size(); i++)
    EXPECT_STREQ(get_base_path(int(i)), expand(c.basePaths[i], dir).c_str()) << "base path " << i;
  EXPECT_EQ(get_base_path(int(c.basePaths.size())), nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string expected = expand(c.cwd, dir);
  if (expected.empty())
  {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
    ASSERT_GT(n, 0);
    expected.assign(self, size_t(n));
    expected.erase(expected.rfind('/'));
  }
  EXPECT_EQ(std::string(cwd), expected);

  const std::string out = dir + "/stdout.txt";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
  engine_start_log((dir + "/prog.log").c_str());
  logdbg("entry marker");
  debug_flush_logs();
  EXPECT_NE(read_file(dir + "/prog.log").find("entry marker"), std::string::npos);
  EXPECT_EQ(read_file(out).find("entry marker") != std::string::npos, c.logOnStdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
} // namespace

TEST(ProgramEntry, EngineSwitchesFillTheBasePathsTheFolderAndTheLogCopy)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir tree("kventry");
  const std::string &dir = tree.path;
  mkdir((dir + "/root").c_str(), 0755);
  const EntryCase cases[] = {
    {{"-addpath:sub/a", "-ADDPATH", "/abs/b", "--rootdir=@/root", "-copy_log_to_stdout", "-quiet"},
      {"@/", "@/sub/a/", "/abs/b/", ""}, "@/root", true, true},
    {{"/addpath=x", "-other", "-copy_log_to_stdoutx"}, {"@/", "@/x/", ""}, "", false, false},
  };
  for (const EntryCase &c : cases)
  {
    SCOPED_TRACE(c.args.front());
    EXPECT_EXIT(enter_and_check(c, dir), testing::ExitedWithCode(0), "");
  }
}
