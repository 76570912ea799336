// Registers of the other threads of the process, for the dump's thread list.
//
// Each thread is sent a signal of its own; its handler publishes the
// interrupted context and parks until the writer releases it, so the
// registers and the stack stay as they were while the dump is written.
// A thread that has the signal blocked, or does not answer within the time
// limit, is left out. Async-signal-safe; one capture at a time.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

constexpr int CAPTURE_MAX_THREADS = 256;

struct CapturedThread
{
  pid_t tid;
  const ucontext_t *context; // on the parked thread's own stack; null: no answer
};

// Installs the capture signal's handler (while the process is healthy).
void thread_capture_prepare();
// Stops every thread but `except_a` and `except_b` (the writer's and the
// crashed thread) and returns how many entries `out` holds.
int thread_capture_stop_others(pid_t except_a, pid_t except_b, CapturedThread *out, int max);
// Lets the parked threads go on.
void thread_capture_release();
