// Debug output to the console handle.
#include <osApiWrappers/kvl_dbgStr.h>

#include <atomic>
#include <string.h>
#include <unistd.h>

namespace
{
std::atomic<intptr_t> console_handle{-1};
}

void debug_output_text(const char *text, size_t len)
{
  intptr_t fd = console_handle.load(std::memory_order_relaxed);
  if (fd < 0 || !text)
    return;
  while (len > 0)
  {
    ssize_t n = write(int(fd), text, len);
    if (n <= 0)
      return;
    text += n;
    len -= size_t(n);
  }
}

void debug_output_text(const char *text) { debug_output_text(text, text ? strlen(text) : 0); }
void debug_set_console_handle(intptr_t handle) { console_handle.store(handle); }
intptr_t debug_get_console_handle() { return console_handle.load(); }
