// Job managers: a table of contexts, each a pending queue, a finished list and
// a thread that exists only while there is work.
//
// Lock order: the table lock before a context's lock. A manager thread ends
// itself at idle time-out only under its context lock with the queue empty,
// flipping the state 2 -> 1; add_job flips 1 -> 2 under the same lock and
// starts a new thread, so exactly one side starts or ends a thread.
#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_events.h>
#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>
#include <startup/kvl_cpuState.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <atomic>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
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
constexpr uint64_t DEFAULT_RESERVED_CORE_MASK = 4;
constexpr uint64_t ANY_PROCESSOR = ~uint64_t(0);

enum
{
  CTX_FREE = 0,
  CTX_READY = 1,   // no thread
  CTX_RUNNING = 2, // thread running
};

struct JobQueue
{
  IJob *head = nullptr, *tail = nullptr;
  bool isInQueue(const IJob *j) const
  {
    for (IJob *p = head; p; p = p->next)
      if (p == j)
        return true;
    return false;
  }
  void append(IJob *j)
  {
    j->next = nullptr;
    if (tail)
      tail->next = j;
    else
      head = j;
    tail = j;
  }
  void insertAfterHead(IJob *j)
  {
    if (!head)
      return append(j);
    j->next = head->next;
    head->next = j;
    if (tail == head)
      tail = j;
  }
  void remove(IJob *j)
  {
    IJob *prev = nullptr;
    for (IJob *p = head; p; prev = p, p = p->next)
      if (p == j)
      {
        (prev ? prev->next : head) = p->next;
        if (tail == p)
          tail = prev;
        p->next = nullptr;
        return;
      }
  }
  IJob *popHead()
  {
    IJob *j = head;
    if (!j)
      return nullptr;
    head = j->next;
    if (!head)
      tail = nullptr;
    j->next = nullptr;
    return j;
  }
};

struct JobMgrCtx
{
  JobQueue job, doneJobs;
  std::atomic<int> state{CTX_FREE};
  int stackSize = 0;
  int idleTimeMs = 0;
  int priority = 0;
  uint64_t affinity = ANY_PROCESSOR;
  os_event_t wake;
  std::atomic<int64_t> threadId{-1};
  pthread_t handle{};
  bool hasHandle = false;
  bool stopping = false; // term: run what is queued, then end
  CritSecStorage cs;
  char name[32] = {};

  int startThread();
  void addJob(IJob *j, bool prepend, bool need_release);
  static void *threadBody(void *arg);
};

struct CpuJobsData
{
  uint64_t reservedCoreMask = DEFAULT_RESERVED_CORE_MASK;
  int logicalCores = 0, physicalCores = 0;
  int16_t ctxCount = 0;
  int16_t firstVirtualIdx = 0; // no contexts serve processor cores here
  int lastVirtualIdx = -1;
  CritSecStorage cs;
  JobMgrCtx *table = nullptr;
  bool isInited() const { return ctxCount != 0; }
} cpujobs_data;

int win_execute_mgr_id = -1;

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
  return n > 0 && n <= logical ? n : logical;
}

void apply_priority(int priority)
{
  if (setpriority(PRIO_PROCESS, id_t(get_current_thread_id()), -priority * 2) != 0)
    logwarn("%s SetThreadPriority failed with error %d", "cpujobs::JobMgrCtx::startThread", errno);
}

JobMgrCtx *context(int id) { return &cpujobs_data.table[id]; }
} // namespace

int JobMgrCtx::startThread()
{
  if (hasHandle) // the earlier thread ended at idle time-out, or is ending
  {
    hasHandle = false;
    int err = pthread_join(handle, nullptr);
    KVL_ASSERTF(err == 0, "CloseHandle(eastl::exchange(handle, INVALID_HANDLE_VALUE))");
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0)
    pthread_attr_setstacksize(&attr, size_t(stackSize) < size_t(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : size_t(stackSize));
  int err = pthread_create(&handle, &attr, threadBody, this);
  pthread_attr_destroy(&attr);
  if (err != 0)
  {
    threadId.store(-1);
    return err;
  }
  hasHandle = true;
  return 0;
}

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

void *JobMgrCtx::threadBody(void *arg)
{
  auto *ctx = static_cast<JobMgrCtx *>(arg);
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
      bool idle = !ctx->job.head;
      if (idle && (w == OS_WAIT_TIMEOUTED || ctx->stopping))
      {
        int running = CTX_RUNNING;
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
        j = ctx->job.head;
      }
      if (!j)
        break;
      if (!j->profileLabel)
        j->profileLabel = j->getJobName();
      // Read before the job runs: a job that is not released by us may be
      // reused by its owner as soon as it leaves the queue.
      bool release = j->needRelease;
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

bool init(int max_managers)
{
  if (cpujobs_data.isInited() || max_managers < 1)
    return false;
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
  cpujobs_data.ctxCount = int16_t(count);
  return true;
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
      err = ctx->startThread();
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
