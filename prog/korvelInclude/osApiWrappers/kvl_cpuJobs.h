// The engine's jobs and job managers.
//
// A job manager is a named queue with one thread that is started when work
// arrives and ends after an idle time. The programs never start the job
// system, so `cpujobs::is_inited` answers false, the processor counts are 0,
// and every job runs at once on the calling thread through the synchronous
// manager id. Whoever starts it (`cpujobs::init`) gets the manager threads.
#pragma once

#include <stdint.h>

namespace cpujobs
{
class IJob
{
public:
  virtual ~IJob() = default;
  // The work.
  virtual void doJob() = 0;
  // Called when the job system is done with the job.
  virtual void releaseJob() {}
  virtual int getJobTag() { return 0; }
  // Label of the job for profiling.
  virtual const char *getJobName() = 0;

  IJob *next = nullptr;
  const char *profileLabel = nullptr;
  bool needRelease = false;
};

// add_job with this id runs the job on the calling thread.
constexpr int COREID_IMMEDIATE = 0x7FFFFFFF;

// Starts the job system with room for `max_managers` managers (at least 1)
// and the processor counts of this machine; false when it runs already.
bool init(int max_managers = 16);
// Stops it: every manager runs what is queued, its thread ends, and the
// finished jobs that wait for release are released. Main thread, with no
// add_job running.
void term();

bool is_inited();
// The counts recorded when the job system starts: 0 while it is not started.
int get_logical_core_count();
int get_physical_core_count();
// The processors kept free of job managers and of threads that ask for any
// processor (processor 2 by default).
uint64_t get_reserved_core_mask();
// A manager whose thread runs with the given stack, affinity (all bits: any
// processor but the reserved ones) and priority, and ends after `idle_time_sec`
// seconds without work (0: it waits for ever). A null name gives "JobMgr#<id>".
// -1 while the job system is not started or no manager context is free.
int create_virtual_job_manager(int stack_size, uint64_t affinity, const char *name, int priority, int idle_time_sec);
// Runs the job at once for COREID_IMMEDIATE (then releases it) and answers
// true. Any other id queues the job on that manager (right after the running
// job with `prepend`), starting its thread when it has none; false when the
// job system is not started, the id names no manager or the thread cannot
// start, and the job stays with the caller. Jobs with `need_release` wait in
// the manager's finished list until term releases them. A null job is a
// failed check.
bool add_job(int mgr_id, IJob *job, bool prepend = false, bool need_release = true);
// Whether the manager's thread is running (tests watch the idle end).
bool is_job_manager_thread_running(int mgr_id);
} // namespace cpujobs

// The manager "WinShellExecute" that runs queued shell-execute jobs, created
// on first use (128 KB stack, idle end after 60 s); -1 while the job system
// is not started.
int get_win_execute_mgr_id();
