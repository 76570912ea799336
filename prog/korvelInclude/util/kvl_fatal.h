// Fatal errors, assertions and the process exit path.
//
// A failed assertion, an explicit fatal error, an engine exception that
// reaches the program's entry or a crash signal ends the program in a
// controlled way: the reason and the call stack go to the log, the fatal
// handler (the crash-report binder in the launcher) and the fatal message
// box get a chance to act, and the process exits with a fixed code.
#pragma once

#include <util/kvl_safeArg.h>
#include <stdint.h>
#include <stddef.h>
#include <signal.h>
#include <ucontext.h>

// Called for a failed check; true asks the caller to break into the debugger.
extern bool (*assert_failure_hook)(bool verify, const char *file, int line, const char *func, const char *expr,
  const char *fmt, const KorvelSafeArg *args, int count);
// Called by the fatal sequence; false cancels the fatal error.
extern bool (*fatal_handler_hook)(const char *msg, const char *call_stack, const char *file, int line);
// Shows the fatal message to the user.
extern void (*fatal_message_box_hook)(const char *title, const char *msg, const char *call_stack);

// The default assert_failure_hook: a failed check is fatal unless a debugger
// is attached (then it is logged at level E and true is returned).
bool report_assert_failure(bool verify, const char *file, int line, const char *func, const char *expr, const char *fmt,
  const KorvelSafeArg *args, int count);

// Records the location and the call stack, then runs fatal_error.
void fatal_error_at(const char *file, int line, const char *fmt, const KorvelSafeArg *args, int count);
// The fatal sequence; returns only when the fatal handler cancels it.
void fatal_error(const char *fmt, const KorvelSafeArg *args, int count);
// Runs the quit handlers, logs the exit and ends the process through exit().
[[noreturn]] void quit_process(int exit_code);
void run_quit_handlers();
// Creates the lock that lets one thread at a time run the fatal sequence.
void init_quit_critsec();
// True once a fatal error or a crash is being handled.
bool is_fatal_in_progress();
// Set on entry to the fatal sequence and the crash path (async-signal-safe).
void mark_fatal_in_progress();

// Exit codes of the fatal path (default 1) and of crashes and caught engine
// exceptions (default 2). Programs that give these codes other meanings set
// their own.
void set_fatal_exit_code(int code);
void set_crash_exit_code(int code);
int get_fatal_exit_code();
int get_crash_exit_code();

bool is_debugger_present();

template <class... A>
inline void kvl_fatal_at(const char *file, int line, const char *fmt, const A &...a)
{
  if constexpr (sizeof...(A) == 0)
    fatal_error_at(file, line, fmt, nullptr, 0);
  else
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)...};
    fatal_error_at(file, line, fmt, args, int(sizeof...(A)));
  }
}

template <class... A>
inline bool kvl_assert_failed(bool verify, const char *file, int line, const char *func, const char *expr,
  const char *fmt, const A &...a)
{
  if (!assert_failure_hook)
    return false;
  if constexpr (sizeof...(A) == 0)
    return assert_failure_hook(verify, file, line, func, expr, fmt, nullptr, 0);
  else
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)...};
    return assert_failure_hook(verify, file, line, func, expr, fmt, args, int(sizeof...(A)));
  }
}

inline void kvl_debug_break() { __asm__ volatile("int3"); }
#define KVL_DEBUG_BREAK() kvl_debug_break()

#define KVL_FATAL(...) kvl_fatal_at(__FILE__, __LINE__, __VA_ARGS__)

// Checks that hold in every build. KVL_VERIFY evaluates its expression in
// every build too; both report through assert_failure_hook.
#define KVL_ASSERTF(expr, ...)                                                                  \
  do                                                                                            \
  {                                                                                             \
    if (__builtin_expect(!(expr), 0) && kvl_assert_failed(false, __FILE__, __LINE__, __func__, #expr, __VA_ARGS__)) \
      KVL_DEBUG_BREAK();                                                                        \
  } while (0)
#define KVL_ASSERT(expr) KVL_ASSERTF(expr, nullptr)
#define KVL_VERIFYF(expr, ...)                                                                 \
  do                                                                                            \
  {                                                                                             \
    if (__builtin_expect(!(expr), 0) && kvl_assert_failed(true, __FILE__, __LINE__, __func__, #expr, __VA_ARGS__)) \
      KVL_DEBUG_BREAK();                                                                        \
  } while (0)
#define KVL_VERIFY(expr) KVL_VERIFYF(expr, nullptr)
// Asserts, then returns `ret` from the calling function when the check failed
// and the program goes on (a debugger continued, or a hook let it pass).
#define KVL_ASSERT_RETURN(expr, ...)                                                     \
  do                                                                                     \
  {                                                                                      \
    if (__builtin_expect(!(expr), 0))                                                    \
    {                                                                                    \
      if (kvl_assert_failed(false, __FILE__, __LINE__, __func__, #expr, nullptr))        \
        KVL_DEBUG_BREAK();                                                               \
      return __VA_ARGS__;                                                                \
    }                                                                                    \
  } while (0)

// Crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, and SIGTRAP, the
// breakpoint, which a debugger takes before us) are handled on an
// alternate stack: the crash is logged with async-signal-safe writes, a dump
// is written next to the log, and the process exits with the crash code.
void install_hw_exception_handlers();
void remove_hw_exception_handlers();
// While on, other code cannot replace the crash-signal handlers through
// sigaction or signal: such calls change nothing and report success (the
// crash reporter turns it on, as its handler must stay the one that runs).
void protect_hw_exception_handlers(bool on);

// The crash path runs in this order on the first crashing thread: the fatal
// state is set, the records the log still buffers are written out, the
// crash text and call stack go to the log, crash_dump_filter_hook may
// redirect or decline the dump, the dump is written, crash_report_hook runs,
// the process ends. A thread that crashes meanwhile waits for that end (up to
// 20 s). Both hooks run in signal context: async-signal-safe code only.
//
// Receives the signal and the default dump path (a buffer of `size` bytes,
// empty when no log path is set; it may be rewritten); false writes no dump.
extern bool (*crash_dump_filter_hook)(int signo, const siginfo_t *info, const ucontext_t *context, char *dump_path,
  size_t size);
// Called after the dump with the path it was written to (empty when none
// was written or the write failed).
extern void (*crash_report_hook)(const char *dump_path);

// Logs the call stacks of every other thread of the process.
void dump_all_thread_callstacks();

class KorvelException;
// Logs an engine exception that escaped; ends the program when asked.
void report_caught_exception(const KorvelException &e, bool end_program);
