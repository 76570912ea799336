// The crash-dump writer that stands in for the system minidump writer.
//
// crash_dump_write runs inside a crash-signal handler: it uses only
// async-signal-safe calls, no heap and no locks. crash_dump_prepare runs
// once beforehand, while the process is healthy, and sets up what the
// writer needs.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>
#include <ucontext.h>

struct CrashDumpInfo
{
  int signo = 0;
  const siginfo_t *siginfo = nullptr;
  const ucontext_t *context = nullptr;
  pid_t threadId = 0;
  void *const *stack = nullptr;  // return addresses of the faulting thread
  int stackCount = 0;
  const char *text = nullptr;    // the crash description logged for the user
};

void crash_dump_prepare();
// Writes the dump to an open file descriptor; false when a write failed.
bool crash_dump_write(int fd, const CrashDumpInfo &info);
