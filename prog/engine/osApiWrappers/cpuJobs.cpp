// Job managers: a table of contexts, each a pending queue, a finished list and
// a thread that exists only while there is work.
//
// Lock order: the table lock before a context's lock. A manager thread ends
// itself at idle time-out only under its context lock with the queue empty,
// flipping the state 2 -> 1; add_job flips 1 -> 2 under the same lock and
// starts a new thread, so exactly one side starts or ends a thread.
#include "cpuJobsTable.h"
#include <util/kvl_fatal.h>

#include <sched.h>
#include <stdio.h>
#include <string.h>

namespace cpujobs
{
CpuJobsData cpujobs_data;

namespace
{
int win_execute_mgr_id = -1;
} // namespace

void JobMgrCtx::addJob(IJob *j, bool prepend, bool need_release)
{
  ScopedCritSec guard(cs);
  KVL_ASSERT_RETURN(!job.isInQueue(j));
  KVL_ASSERT_RETURN(!doneJobs.isInQueue(j));
  j->needRelease = need_release;
  if (prepend)
    job.insertAfterHead(j);
  else
    job.append(j);
}

void term()
{
  if (!cpujobs_data.isInited())
    return;
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
  {
    JobMgrCtx *ctx = context(i);
    if (ctx->state.load() == CTX_FREE)
      continue;
    {
      ScopedCritSec guard(ctx->cs);
      ctx->stopping = true;
    }
    os_event_set(&ctx->wake);
    if (ctx->hasHandle)
      pthread_join(ctx->handle, nullptr);
    ctx->hasHandle = false;
    // Jobs queued while no thread could start: they never ran.
    while (IJob *j = ctx->job.popHead())
      j->releaseJob();
    while (IJob *j = ctx->doneJobs.popHead())
      j->releaseJob();
    os_event_destroy(&ctx->wake);
  }
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
    destroy_critical_section(cpujobs_data.table[i].cs);
  cpujobs_data.ctxCount = 0;
  delete[] cpujobs_data.table;
  cpujobs_data.table = nullptr;
  destroy_critical_section(cpujobs_data.cs);
  cpujobs_data.logicalCores = cpujobs_data.physicalCores = 0;
  win_execute_mgr_id = -1;
}

bool is_inited() { return cpujobs_data.isInited(); }
int get_logical_core_count() { return cpujobs_data.logicalCores; }
int get_physical_core_count() { return cpujobs_data.physicalCores; }
uint64_t get_reserved_core_mask() { return cpujobs_data.reservedCoreMask; }

int create_virtual_job_manager(int stack_size, uint64_t affinity, const char *name, int priority, int idle_time_sec)
{
  if (!cpujobs_data.isInited()) // the programs never start it: a quiet refusal
    return -1;
  ScopedCritSec guard(cpujobs_data.cs);
  for (int i = cpujobs_data.firstVirtualIdx; i < cpujobs_data.ctxCount; i++)
  {
    JobMgrCtx *ctx = context(i);
    if (ctx->state.load() != CTX_FREE)
      continue;
    if (name)
      snprintf(ctx->name, sizeof(ctx->name), "%s", name);
    else
      snprintf(ctx->name, sizeof(ctx->name), "JobMgr#%d", i);
    ctx->job = JobQueue();
    ctx->doneJobs = JobQueue();
    if (affinity == ANY_PROCESSOR && cpujobs_data.logicalCores >= 3)
      affinity = ~cpujobs_data.reservedCoreMask;
    ctx->affinity = affinity;
    ctx->stackSize = stack_size;
    ctx->priority = priority;
    ctx->idleTimeMs = idle_time_sec * 1000;
    ctx->threadId.store(-1);
    ctx->hasHandle = false;
    ctx->stopping = false;
    os_event_create(&ctx->wake, ctx->name, false, false);
    ctx->state.store(CTX_READY);
    if (i > cpujobs_data.lastVirtualIdx)
      cpujobs_data.lastVirtualIdx = i;
    return i;
  }
  return -1;
}

bool add_job(int core_or_vmgr_id, IJob *job, bool prepend, bool need_release)
{
  KVL_ASSERT_RETURN(job != nullptr, false);
  if (core_or_vmgr_id == COREID_IMMEDIATE)
  {
    job->needRelease = need_release;
    if (!job->profileLabel)
      job->profileLabel = job->getJobName();
    job->doJob();
    job->releaseJob();
    return true;
  }
  if (!cpujobs_data.isInited())
    return false;
  KVL_ASSERT_RETURN(core_or_vmgr_id >= 0 && core_or_vmgr_id < cpujobs_data.ctxCount, false);
  JobMgrCtx *ctx = context(core_or_vmgr_id);
  int err = 0;
  for (;;)
  {
    ScopedCritSec guard(cpujobs_data.cs);
    int state = ctx->state.load();
    if (state != CTX_READY && state != CTX_RUNNING)
      return false;
    if (!need_release)
    {
      bool pending;
      {
        ScopedCritSec ctxGuard(ctx->cs);
        pending = ctx->job.isInQueue(job);
      }
      if (pending)
      {
        leave_critical_section(cpujobs_data.cs);
        sched_yield();
        enter_critical_section(cpujobs_data.cs);
        continue;
      }
    }
    ScopedCritSec ctxGuard(ctx->cs);
    ctx->addJob(job, prepend, need_release);
    int ready = CTX_READY;
    if (ctx->state.compare_exchange_strong(ready, CTX_RUNNING))
    {
      err = cpujobs_data.startThread(ctx);
      if (err != 0)
      {
        // A refused job belongs to the caller again, so it cannot also run
        // (or be released) later from the queue.
        ctx->job.remove(job);
        ctx->state.store(CTX_READY);
      }
    }
    break;
  }
  if (err != 0)
  {
    KVL_ASSERTF(false, "Failed to start thread for jobMgr <%s> stackSize/flexa=%d/%d KB with error %d: %s", ctx->name,
      ctx->stackSize >> 10, -1, err, strerror(err));
    return false;
  }
  os_event_set(&ctx->wake);
  return true;
}

bool is_job_manager_thread_running(int mgr_id)
{
  if (!cpujobs_data.isInited() || mgr_id < 0 || mgr_id >= cpujobs_data.ctxCount)
    return false;
  return context(mgr_id)->state.load() == CTX_RUNNING;
}
} // namespace cpujobs

int get_win_execute_mgr_id()
{
  if (!cpujobs::is_inited())
    return -1;
  if (cpujobs::win_execute_mgr_id < 0)
    cpujobs::win_execute_mgr_id = cpujobs::create_virtual_job_manager(128 << 10, ~uint64_t(0), "WinShellExecute", 0, 60);
  return cpujobs::win_execute_mgr_id;
}
