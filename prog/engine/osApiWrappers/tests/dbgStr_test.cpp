#include <osApiWrappers/kvl_dbgStr.h>

#include <eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
// The system call a thread of this process waits in, by number ("1 ..." is
// write on x86-64), or "" when it runs.
std::string waiting_call(long tid)
{
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  f >> call;
  return call;
}
} // namespace

// A capture of the log replaces the handle and closes its file while other
// threads may still be writing to it: the replacement returns only once no
// write through the old handle is under way.
TEST(ConsoleHandle, ReplacingItWaitsForAWriteStillUnderWayThroughTheOldOne)
{
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A full pipe of one page: the next write waits for room.
  ASSERT_GT(fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096), 0);
  fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  const char page[4096] = {};
  while (write(pipeEnds[1], page, sizeof(page)) > 0)
  {}
  fcntl(pipeEnds[1], F_SETFL, 0);
  const intptr_t previous = debug_get_console_handle();
  debug_set_console_handle(pipeEnds[1]);

  std::atomic<long> writerTid{0};
  std::thread writer([&] {
    writerTid = long(syscall(SYS_gettid));
    debug_output_text("late line\n");
  });
  ASSERT_TRUE(eventually([&] { return writerTid != 0 && waiting_call(writerTid) == "1"; }));
  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    debug_set_console_handle(previous);
    replaced = true;
  });
  EXPECT_FALSE(eventually([&] { return replaced.load(); }, std::chrono::milliseconds(200)))
    << "the handle was replaced while a write through it waited";
  char drained[sizeof(page)];
  EXPECT_GT(read(pipeEnds[0], drained, sizeof(drained)), 0);
  writer.join();
  replacer.join();
  EXPECT_TRUE(replaced);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}
