/*
 * Fills the base path table twice, once with added folders and a root folder and once with
 * neither, and reads it back by index. Both runs also compare the process's working folder, which
 * init_base_paths changes. Expected names are therefore built from the folder that was current
 * before the call.
 */
#include <osApiWrappers/kvl_basePath.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fsTestUtil.h"

class BasePathInit : public FsTest
{};

TEST_F(BasePathInit, StartFolderAddPathsThenBareNames)
{
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::string cwd = std::filesystem::current_path().string() + "/";
  std::filesystem::create_directories(path("rootdir"));
  const char *adds[] = {"mods", "", "/abs/x", "c:/win", "a\\b/../c"};
  ASSERT_TRUE(init_base_paths(adds, 5, path("rootdir").c_str()));
  // The empty add leaves no entry, so five adds give four. "a\b/../c" gets forward slashes, loses
  // "b/..", and becomes cwd + "a/c/".
  std::vector<std::string> expected = {cwd, cwd + "mods/", "/abs/x/", "c:/win/", cwd + "a/c/", ""};
  for (size_t i = 0; i < expected.size(); i++)
  {
    ASSERT_NE(get_base_path(int(i)), nullptr) << i;
    EXPECT_EQ(get_base_path(int(i)), expected[i]) << i;
  }
  EXPECT_EQ(get_base_path(int(expected.size())), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(path("rootdir")));
}

TEST_F(BasePathInit, WithoutRootDirTheProgramFolderBecomesCurrent)
{
  ASSERT_TRUE(init_base_paths(nullptr, 0, nullptr));
  EXPECT_STREQ(get_base_path(1), "");
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(exe).parent_path());
}
