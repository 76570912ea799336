// The engine's jobs.
//
// The job system with its manager threads is never started by these
// programs, so `cpujobs::is_inited` answers false, the processor counts are
// 0, and every job runs at once on the calling thread through the
// synchronous manager id.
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

bool is_inited();
// The counts recorded when the job system starts: 0 while it is not started.
int get_logical_core_count();
int get_physical_core_count();
// The processors kept free of job managers and of threads that ask for any
// processor (processor 2 by default).
uint64_t get_reserved_core_mask();
// -1 while the job system is not started or no manager context is free.
int create_virtual_job_manager(int stack_size, uint64_t affinity, const char *name, int priority, int idle_time_sec);
// Runs the job at once for COREID_IMMEDIATE (then releases it) and answers
// true. Any other id needs a started job system: false, and the job stays
// with the caller. A null job is a failed check.
bool add_job(int mgr_id, IJob *job, bool prepend = false, bool need_release = true);
} // namespace cpujobs
