// Logs the call stacks of every other thread of the process.
//
// Each thread is asked in turn, by a signal sent to it alone, to walk its own
// frame-pointer chain into a shared slot; the asking thread waits a bounded
// time for the answer, so a thread that cannot answer is only reported.
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_threadId.h>

#include <atomic>
#include <dirent.h>
#include <mutex>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr int DUMP_SIGNAL = SIGURG; // ignored by default, so a late delivery is harmless
constexpr int THREAD_STACK_DEPTH = 32;
constexpr int ANSWER_WAIT_MSEC = 200;

void *slot_stack[THREAD_STACK_DEPTH];
std::atomic<int> slot_count{-1};

void answer_dump_request(int, siginfo_t *, void *ctx)
{
  const ucontext_t *uc = static_cast<const ucontext_t *>(ctx);
  int n = call_stack_from_frame(slot_stack, THREAD_STACK_DEPTH, reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RIP]),
    reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RBP]));
  slot_count.store(n, std::memory_order_release);
}

bool wait_for_answer()
{
  for (int waited = 0; waited < ANSWER_WAIT_MSEC; waited++)
  {
    if (slot_count.load(std::memory_order_acquire) >= 0)
      return true;
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return false;
}
} // namespace

void dump_all_thread_callstacks()
{
  static std::mutex one_dump_at_a_time;
  std::lock_guard<std::mutex> guard(one_dump_at_a_time);

  struct sigaction sa{}, old{};
  sa.sa_sigaction = answer_dump_request;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(DUMP_SIGNAL, &sa, &old);

  logdbg("\n\n\n=====begin threads dump=====\n");
  int visited = 0;
  pid_t self = pid_t(get_current_thread_id());
  if (DIR *dir = opendir("/proc/self/task"))
  {
    static char text[8192];
    while (dirent *e = readdir(dir))
    {
      pid_t tid = pid_t(atoi(e->d_name));
      if (tid <= 0 || tid == self)
        continue;
      visited++;
      debug_set_line_end(false);
      logdbg("#%d: ", visited);
      slot_count.store(-1);
      if (syscall(SYS_tgkill, getpid(), tid, DUMP_SIGNAL) == 0 && wait_for_answer())
        format_call_stack(text, sizeof(text), slot_stack, slot_count.load());
      else
        kvl_snprintf(text, sizeof(text), "n/a");
      logdbg("thread 0x%x(%d) - %s", tid, tid, text);
    }
    closedir(dir);
  }
  logdbg("\n\n\n=====end threads dump (%d total)=====\n", visited);
  sigaction(DUMP_SIGNAL, &old, nullptr);
}
