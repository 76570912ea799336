// Debug output to the console handle.
//
// Every write registers in the current phase's count of writers before it
// loads the handle. Replacing the handle opens a new phase and waits for the
// writers of the old one, so that the caller may close the old descriptor:
// writes that start meanwhile count in the new phase and never hold it up.
#include <osApiWrappers/kvl_dbgStr.h>

#include <atomic>
#include <mutex>
#include <sched.h>
#include <string.h>
#include <unistd.h>

namespace
{
std::atomic<intptr_t> console_handle{-1};
std::atomic<unsigned> phase{0};
std::atomic<int> writers[2];
std::mutex replacing;

// The phase the write counts in; it ends with `writers[phase & 1]--`.
unsigned register_writer()
{
  for (;;)
  {
    const unsigned p = phase.load();
    writers[p & 1]++;
    if (phase.load() == p)
      return p;
    writers[p & 1]--;
  }
}
} // namespace

void debug_output_text(const char *text, size_t len)
{
  if (!text)
    return;
  const unsigned p = register_writer();
  const intptr_t fd = console_handle.load();
  while (fd >= 0 && len > 0)
  {
    ssize_t n = write(int(fd), text, len);
    if (n <= 0)
      break;
    text += n;
    len -= size_t(n);
  }
  writers[p & 1]--;
}

void debug_output_text(const char *text) { debug_output_text(text, text ? strlen(text) : 0); }

void debug_set_console_handle(intptr_t handle)
{
  std::lock_guard<std::mutex> guard(replacing);
  console_handle.store(handle);
  const unsigned old = phase.fetch_add(1);
  while (writers[old & 1].load() != 0)
    sched_yield();
}

intptr_t debug_get_console_handle() { return console_handle.load(); }
