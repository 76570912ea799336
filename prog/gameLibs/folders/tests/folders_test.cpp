/*
 * Checks the path cutting on fixed examples, counting failed assertions through a replaced hook,
 * and checks get_exe_dir against the test program's own link.
 */
#include "folders.h"

#include <util/kvl_fatal.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace
{
int failed_checks = 0;
bool count_check(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int)
{
  failed_checks++;
  return false;
}
} // namespace

// Only "launcher", which has no slash at all, may trip the check, and exactly once.
TEST(Folders, TruncateExeDir)
{
  const struct
  {
    const char *in, *out;
    int checks;
  } cases[] = {
    {"/opt/game/launcher", "/opt/game/", 0},
    {"c:\\games\\vantorra\\launcher.exe", "c:/games/vantorra/", 0},
    {"/launcher", "/", 0},
    {"dir/", "dir/", 0},
    {"launcher", "./", 1},
  };
  auto *saved = assert_failure_hook;
  assert_failure_hook = count_check;
  for (const auto &c : cases)
  {
    failed_checks = 0;
    String s(c.in);
    folders::internal::truncate_exe_dir(s);
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
    EXPECT_EQ(failed_checks, c.checks) << c.in;
  }
  // Always reached, because the EXPECT macros in the loop do not leave the test on failure.
  assert_failure_hook = saved;
}

TEST(Folders, ExeDirIsTheFolderOfThisProgram)
{
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  ASSERT_GT(n, 0);
  std::string self(buf, size_t(n));
  EXPECT_EQ(std::string(folders::get_exe_dir().c_str()), self.substr(0, self.rfind('/') + 1));
}
