// The crash-dump writer that stands in for the system minidump writer: it
// writes a minidump (the MDMP format that debuggers open, e.g. `lldb -c`)
// with the system information, the faulting thread and every other thread
// of the process with their CONTEXT_AMD64 registers and stack memory (the
// others are stopped by a signal while the dump is written), the code around
// the faulting instruction, the module list and memory map from
// /proc/self/maps, on request every readable mapping (a full-memory dump),
// and the exception (the
// signal number as the exception code, si_code as the flags, the fault
// address as the exception address, as Linux minidumps carry them), and for
// dumps on request an assertion record (the Breakpad assertion stream).
// The argument and environment strings the process started with are written
// as zeros wherever the memory in the dump holds them.
//
// crash_dump_write runs inside a crash-signal handler: it uses only
// async-signal-safe calls, no heap and no locks, and it is not reentrant.
// crash_dump_prepare runs once beforehand, while the process is healthy, and
// gathers what does not change (system information, where the argument and
// environment strings lie) and installs the signal that stops the other
// threads.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>
#include <ucontext.h>

struct CrashDumpInfo
{
  int signo = 0;                      // 0 for a dump on request (no exception stream)
  const siginfo_t *siginfo = nullptr;
  const ucontext_t *context = nullptr; // the faulting thread's registers
  pid_t threadId = 0;
  void *const *stack = nullptr;  // return addresses of the faulting thread
  int stackCount = 0;
  const char *text = nullptr;    // the crash description logged for the user
  // An assertion record for dumps written on request (UTF-8, each cut to
  // 127 characters); written when either text is set.
  const char *assertionExpression = nullptr;
  const char *assertionFile = nullptr;
  unsigned assertionLine = 0;
  // Every readable mapping of the process in a Memory64 list. Mappings above
  // 1 GiB (sanitizer shadow, address-space reserves) are left out.
  bool fullMemory = false;
};

// Whether a thread's stack goes into dumps (null: every stack); its registers
// always do. The engine's thread list installs it when a program has one.
extern bool (*crash_dump_thread_stack_filter)(pid_t tid);

void crash_dump_prepare();
// Creates (or empties) the dump file `path` for writing, readable by its user
// only, since a dump holds the process's memory: a file left by an older
// build under the same name loses its wider mode too. The descriptor, or -1.
// Async-signal-safe.
int crash_dump_create(const char *path);
// Writes the dump to an open, empty, seekable file descriptor; false when a
// write failed or there is no context.
bool crash_dump_write(int fd, const CrashDumpInfo &info);
