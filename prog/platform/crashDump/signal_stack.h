// An alternate signal stack for the calling thread.
//
// A crash signal raised because a thread ran out of its own stack finds no
// room there for the crash handler; the handler runs on the alternate stack
// instead. The setting is per thread, so every thread that should report its
// crashes installs one when it starts. The previous alternate stack (a
// sanitizer's, for one) is put back when the object goes, as its owner may
// free it at thread exit.
#pragma once

#include <signal.h>
#include <stddef.h>

class ThreadSignalStack
{
public:
  // Maps the stack, with an inaccessible page below it, and installs it for
  // the calling thread; on failure the thread keeps what it had.
  ThreadSignalStack();
  // On the same thread: reinstalls the previous stack and unmaps this one.
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack &) = delete;
  ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

  bool isInstalled() const { return mapping != nullptr; }

  // Room for the crash handler: the text, the call stack and the dump
  // writer, which keeps its large buffers in static storage.
  static constexpr size_t STACK_SIZE = 64 * 1024;

private:
  void *mapping = nullptr;
  size_t mappingSize = 0;
  stack_t previous{};
};
