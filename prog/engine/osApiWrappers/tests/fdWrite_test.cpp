#include <osApiWrappers/kvl_fdWrite.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <string>
#include <unistd.h>

namespace
{
// A write call that takes at most `FD_WRITE_STEP` bytes a call, fails with
// EINTR on the calls listed in `FD_WRITE_INTERRUPTED` and fails for good
// (`FD_WRITE_FAIL_ERRNO`, or writes nothing when 0) once `FD_WRITE_LIMIT`
// bytes were taken.
struct FdWriteScript
{
  size_t step;
  int interruptedCalls; // the first calls interrupted
  size_t limit;
  int failErrno;
};
FdWriteScript fd_write_script;
std::string fd_write_taken;
int fd_write_calls = 0;

ssize_t scripted_write(int, const void *data, size_t size)
{
  // Interrupted calls are counted too, so a script with 2 fails exactly the first two calls and
  // takes no bytes in them.
  if (fd_write_calls++ < fd_write_script.interruptedCalls)
  {
    errno = EINTR;
    return -1;
  }
  if (fd_write_taken.size() >= fd_write_script.limit)
  {
    // Returning 0 leaves errno alone, so the caller sees a write without progress and no error
    // code.
    if (fd_write_script.failErrno == 0)
      return 0;
    errno = fd_write_script.failErrno;
    return -1;
  }
  // With step 5 and limit 8, the first call takes 5 bytes and the second 3. The third finds the
  // limit reached and fails.
  size = std::min({size, fd_write_script.step, fd_write_script.limit - fd_write_taken.size()});
  fd_write_taken.append(static_cast<const char *>(data), size);
  return ssize_t(size);
}
} // namespace

TEST(WriteAll, ContinuesShortAndInterruptedWritesAndReportsWhatStopsIt)
{
  const std::string text = "0123456789abcdefghij";
  struct Case
  {
    const char *name;
    FdWriteScript script;
    bool written;
    size_t taken;
    int errnoAfter;
  } cases[] = {
    {"one write", {100, 0, 100, 0}, true, 20, 0},
    {"three bytes a call", {3, 0, 100, 0}, true, 20, 0},
    {"interrupted twice first", {7, 2, 100, 0}, true, 20, 0},
    {"disk full after 8 bytes", {5, 0, 8, ENOSPC}, false, 8, ENOSPC},
    {"nothing written", {5, 0, 0, 0}, false, 0, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    fd_write_script = c.script;
    fd_write_taken.clear();
    fd_write_calls = 0;
    errno = 0;
    EXPECT_EQ(write_all(7, text.data(), text.size(), scripted_write), c.written);
    EXPECT_EQ(fd_write_taken, text.substr(0, c.taken));
    // A script that writes nothing sets no errno, so there is none to compare.
    if (!c.written && c.errnoAfter)
    {
      EXPECT_EQ(errno, c.errnoAfter);
    }
  }
}

TEST(WriteAll, WritesThroughTheSystemCallByDefault)
{
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_TRUE(write_all(ends[1], "hello", 5));
  // An empty write succeeds and adds nothing: the read below still gets 5 bytes.
  EXPECT_TRUE(write_all(ends[1], "", 0));
  close(ends[1]);
  char got[16] = {};
  EXPECT_EQ(read(ends[0], got, sizeof(got)), 5);
  EXPECT_STREQ(got, "hello");
  close(ends[0]);
  EXPECT_FALSE(write_all(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
}
