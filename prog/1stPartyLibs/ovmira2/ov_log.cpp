// The log's process-wide state: the sink, the two switches and the lock. The
// lock is a static whose construction the language makes happen once, however
// many threads log first together, and it is never destroyed, so threads
// still logging while the process exits find it whole.
#include "ov_log.h"

#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_threadId.h>

#include <stdio.h>
#include <string>

namespace
{
void debug_output_sink(const char *text) { debug_output_text(text); }

OvLogSink sink = debug_output_sink;
bool newline_after_line = true;
bool thread_prefix = false;

KvlCritSec &log_lock()
{
  static KvlCritSec *lock = new KvlCritSec("ov_log");
  return *lock;
}

std::string format_text(const char *fmt, va_list args)
{
  va_list again;
  va_copy(again, args);
  char small[512];
  int n = vsnprintf(small, sizeof(small), fmt, args);
  std::string text;
  if (n >= int(sizeof(small)))
  {
    text.resize(size_t(n));
    vsnprintf(text.data(), size_t(n) + 1, fmt, again);
  }
  else if (n > 0)
    text.assign(small, size_t(n));
  va_end(again);
  return text;
}
} // namespace

void ov_log_lock() { log_lock().lock(); }
void ov_log_unlock() { log_lock().unlock(); }

void ov_log_prefix_thread(const char *text)
{
  if (!text || !text[0] || !sink)
    return;
  if (thread_prefix)
  {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[Thread %d] ", int(get_current_thread_id()));
    sink((prefix + std::string(text)).c_str());
  }
  else
    sink(text);
  if (newline_after_line)
    sink("\n");
}

void ov_log_line(const char *fmt, va_list args)
{
  const std::string text = format_text(fmt, args);
  ov_log_lock();
  ov_log_prefix_thread(text.c_str());
  ov_log_unlock();
}

void ov_log(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  ov_log_line(fmt, args);
  va_end(args);
}

OvLogSink ov_log_set_sink(OvLogSink new_sink)
{
  ov_log_lock();
  OvLogSink old = sink;
  sink = new_sink;
  ov_log_unlock();
  return old;
}

void ov_log_set_newline(bool on) { newline_after_line = on; }
void ov_log_set_thread_prefix(bool on) { thread_prefix = on; }
