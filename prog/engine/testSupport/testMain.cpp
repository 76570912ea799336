// The entry of every test program: GoogleTest's, but a program run as one
// shard of several (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) does not hand
// the shard to the processes its tests start. Tests that start the program
// itself to run one case there would otherwise find that case filtered out
// whenever it belongs to another shard.
//
// Each program also has a run folder, where temporary files go (tempDir.h),
// removed as the program ends.
#include <tempDir.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace
{
// The run folder: made before any other object of the program and removed
// after every other one has gone, the services the tests started (stopped
// as their list goes) included. It is named in the environment, as
// KV_TEST_RUN_FOLDER and as TMPDIR, so that every process a test starts
// makes its temporary files there: a process that finds it named (a death
// test's child, or the program run again by one of its tests) uses it and
// leaves it to the program that made it.
class RunFolder
{
public:
  RunFolder()
  {
    if (getenv("KV_TEST_RUN_FOLDER"))
      return;
    folder.emplace("kv-tests");
    if (folder->path.empty())
    {
      folder.reset();
      return;
    }
    // Tests that run a program as another user open their own folders to
    // it; it must be able to pass through this one, as through /tmp.
    chmod(folder->path.c_str(), 0711);
    setenv("KV_TEST_RUN_FOLDER", folder->path.c_str(), 1);
    setenv("TMPDIR", folder->path.c_str(), 1);
  }
  ~RunFolder()
  {
    // A forked copy of the program leaves the folder to the original.
    if (folder && getpid() != owner)
      folder->path.clear();
  }

private:
  const pid_t owner = getpid();
  std::optional<TempDir> folder;
};
__attribute__((init_priority(101))) RunFolder run_folder;

class ShardOfThisProcessOnly : public ::testing::EmptyTestEventListener
{
  // Called after GoogleTest chose this shard's cases.
  void OnTestProgramStart(const ::testing::UnitTest &) override
  {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }
};
} // namespace

int main(int argc, char **argv)
{
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ShardOfThisProcessOnly);
  return RUN_ALL_TESTS();
}
