/*
 * Stores the kernel id of the thread that counts as main and compares the caller's id with it.
 */
#include <osApiWrappers/kvl_threadId.h>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::atomic<int64_t> main_thread_id{0};

struct RecordLoadingThread
{
  // Runs during static initialization, so the loading thread is main until another thread calls
  // init_main_thread_id().
  RecordLoadingThread() { init_main_thread_id(); }
} record_loading_thread;
} // namespace

int64_t get_current_thread_id()
{
  // Cached per thread, so each thread makes the system call once.
  thread_local int64_t id = int64_t(syscall(SYS_gettid));
  return id;
}

void init_main_thread_id()
{
  main_thread_id.store(get_current_thread_id());
}

int64_t get_main_thread_id() { return main_thread_id.load(); }
bool is_main_thread() { return get_current_thread_id() == main_thread_id.load(std::memory_order_relaxed); }
