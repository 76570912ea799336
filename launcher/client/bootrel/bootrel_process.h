// Processes of the self-updater: starting a program from its argument
// vector, the process that started this one, and the processes of this
// user that run from the launcher folder.
//
// A started or found process is held by its pidfd, which keeps naming that
// process even after it ended and its id went to another one.
#pragma once

#include "bootrel_options.h"

#include <ov_path.h>
#include <ov_threads.h>

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bootrel
{
// How long a start may take before it counts as failed.
constexpr uint32_t EXECUTE_LIMIT_MS = 19000;

class ProcessHandle
{
public:
  ProcessHandle() = default;
  ~ProcessHandle() { close(); }
  ProcessHandle(const ProcessHandle &) = delete;
  ProcessHandle &operator=(const ProcessHandle &) = delete;

  bool valid() const { return fd >= 0; }
  pid_t pid() const { return id; }
  // Takes over another handle's process, closing the one held.
  void take(ProcessHandle &other);
  void adopt(int pidfd, pid_t pid);
  void close();
  // Until the process ended (true) or `stop` was set (false).
  bool waitForExit(const OvEvent &stop) const;

private:
  int fd = -1;
  pid_t id = -1;
};

// The process that started this one, as the system saw it at start-up.
struct ParentProcess
{
  ProcessHandle handle; // invalid when it was gone already or could not be opened
  OvPath exe;           // its program file, from /proc
  int openError = 0;    // errno of a failed open
  bool startTimeKnown = false;
  bool startedBefore = false; // it was created before this process (its id was not reused)
};
// Reads /proc at once: the handle is opened before the start times are
// compared, so a parent that dies in between is never mistaken.
void read_parent_process(ParentProcess &parent);

// The child's environment: this process's, without the pass-through tokens
// unless `tokens` are given; then each one that is set.
std::vector<std::string> child_environment(const ForwardedTokens *tokens);

// Starts `program` with `args` in the program's folder, within
// EXECUTE_LIMIT_MS, logged as "Shell execute \"%s\" %s". `started` (may be
// null) receives the new process. False with "bootrel::execute: no path
// provided" or "Couldn't shell execute \"%s\" %s, error %d".
bool execute(const OvPath &program, const std::vector<std::string> &args, const ForwardedTokens *tokens,
  bool is_launcher, ProcessHandle *started);

struct FolderProcess
{
  pid_t pid;
  OvPath exe; // its program file, links resolved
};
// This user's processes whose program lies directly in `folder`, this
// process and the copies of `own_exe` left out.
std::vector<FolderProcess> processes_running_from(const OvPath &folder, const OvPath &own_exe);
} // namespace bootrel
