// Starting a program that takes nothing of its starter's but what it is given.
//
// Every program these programs start gets standard input, output and error
// (the starter's, or the descriptors named for them) and no other
// descriptor, however the starter opened its log file, connections, socket
// pairs and pipes; no blocked signal, whatever the starter blocks to take
// signals on a descriptor; and every signal at its default action, whatever
// the starter ignores (SIGPIPE, for its sockets) or catches.
#pragma once

#include <sys/types.h>

struct SpawnSetup
{
  const char *folder = nullptr;       // where the program starts; null or empty: the starter's current folder
  char *const *environment = nullptr; // "NAME=value" entries; null: the starter's environment
  // Descriptors that become the program's standard input, output and error;
  // -1 passes the starter's own on.
  int streams[3] = {-1, -1, -1};
};

// Starts `argv[0]` (a path: no PATH search) with exactly `argv`. 0 with the
// child's id in `pid`, else the error number of the failed start (a missing
// folder or program); `pid` is then -1. The caller reaps the child. Any
// thread may call it.
int os_spawn(pid_t &pid, char *const argv[], const SpawnSetup &setup = SpawnSetup());

// For a child made by fork (or _Fork) that is about to exec: gives it the
// state above, every signal at its default action, none blocked, and every
// descriptor above standard error closed by the exec (so one that the child
// still uses until then, a pipe that reports a failed exec, stays usable).
// Async-signal-safe: it allocates nothing and takes no lock, so a crash
// handler's child may call it.
void os_reset_child_for_exec();
