#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_shellExecute.h>

#include <tempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{
// The file's text once it has some (the started program writes it).
std::string wait_for_text(const std::string &path)
{
  for (int i = 0; i < 3000; i++)
  {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (!s.empty() && s.back() == '\n')
      return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::string();
}

class ShellExecute : public ::testing::Test
{
protected:
  void SetUp() override
  {
    opener = dir + "/opener.sh";
    std::ofstream f(opener);
    f << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir << "/opened.tmp\"; echo >> \"" << dir << "/opened.tmp\"; mv \"" << dir
      << "/opened.tmp\" \"" << dir << "/opened.txt\"\n";
    f.close();
    chmod(opener.c_str(), 0755);
    set_shell_open_program(opener.c_str());
  }
  void TearDown() override { set_shell_open_program(nullptr); }
  TempDir tree{"rt_shell"};
  const std::string &dir = tree.path;
  std::string opener;
};
} // namespace

TEST(ShellParams, SplitLikeACommandLineNeverThroughAShell)
{
  struct Case
  {
    const char *params;
    std::vector<std::string> args;
  } cases[] = {
    {nullptr, {}},
    {"", {}},
    {"  a  b\tc ", {"a", "b", "c"}},
    {"\"two words\" x", {"two words", "x"}},
    {"pre\"mid dle\"post", {"premid dlepost"}},
    {"\"\"", {""}},
    {"say \\\"hi\\\"", {"say", "\"hi\""}},
    {"$(rm -rf /) ; `x` | y", {"$(rm", "-rf", "/)", ";", "`x`", "|", "y"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(split_shell_params(c.params), c.args) << (c.params ? c.params : "(null)");
}

TEST_F(ShellExecute, AProgramStartsInItsFolderWithTheParametersAsArguments)
{
  // Written aside and moved in place, so the reader never sees half of it.
  ASSERT_TRUE(os_shell_execute("open", "/bin/sh", "-c \"{ pwd; echo \\\"$0\\\"; } > out.tmp && mv out.tmp out.txt\" \"a b;c\"",
    dir.c_str()));
  std::string text = wait_for_text(dir + "/out.txt");
  EXPECT_EQ(text, dir + "\n" + "a b;c\n");
}

TEST_F(ShellExecute, ASpawnedProgramGetsItsArgumentsAsGivenAndNoBlockedSignal)
{
  // The starter blocks SIGTERM, as a program taking it on a descriptor does.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);
  const int started = os_spawn_program({"/bin/sh", "-c",
    "{ pwd; printf '%s|' \"$@\"; echo; grep SigBlk /proc/self/status; } > out.tmp && mv out.tmp out.txt", "sh",
    "a \"b\" c", "$(x)", ""}, dir);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(wait_for_text(dir + "/out.txt"), dir + "\na \"b\" c|$(x)||\nSigBlk:\t0000000000000000\n");
  EXPECT_EQ(os_spawn_program({"/nonexistent/program"}, dir), ENOENT);
  EXPECT_EQ(os_spawn_program({}, dir), EINVAL);
}

TEST_F(ShellExecute, DocumentsFoldersAndAddressesGoToTheOpener)
{
  std::string doc = dir + "/readme.txt";
  std::ofstream(doc) << "x";
  struct Case
  {
    const char *file;
    const char *folder;
    std::string expected;
  } cases[] = {
    {"https://example.org/a?b=1&c", nullptr, "https://example.org/a?b=1&c|\n"},
    {doc.c_str(), nullptr, doc + "|\n"},
    {"readme.txt", dir.c_str(), doc + "|\n"},
    {dir.c_str(), nullptr, dir + "|\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    remove((dir + "/opened.txt").c_str());
    ASSERT_TRUE(os_shell_execute("open", c.file, nullptr, c.folder));
    EXPECT_EQ(wait_for_text(dir + "/opened.txt"), c.expected);
  }
}

TEST_F(ShellExecute, OverLongTextsAndMissingFilesAreRefusedAndReported)
{
  std::string limit(SHELL_EXECUTE_FIELD_LIMIT, 'a'), tooLong(SHELL_EXECUTE_FIELD_LIMIT + 1, 'a');
  EXPECT_TRUE(os_shell_execute("open", "/bin/true", limit.c_str(), nullptr));
  EXPECT_FALSE(os_shell_execute("open", "/bin/true", tooLong.c_str(), nullptr));
  EXPECT_FALSE(os_shell_execute("open", "/bin/true", nullptr, tooLong.c_str()));
  EXPECT_FALSE(os_shell_execute(tooLong.c_str(), "/bin/true", nullptr, nullptr));
  EXPECT_FALSE(os_shell_execute("open", (dir + "/missing.doc").c_str(), nullptr, nullptr));
  EXPECT_FALSE(os_shell_execute("open", nullptr, nullptr, nullptr));
  EXPECT_FALSE(os_shell_execute("open", "", nullptr, nullptr));
  EXPECT_FALSE(os_shell_execute("open", "/bin/true", nullptr, (dir + "/no/such/folder").c_str()));

  std::u16string wideLimit(SHELL_EXECUTE_FIELD_LIMIT / 2, u'\u00e9'), wideTooLong(SHELL_EXECUTE_FIELD_LIMIT / 2 + 1, u'a');
  EXPECT_TRUE(os_shell_execute_w(u"open", u"/bin/true", wideLimit.c_str(), nullptr));
  EXPECT_FALSE(os_shell_execute_w(u"open", u"/bin/true", wideTooLong.c_str(), nullptr));
}

TEST_F(ShellExecute, TheWideVariantStartsTheSameProgram)
{
  std::u16string wdir(dir.begin(), dir.end());
  ASSERT_TRUE(os_shell_execute_w(u"open", u"sh", u"-c \"echo \u00e9t\u00e9 > wide.txt\"", wdir.c_str()));
  EXPECT_EQ(wait_for_text(dir + "/wide.txt"), "\u00e9t\u00e9\n");
}

namespace
{
struct CountingJob : cpujobs::IJob
{
  void doJob() override { ran++; }
  void releaseJob() override { released++; }
  const char *getJobName() override { return "CountingJob"; }
  int ran = 0, released = 0;
};
} // namespace

TEST(CpuJobs, AnUnstartedJobSystemRunsImmediateJobsAndRefusesOthers)
{
  EXPECT_FALSE(cpujobs::is_inited());
  EXPECT_EQ(cpujobs::get_logical_core_count(), 0);
  EXPECT_EQ(cpujobs::create_virtual_job_manager(128 << 10, ~0ull, "Mgr", 0, 60), -1);
  CountingJob job;
  EXPECT_TRUE(cpujobs::add_job(cpujobs::COREID_IMMEDIATE, &job, false, true));
  EXPECT_EQ(job.ran, 1);
  EXPECT_EQ(job.released, 1);
  EXPECT_STREQ(job.profileLabel, "CountingJob");
  EXPECT_FALSE(cpujobs::add_job(0, &job));
  EXPECT_EQ(job.ran, 1) << "a refused job stays with the caller";
}
