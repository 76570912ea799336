// Crash signals: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
//
// The handler runs on an alternate stack (every engine thread installs its
// own) and does only async-signal-safe work: what the log stream still
// buffers is written out raw, the text goes into static buffers prepared in
// advance and out through write(2) to the log file and the console, without
// the log lock; the dump goes next to the log. Then the process ends with
// the crash code. The first crashing thread owns the report; a thread that
// crashes while it runs waits for the owner to end the process.
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_signalSafeText.h>
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_threadId.h>
#include <crash_dump.h>
#include <signal_guard.h>
#include <signal_stack.h>

#include <atomic>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int CRASH_STACK_DEPTH = 48;
// Long enough for a dump of every thread with full memory off; a wait that
// runs out means the owner itself hangs.
constexpr int OTHER_CRASH_WAIT_MS = 20000;
constexpr uint64_t PAGE_FAULT_WRITE = 2;  // x86-64 page-fault error code bits
constexpr uint64_t PAGE_FAULT_FETCH = 16;

char exception_text[2048];
char dump_path[4096 + 32];
void *crash_stack[CRASH_STACK_DEPTH];
long utc_offset_seconds = 0;
std::atomic<pid_t> crash_owner{0}; // the thread that writes the report
struct sigaction previous[sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0])];
bool installed = false;

const char *signal_name(int sig)
{
  switch (sig)
  {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

const char *signal_kind(int sig, int code)
{
  switch (sig)
  {
    case SIGSEGV: return "access violation";
    case SIGBUS: return code == BUS_ADRALN ? "misaligned data access" : "page is inaccessible";
    case SIGILL: return code == ILL_PRVOPC ? "priv instruction" : "illegal opcode";
    case SIGABRT: return "abort";
    case SIGTRAP: return "breakpoint";
    case SIGFPE:
      switch (code)
      {
        case FPE_INTDIV: return "integer /0";
        case FPE_INTOVF: return "integer overflow";
        case FPE_FLTDIV: return "floating point /0";
        case FPE_FLTOVF: return "floating point overflow";
        case FPE_FLTUND: return "floating point underflow";
        default: return "floating point error";
      }
    default: return "*unknown type*";
  }
}

int log_fd()
{
  const char *path = get_log_filename();
  if (!path[0])
    return -1;
  if (path[0] == '*')
    return STDOUT_FILENO;
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Writes a record to the log file and the console handle.
void emit(int fd, const char *text, size_t len)
{
  write_all(fd, text, len);
  intptr_t console = debug_get_console_handle();
  if (console >= 0 && console != fd)
    write_all(int(console), text, len);
}

void build_exception_text(int sig, const siginfo_t *si, const ucontext_t *uc)
{
  const greg_t *r = uc->uc_mcontext.gregs;
  SignalSafeText t(exception_text, sizeof(exception_text));
  t.str("[F] Exception occured. Game will be closed!\n\nException details: ").str(signal_name(sig)).str(" (").dec(sig);
  t.str(") at ").hex(uint64_t(r[REG_RIP]), 8).str(": ").str(signal_kind(sig, si->si_code)).str("\n");
  if (sig == SIGSEGV)
  {
    uint64_t err = uint64_t(r[REG_ERR]);
    const char *op = err & PAGE_FAULT_FETCH ? "execute at" : err & PAGE_FAULT_WRITE ? "write to" : "read";
    t.str("  attempt to ").str(op).str(" memory at ").hex(uint64_t(uintptr_t(si->si_addr)), 8).str("\n");
  }
  t.str("\n   CS:").hex(uint64_t(r[REG_CSGSFS]) & 0xFFFF, 4).str(" RIP:").hex(uint64_t(r[REG_RIP]), 16);
  t.str(" RSP:").hex(uint64_t(r[REG_RSP]), 16).str(" RBP:").hex(uint64_t(r[REG_RBP]), 16).str("\n");
  t.str("  RAX:").hex(uint64_t(r[REG_RAX]), 16).str(" RBX:").hex(uint64_t(r[REG_RBX]), 16);
  t.str(" RCX:").hex(uint64_t(r[REG_RCX]), 16).str(" RDX:").hex(uint64_t(r[REG_RDX]), 16).str("\n");
  t.str("  RSI:").hex(uint64_t(r[REG_RSI]), 16).str(" RDI:").hex(uint64_t(r[REG_RDI]), 16);
  t.str("  R8:").hex(uint64_t(r[REG_R8]), 16).str("  R9:").hex(uint64_t(r[REG_R9]), 16).str("\n");
  t.str("  R10:").hex(uint64_t(r[REG_R10]), 16).str(" R11:").hex(uint64_t(r[REG_R11]), 16);
  t.str(" R12:").hex(uint64_t(r[REG_R12]), 16).str(" R13:").hex(uint64_t(r[REG_R13]), 16).str("\n");
  t.str("  R14:").hex(uint64_t(r[REG_R14]), 16).str(" R15:").hex(uint64_t(r[REG_R15]), 16);
  t.str("   EFLAGS:").hex(uint64_t(r[REG_EFL]) & 0xFFFFFFFF, 8).str("\n");
}

// "<log path>-HH.MM.SS.dmp" in local time (the zone offset was read at install).
bool build_dump_path()
{
  const char *base = get_crash_dump_base_path();
  if (!base[0])
    return false;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long day = (long(ts.tv_sec) + utc_offset_seconds) % 86400;
  if (day < 0)
    day += 86400;
  SignalSafeText t(dump_path, sizeof(dump_path));
  t.str(base).str("-").dec(day / 36000).dec(day / 3600 % 10).str(".").dec(day % 3600 / 600).dec(day / 60 % 10);
  t.str(".").dec(day % 60 / 10).dec(day % 10).str(".dmp");
  return true;
}

// A second crash: on the owner's own thread it happened inside the handler,
// which cannot go on; on another thread the owner is still writing the
// report and ends the process when done.
[[noreturn]] void wait_for_crash_owner(pid_t owner, pid_t self)
{
  if (owner != self)
    for (int waited = 0; waited < OTHER_CRASH_WAIT_MS; waited++)
    {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
  _exit(get_crash_exit_code());
}

void crash_handler(int sig, siginfo_t *si, void *ctx)
{
  const pid_t self = pid_t(syscall(SYS_gettid));
  pid_t owner = 0;
  if (!crash_owner.compare_exchange_strong(owner, self))
    wait_for_crash_owner(owner, self);
  mark_fatal_in_progress();
  const ucontext_t *uc = static_cast<const ucontext_t *>(ctx);
  // The records logged before the crash come first.
  debug_write_buffered_log_raw();
  int fd = log_fd();

  build_exception_text(sig, si, uc);
  emit(fd, exception_text, strlen(exception_text));

  const greg_t *r = uc->uc_mcontext.gregs;
  int depth = call_stack_from_frame(crash_stack, CRASH_STACK_DEPTH, reinterpret_cast<void *>(r[REG_RIP]),
    reinterpret_cast<void *>(r[REG_RBP]));
  char header[64];
  SignalSafeText h(header, sizeof(header));
  h.str("[F] Call stack (").dec(depth).str(" frames):\n");
  emit(fd, h.c_str(), h.size());
  if (fd >= 0)
    backtrace_symbols_fd(crash_stack, depth, fd);
  if (intptr_t console = debug_get_console_handle(); console >= 0 && console != fd)
    backtrace_symbols_fd(crash_stack, depth, int(console));

  if (!build_dump_path())
    dump_path[0] = 0;
  bool write_dump = !crash_dump_filter_hook || crash_dump_filter_hook(sig, si, uc, dump_path, sizeof(dump_path));
  if (write_dump && dump_path[0])
  {
    char line[sizeof(dump_path) + 64];
    SignalSafeText l(line, sizeof(line));
    l.str("[F] setupCrashDumpFileName dbgCrashDumpPath = '").str(dump_path).str("'\n");
    emit(fd, l.c_str(), l.size());
    int dfd = crash_dump_create(dump_path);
    bool written = false;
    if (dfd >= 0)
    {
      CrashDumpInfo info;
      info.signo = sig;
      info.siginfo = si;
      info.context = uc;
      info.threadId = self;
      info.stack = crash_stack;
      info.stackCount = depth;
      info.text = exception_text;
      written = crash_dump_write(dfd, info);
      close(dfd);
    }
    clear_crash_dump_base_path();
    if (!written)
      dump_path[0] = 0;
  }
  else
    dump_path[0] = 0;
  if (crash_report_hook)
    crash_report_hook(dump_path);
  if (fd > STDERR_FILENO)
    close(fd);
  _exit(get_crash_exit_code());
}
} // namespace

bool (*crash_dump_filter_hook)(int, const siginfo_t *, const ucontext_t *, char *, size_t) = nullptr;
void (*crash_report_hook)(const char *dump_path) = nullptr;

void install_hw_exception_handlers()
{
  if (installed)
    return;
  installed = true;
  // Everything the handler would otherwise set up lazily is set up now.
  void *prime[2];
  backtrace(prime, 2);
  crash_dump_prepare();
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  utc_offset_seconds = lt.tm_gmtoff;

  // The installing thread keeps its stack for the rest of the process.
  static ThreadSignalStack *installing_thread_stack = new ThreadSignalStack;
  (void)installing_thread_stack;

  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]); i++)
    crash_signal_guard_real_sigaction(CRASH_SIGNALS[i], &sa, &previous[i]);
}

void remove_hw_exception_handlers()
{
  if (!installed)
    return;
  for (size_t i = 0; i < sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]); i++)
    crash_signal_guard_real_sigaction(CRASH_SIGNALS[i], &previous[i], nullptr);
  installed = false;
}

void protect_hw_exception_handlers(bool on)
{
  if (on)
    crash_signal_guard_enable(CRASH_SIGNALS, int(sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0])));
  else
    crash_signal_guard_disable();
}
