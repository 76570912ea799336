// The holders of a busy file: of the processes that keep it open only a
// stale copy of our own program (one that no longer listens on its
// single-instance socket) is closed; our alive twin, other programs and
// this process are only logged. The copies are this test binary again,
// running the disabled child test below.
#include "ovd_testChild.h"

#include <ovload/ovd_process.h>

#include <ov_childProcess.h>
#include <ov_logCapture.h>
#include <single_instance.h>

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{
const char *const FILE_VARIABLE = "OVD_HOLD_FILE";
const char *const READY_VARIABLE = "OVD_HOLD_READY";
const char *const LISTEN_VARIABLE = "OVD_HOLD_LISTEN";

bool wait_for_file(const OvPath &path)
{
  for (int i = 0; i < 500 && !ov_file_exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ov_file_exists(path);
}

// Starts a copy of this program holding `file` open, listening on a
// single-instance socket when `listen_name` is given; false when it did not
// get that far.
bool start_holder(TestChild &child, const OvPath &file, const OvPath &ready, const std::string &listen_name)
{
  setenv(FILE_VARIABLE, file.c_str(), 1);
  setenv(READY_VARIABLE, ready.c_str(), 1);
  if (!listen_name.empty())
    setenv(LISTEN_VARIABLE, listen_name.c_str(), 1);
  const bool started = child.start("FileBlockers.DISABLED_ChildHoldsTheFile");
  for (const char *name : {FILE_VARIABLE, READY_VARIABLE, LISTEN_VARIABLE})
    unsetenv(name);
  return started && wait_for_file(ready);
}
} // namespace

TEST(FileBlockers, DISABLED_ChildHoldsTheFile)
{
  ASSERT_TRUE(getenv(FILE_VARIABLE) && getenv(READY_VARIABLE));
  const int fd = open(getenv(FILE_VARIABLE), O_RDONLY);
  ASSERT_GE(fd, 0);
  SingleInstanceListener listener([](uint8_t, void *) {}, nullptr);
  if (const char *name = getenv(LISTEN_VARIABLE))
  {
    ASSERT_EQ(listener.listen(name), SingleInstanceListen::Listening);
  }
  ASSERT_TRUE(ov_write_file(OvPath(getenv(READY_VARIABLE)), "ready"));
  sleep(60);
  close(fd);
}

TEST(FileBlockers, OnlyAStaleCopyOfOurProgramIsClosed)
{
  TempFolder dir;
  const OvPath file = dir.at("locked.bin");
  ASSERT_TRUE(ov_write_file(file, "busy"));
  const int own = open(file.c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  TestChild zombie, twin;
  ASSERT_TRUE(start_holder(zombie, file, dir.at("zombie.ready"), "")) << zombie.output();
  const std::string name = "ovd-blockers-" + std::to_string(getpid());
  ASSERT_TRUE(start_holder(twin, file, dir.at("twin.ready"), name)) << twin.output();
  const pid_t other = ov_spawn({"sh", "-c", "exec sleep 60 < '" + file.text() + "'"}, true);
  ASSERT_GT(other, 0);
  // The shell opened the file before it became sleep (another sleep of the
  // machine tells nothing).
  const auto runs_sleep = [other] {
    char exe[256] = {};
    const std::string link = "/proc/" + std::to_string(other) + "/exe";
    return readlink(link.c_str(), exe, sizeof(exe) - 1) > 0 && std::string(exe).ends_with("/sleep");
  };
  for (int i = 0; i < 250 && !runs_sleep(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(runs_sleep());

  LogCapture log;
  ovd_close_file_blockers(file);
  EXPECT_EQ(log.count("4 blockers of " + file.text()), 1) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("It's our alive twin"), 1);
  EXPECT_EQ(log.count("An our zombie twin detected"), 1);
  EXPECT_EQ(log.count("Process " + std::to_string(zombie.pid) + " has been stopped"), 1);
  int status = 0;
  EXPECT_EQ(waitpid(zombie.pid, &status, WNOHANG), zombie.pid) << "the stale copy still runs";
  zombie.pid = -1;
  EXPECT_EQ(kill(twin.pid, 0), 0) << "the alive twin was closed";
  EXPECT_EQ(kill(other, 0), 0) << "another program was closed";
  kill(other, SIGKILL);
  close(own);
}

TEST(FileBlockers, OnlyBusyErrorsLookForHolders)
{
  TempFolder dir;
  const OvPath file = dir.at("held.bin");
  ASSERT_TRUE(ov_write_file(file, "x"));
  const struct
  {
    int error;
    bool scanned;
  } cases[] = {{ETXTBSY, true}, {EBUSY, true}, {EACCES, false}, {ENOENT, false}, {ENOSPC, false}};
  for (const auto &c : cases)
  {
    LogCapture log;
    ovd_close_blockers_on_sharing_violation(file, c.error);
    EXPECT_EQ(log.count("0 blockers of " + file.text()), c.scanned ? 1 : 0) << c.error;
  }
}
