// The job-manager table shared by the job entry points and the manager
// threads that init brings in.
#pragma once

#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_events.h>

#include <atomic>
#include <pthread.h>
#include <stdint.h>

namespace cpujobs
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

  void addJob(IJob *j, bool prepend, bool need_release);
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
  // Installed by init: only a program that starts the job system links the
  // manager threads (and their floating-point set-up). 0 or the error.
  int (*startThread)(JobMgrCtx *ctx) = nullptr;
  bool isInited() const { return ctxCount != 0; }
};
extern CpuJobsData cpujobs_data;
inline JobMgrCtx *context(int id) { return &cpujobs_data.table[id]; }

} // namespace cpujobs
