// Assertions, the fatal sequence and the process exit path.
#include "kernelReport.h"
#include "sourcePath.h"

#include <util/kvl_fatal.h>
#include <util/kvl_exception.h>
#include <util/kvl_log.h>
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_critSec.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Turns a failed check or a fatal error into a log report and, unless the handler hook declines,
// into the end of the process. kernel_fatal_error_at records the position and call stack, and
// fatal_error builds its report from them, asks the handler hook, calls the message box hook and
// leaves through quit_process. A caught exception takes a separate path that can end in _Exit.
constexpr int ASSERT_TEXT_SIZE = 1024;
constexpr int FATAL_MESSAGE_SIZE = 4096;
constexpr int CALL_STACK_TEXT_SIZE = 8192;
constexpr int FATAL_STACK_DEPTH = 64;

struct FatalContext
{
  const char *file = "";
  int line = 0;
  void *stack[FATAL_STACK_DEPTH];
  int stackCount = 0;
};
// One per thread, so threads failing together keep their own position and stack. A direct call to
// fatal_error reports what its thread recorded last, or empty values.
thread_local FatalContext fatal_context;

std::atomic<int> fatal_in_progress{0};
int fatal_exit_code = 1;
int crash_exit_code = 2;

CritSecStorage quit_lock;

// Hooks that are running; a hook already on the stack is not called again,
// so a hook that itself fails fatally does not recurse.
struct HookReentryStack
{
  static constexpr int SLOTS = 16;
  std::atomic<const void *> slots[SLOTS];
  std::atomic<int> top{0};

  bool isRunning(const void *hook) const
  {
    int n = top.load();
    for (int i = 0; i < n && i < SLOTS; i++)
      if (slots[i].load() == hook)
        return true;
    return false;
  }
  void push(const void *hook)
  {
    // Hooks nested deeper than 16 are counted but not stored, which keeps push and pop balanced;
    // isRunning cannot see those.
    int i = top.fetch_add(1);
    if (i < SLOTS)
      slots[i] = hook;
  }
  void pop()
  {
    int i = top.fetch_sub(1) - 1;
    if (i >= 0 && i < SLOTS)
      slots[i] = nullptr;
  }
} hook_stack;

} // namespace

bool (*fatal_handler_hook)(const char *, const char *, const char *, int) = nullptr;
void (*fatal_message_box_hook)(const char *, const char *, const char *) = nullptr;

void set_fatal_exit_code(int code) { fatal_exit_code = code; }
void set_crash_exit_code(int code) { crash_exit_code = code; }
int get_fatal_exit_code() { return fatal_exit_code; }
int get_crash_exit_code() { return crash_exit_code; }
bool is_fatal_in_progress() { return fatal_in_progress.load() != 0; }
void mark_fatal_in_progress() { fatal_in_progress.store(1); }

bool is_debugger_present()
{
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return false;
  char line[256];
  long tracer = 0;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "TracerPid:", 10) == 0)
    {
      tracer = strtol(line + 10, nullptr, 10);
      break;
    }
  fclose(f);
  return tracer != 0;
}

// Until this has run, created is false and fatal_error goes on without the lock.
void init_quit_critsec() { create_critical_section(quit_lock, "quitcrit"); }

// The message is formatted with its own arguments first; the report built
// around it is then passed on as plain text, never used as a format.
bool report_assert_failure(bool verify, const char *file, int line, const char *func, const char *expr, const char *fmt,
  const KorvelSafeArg *args, int count)
{
  char msg[ASSERT_TEXT_SIZE] = "";
  if (fmt)
    KorvelSafeArg::print_fmt(msg, sizeof(msg), fmt, args, count);
  char text[ASSERT_TEXT_SIZE];
  int len = kvl_snprintf(text, sizeof(text), "%s failed in %s:%d,%s() :\n\"%s\"%s%s\n", verify ? "verify" : "assert", file, line,
    func, expr, msg[0] ? "\n\n" : "", msg);
  // A text that fills the buffer, at 1023 characters or more, gets its last four bytes replaced by
  // three dots and the terminator.
  if (len >= int(sizeof(text)) - 1)
    memcpy(text + sizeof(text) - 4, "...", 4);
  // Under a debugger the failure is only logged, and true tells the caller that no fatal sequence
  // ran.
  if (is_debugger_present())
  {
    logerr("%s", text);
    debug_flush_logs();
    return true;
  }
  kvl_fatal_at(file, line, "%s", text);
  return false;
}

void kernel_fatal_error_at(const char *file, int line, const char *fmt, const KorvelSafeArg *args, int count)
{
  const char *shown = skip_source_path_prefix(file);
  fatal_context.file = shown ? shown : "";
  fatal_context.line = line;
  fatal_context.stackCount = capture_call_stack(fatal_context.stack, FATAL_STACK_DEPTH, 1);
  fatal_error(fmt, args, count);
}

void fatal_error(const char *fmt, const KorvelSafeArg *args, int count)
{
  mark_fatal_in_progress();
  // The try comes first only so that a thread about to wait leaves a trace in the log.
  if (quit_lock.created && !try_enter_critical_section(quit_lock))
  {
    logdbg("%s", "enter_quit_critsec");
    enter_critical_section(quit_lock);
  }
  debug_flush_logs();

  // Static, so 12 KiB need not fit on the stack of the failing thread; the quit lock keeps a
  // second thread from overwriting them.
  static char message[FATAL_MESSAGE_SIZE];
  static char stackText[CALL_STACK_TEXT_SIZE];
  KorvelSafeArg::print_fmt(message, sizeof(message), fmt, args, count);
  format_call_stack(stackText, sizeof(stackText), fatal_context.stack, fatal_context.stackCount);
  logmessage(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n%s", fatal_context.file, fatal_context.line, message, stackText);
  debug_flush_logs();

  if (auto hook = fatal_handler_hook; hook && !hook_stack.isRunning((const void *)hook))
  {
    hook_stack.push((const void *)hook);
    bool goOn = hook(message, stackText, fatal_context.file, fatal_context.line);
    hook_stack.pop();
    // False from the hook cancels the shutdown: the lock is released so that other threads can
    // report, and the caller carries on.
    if (!goOn)
    {
      if (quit_lock.created)
        leave_critical_section(quit_lock);
      fatal_in_progress = 0;
      return;
    }
  }
  run_quit_handlers();
  debug_flush_logs();
  if (auto box = fatal_message_box_hook; box && !hook_stack.isRunning((const void *)box))
  {
    hook_stack.push((const void *)box);
    box("FATAL ERROR", message, stackText);
    hook_stack.pop();
  }
  // The quit lock is still held here, so another thread that fails meanwhile waits in fatal_error
  // while the process exits.
  quit_process(fatal_exit_code);
}

void run_quit_handlers() { debug_flush_logs(); }

void quit_process(int exit_code)
{
  // -1 skips the quit handlers and the shutdown record, but the process still exits.
  if (exit_code != -1)
  {
    run_quit_handlers();
    logdbg("shutdown with code %d\n", exit_code);
  }
  logdbg("Exit with code %d\n", exit_code);
  flush_all_std_and_debug();
  exit(exit_code);
}

KorvelException::KorvelException(int c, const char *d) : code(c), description(d)
{
  // Captured at construction, because unwinding has already removed the throwing frames when a
  // handler reports the exception.
  capture_call_stack(callStack, CALL_STACK_DEPTH, 1);
}

void report_caught_exception(const KorvelException &e, bool end_program)
{
  static char stackText[CALL_STACK_TEXT_SIZE];
  format_call_stack(stackText, sizeof(stackText), e.callStack, KorvelException::CALL_STACK_DEPTH);
  logmessage(LOGLEVEL_FATAL, "CATCHED EXCEPTION: %s\n%s", e.description, stackText);
  if (!end_program)
    return;
  if (fatal_message_box_hook)
    fatal_message_box_hook("Exception", e.description, stackText);
  debug_flush_logs();
  // _Exit runs no exit handlers or static destructors and need not flush stdio, so buffered output
  // is written out first.
  fflush(stdout);
  fflush(stderr);
  _Exit(crash_exit_code);
}
