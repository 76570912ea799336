// The manager threads and the start of the job system. This object is
// linked only into programs that call cpujobs::init.
#include "cpuJobsTable.h"
#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>
#include <startup/kvl_cpuState.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <signal_stack.h>

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <set>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace cpujobs
{
namespace
{
// The affinity mask is asked first, so a process confined to 4 processors counts 4 even on a
// larger machine.
int count_logical_cores()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// Distinct (package, core) pairs of the online processors.
int count_physical_cores(int logical)
{
  // The set merges processors that share a core: 8 processors with two per core leave 4 pairs.
  std::set<std::pair<int, int>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
  {
    char path[128];
    int pkg = -1, core = -1;
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
    FILE *f = fopen(path, "r");
    if (!f)
      break;
    bool ok = fscanf(f, "%d", &pkg) == 1;
    fclose(f);
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
    if (ok && (f = fopen(path, "r")) != nullptr)
    {
      ok = fscanf(f, "%d", &core) == 1;
      fclose(f);
    }
    if (ok && core >= 0)
      cores.insert({pkg, core});
  }
  int n = int(cores.size());
  // Falls back to the logical count when no topology could be read, or when affinity leaves fewer
  // processors than the machine has cores, as with 8 cores and 4 allowed processors.
  return n > 0 && n <= logical ? n : logical;
}

void apply_priority(int priority)
{
  // Nice values run the other way, so priority 2 becomes nice -4. On Linux a thread id limits the
  // change to that thread. Failure is only logged, and the thread goes on with its old priority.
  if (setpriority(PRIO_PROCESS, id_t(get_current_thread_id()), -priority * 2) != 0)
    logwarn("%s SetThreadPriority failed with error %d", "cpujobs::JobMgrCtx::startThread", errno);
}

void *manager_thread_body(void *arg)
{
  auto *ctx = static_cast<JobMgrCtx *>(arg);
  ThreadSignalStack crashStack; // an overflow of this thread's stack is reported like any crash
  ctx->threadId.store(get_current_thread_id());
  if (ctx->priority != 0)
    apply_priority(ctx->priority);
  set_current_thread_name(ctx->name);
  KvThread::disableThisThreadPriorityBoost();
  if (ctx->affinity != 0 && ctx->affinity != ANY_PROCESSOR)
    set_current_thread_affinity(ctx->affinity);
  mask_fpu_exceptions();

  for (;;)
  {
    int w = os_event_wait(&ctx->wake, ctx->idleTimeMs > 0 ? ctx->idleTimeMs : -1);
    {
      ScopedCritSec guard(ctx->cs);
      // The queue is looked at again under the lock, so a job added just as the wait timed out
      // keeps the thread alive. Jobs still queued when stopping is set are run before the thread
      // can leave.
      bool idle = !ctx->job.head;
      if (idle && (w == OS_WAIT_TIMEOUTED || ctx->stopping))
      {
        int running = CTX_RUNNING;
        // On an idle time-out the thread may leave only if it can move the state from CTX_RUNNING
        // to CTX_READY. If the state is anything else, it stays and waits again.
        if (ctx->stopping || ctx->state.compare_exchange_strong(running, CTX_READY))
        {
          ctx->threadId.store(-1);
          break;
        }
      }
    }
    for (;;)
    {
      IJob *j;
      {
        ScopedCritSec guard(ctx->cs);
        // The job stays at the head while it runs, so the queue does not look empty meanwhile.
        // popHead later removes whatever is first, so nothing else may take out the head or insert
        // before it.
        j = ctx->job.head;
      }
      if (!j)
        break;
      if (!j->profileLabel)
        j->profileLabel = j->getJobName();
      // Read before the job runs: a job that is not released by us may be
      // reused by its owner as soon as it leaves the queue.
      bool release = j->needRelease;
      // Runs without the lock, so other threads can use the queue during a long job.
      j->doJob();
      ScopedCritSec guard(ctx->cs);
      ctx->job.popHead();
      if (release)
        ctx->doneJobs.append(j);
    }
  }
  set_current_thread_name(nullptr);
  return nullptr;
}

// Returns 0 or the error number from pthread_create. It can block, since an earlier thread must be
// joined before its handle is overwritten.
int start_manager_thread(JobMgrCtx *ctx)
{
  if (ctx->hasHandle) // the earlier thread ended at idle time-out, or is ending
  {
    ctx->hasHandle = false;
    int err = pthread_join(ctx->handle, nullptr);
    KVL_ASSERTF(err == 0, "CloseHandle(eastl::exchange(handle, INVALID_HANDLE_VALUE))");
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size below PTHREAD_STACK_MIN would be rejected by pthread_attr_setstacksize, so it is raised
  // to that minimum. Zero or less keeps the default size.
  if (ctx->stackSize > 0)
    pthread_attr_setstacksize(&attr,
      size_t(ctx->stackSize) < size_t(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : size_t(ctx->stackSize));
  int err = pthread_create(&ctx->handle, &attr, manager_thread_body, ctx);
  pthread_attr_destroy(&attr);
  if (err != 0)
  {
    ctx->threadId.store(-1);
    return err;
  }
  ctx->hasHandle = true;
  return 0;
}

} // namespace

bool init(int max_managers)
{
  if (cpujobs_data.isInited() || max_managers < 1)
    return false;
  // The count is capped because ctxCount is stored as int16_t.
  int count = max_managers > INT16_MAX ? INT16_MAX : max_managers;
  cpujobs_data.logicalCores = count_logical_cores();
  cpujobs_data.physicalCores = count_physical_cores(cpujobs_data.logicalCores);
  cpujobs_data.reservedCoreMask = DEFAULT_RESERVED_CORE_MASK;
  cpujobs_data.lastVirtualIdx = -1;
  cpujobs_data.firstVirtualIdx = 0;
  cpujobs_data.table = new JobMgrCtx[count];
  for (int i = 0; i < count; i++)
    create_critical_section(cpujobs_data.table[i].cs, "jobcrit");
  create_critical_section(cpujobs_data.cs, "cpujobs");
  cpujobs_data.startThread = start_manager_thread;
  cpujobs_data.ctxCount = int16_t(count);
  return true;
}

} // namespace cpujobs
