// The capture round is a generation number: a thread parks only while the
// released generation is below the one it answered, so a late signal (after
// the writer gave up on it) returns at once instead of parking for ever.
#include "thread_capture.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr long ANSWER_LIMIT_NS = 300L * 1000 * 1000; // for all threads together

// A tid of 0 marks a slot whose thread could not be signalled; context stays null until the
// thread's handler has answered.
struct Slot
{
  std::atomic<pid_t> tid{0};
  std::atomic<const ucontext_t *> context{nullptr};
};
Slot slots[CAPTURE_MAX_THREADS];
std::atomic<int> slot_count{0};
std::atomic<uint32_t> round_gen{0};
std::atomic<uint32_t> released_gen{0};
bool prepared = false;

int capture_signal() { return SIGRTMIN + 6; }

pid_t own_tid() { return pid_t(syscall(SYS_gettid)); }

long futex(std::atomic<uint32_t> *word, int op, uint32_t val)
{
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, val, nullptr, nullptr, 0);
}

int64_t now_ns()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void on_capture(int, siginfo_t *, void *ctx)
{
  // The interrupted code may be between a failed call and its look at errno, which the system
  // calls below can change.
  const int saved_errno = errno;
  const uint32_t gen = round_gen.load(std::memory_order_acquire);
  const pid_t me = own_tid();
  const int n = slot_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++)
    if (slots[i].tid.load(std::memory_order_relaxed) == me)
    {
      // Pairs with the writer's acquire load. The context lies in this thread's signal frame, so
      // the pointer is good only until the handler returns.
      slots[i].context.store(static_cast<const ucontext_t *>(ctx), std::memory_order_release);
      break;
    }
  // The futex sleeps only if the word still holds r, so a release between the load and the call is
  // not missed, and the loop checks again after a stray wake-up. In the first round gen is 1 and
  // released_gen 0, so the thread parks until 1 is stored; a handler that starts after that finds
  // 1 < 1 false and returns.
  for (uint32_t r; (r = released_gen.load(std::memory_order_acquire)) < gen;)
    futex(&released_gen, FUTEX_WAIT_PRIVATE, r);
  errno = saved_errno;
}

struct LinuxDirent64
{
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// 0 stands for a name that is not a number, such as the "." and ".." entries of the task
// directory.
pid_t parse_tid(const char *s)
{
  pid_t v = 0;
  if (!*s)
    return 0;
  for (; *s; s++)
  {
    if (*s < '0' || *s > '9')
      return 0;
    v = v * 10 + (*s - '0');
  }
  return v;
}
} // namespace

void thread_capture_prepare()
{
  if (prepared)
    return;
  prepared = true;
  struct sigaction sa{};
  sa.sa_sigaction = on_capture;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(capture_signal(), &sa, nullptr);
}

int thread_capture_stop_others(pid_t except_a, pid_t except_b, CapturedThread *out, int max)
{
  if (!prepared)
    return 0;
  if (max > CAPTURE_MAX_THREADS)
    max = CAPTURE_MAX_THREADS;
  const uint32_t gen = round_gen.load() + 1;
  slot_count.store(0);
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  int n = 0;
  alignas(8) char buf[4096];
  long got;
  while (n < max && (got = syscall(SYS_getdents64, fd, buf, sizeof(buf))) > 0)
    for (long at = 0; at < got && n < max;)
    {
      auto *d = reinterpret_cast<LinuxDirent64 *>(buf + at);
      // Records vary in length, so the step comes from the record itself; it is taken before the
      // continue below can skip the rest.
      at += d->reclen;
      pid_t tid = parse_tid(d->name);
      if (tid == 0 || tid == except_a || tid == except_b)
        continue;
      slots[n].tid.store(tid);
      slots[n].context.store(nullptr);
      n++;
    }
  close(fd);
  slot_count.store(n, std::memory_order_release);
  // Published after the slots are filled and before the first signal: a handler that still saw an
  // earlier, released generation would not park.
  round_gen.store(gen, std::memory_order_release);

  const pid_t pid = getpid();
  for (int i = 0; i < n; i++)
    if (syscall(SYS_tgkill, pid, slots[i].tid.load(), capture_signal()) != 0)
      slots[i].tid.store(0); // ended meanwhile
  const int64_t deadline = now_ns() + ANSWER_LIMIT_NS;
  for (;;)
  {
    bool all = true;
    for (int i = 0; i < n && all; i++)
      all = slots[i].tid.load() == 0 || slots[i].context.load(std::memory_order_acquire) != nullptr;
    if (all || now_ns() > deadline)
      break;
    sched_yield();
  }
  // A thread that did not answer in time is still listed, with a null context, so the caller has
  // to check the pointer.
  int count = 0;
  for (int i = 0; i < n; i++)
    if (pid_t tid = slots[i].tid.load())
      out[count++] = {tid, slots[i].context.load(std::memory_order_acquire)};
  return count;
}

void thread_capture_release()
{
  // The store comes before the wake, since a woken thread that still read the old value would go
  // back to sleep.
  released_gen.store(round_gen.load(), std::memory_order_release);
  futex(&released_gen, FUTEX_WAKE_PRIVATE, INT32_MAX);
}
