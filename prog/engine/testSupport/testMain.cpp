// The entry of every test program: GoogleTest's, but a program run as one
// shard of several (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) does not hand
// the shard to the processes its tests start. Tests that start the program
// itself to run one case there would otherwise find that case filtered out
// whenever it belongs to another shard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{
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
