// The job status word of the self-updater and what each value means to the
// main loop, and the program's exit codes.
//
// The job thread writes the status, the main loop reads it once per turn
// without a lock: one std::atomic<int32_t>, every value complete in itself.
// What the job wrote before a status (the restart flag, the launcher
// process, the new launcher name) is visible to whoever reads that status.
#pragma once

#include <stdint.h>

namespace bootrel
{
enum JobStatus : int32_t
{
  STATUS_UPDATE_RUNNING = 0,
  STATUS_NOTHING_TO_DO = 1, // also reported without a job
  STATUS_UPDATED = 2,       // after the post-install work
  STATUS_WAITING_FOR_LAUNCHER = 3,
  STATUS_HANDED_OVER = 4, // to a fresh instance started with -postinstall
  STATUS_POST_INSTALL_RUNNING = 5,
  STATUS_NO_APP_ID = 6,
  STATUS_VERSION_CHECK_FAILED = 7,
  STATUS_NO_UPDATE_URL = 8,
  STATUS_ARCHIVE_CORRUPTED = 9,
  STATUS_FOLDERS_NOT_CREATED = 10,
  STATUS_ARCHIVE_NOT_SAVED = 11,
  STATUS_UNPACK_NOT_CLEANED = 12,
  STATUS_NOT_UNPACKED = 13,
  STATUS_LAUNCHER_NOT_ASKED = 14, // the launcher could not be asked to quit, or did not
  STATUS_FILES_NOT_REPLACED = 15,
  STATUS_PERMISSIONS_NOT_FIXED = 16,
};

// A final status that ends the run with exit code 1: the name of its
// counter and error report, and whether the user is told.
struct FailureStatus
{
  int32_t status;
  const char *name;
  bool notice;
};
// The failure statuses 7 to 16; null for every other value.
const FailureStatus *find_failure_status(int32_t status);

enum ExitCode : int
{
  EXIT_DONE = 0,           // nothing to do, updated, handed over, another instance runs
  EXIT_FAILED = 1,         // a failure status, the overall limit, a fatal error, a crash
  EXIT_RESTART_FAILED = 2, // updated, but the launcher could not be started again
};
} // namespace bootrel
