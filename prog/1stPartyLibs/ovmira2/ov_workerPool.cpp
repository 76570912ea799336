// Workers and their pool. The pool is one record under one lock: the parked
// workers (the last parked is the first taken, its stack and caches still
// warm), the bodies waiting for a worker, the workers the shutdown woke,
// which it joins and deletes, and the counts of live workers and of bodies (a
// body is counted from its start to its return). The record is never freed:
// workers still running a body at exit use it after static destruction.
//
// A worker that ends with nobody waiting for it (its idle time ran out, or
// its body returned after the shutdown) detaches and deletes itself, so that
// no ended thread is left unjoined, whenever and however the process exits.
//
// A body that finds no parked worker waits in the list while a new worker
// starts; whichever comes first takes it, the new worker or one whose body
// has just returned (a request started from the callback that ended the
// previous one often finds that worker still finishing).
#include "ov_workerPool.h"

#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>

#include <algorithm>
#include <errno.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace
{
class OvPoolWorker;

struct OvWorkerJob
{
  void (*body)(void *) = nullptr;
  void *arg = nullptr;
  std::string name;
  uint64_t affinity = 0;
};

struct OvWorkerPool
{
  std::mutex lock;
  std::vector<OvPoolWorker *> parked;
  std::deque<OvWorkerJob> waiting;
  std::vector<OvPoolWorker *> ended;
  int live = 0, inBody = 0;
  bool closed = false;
  // A worker left its loop (for the shutdown's wait).
  std::condition_variable workerLeft;
};

OvWorkerPool &worker_pool();

class OvPoolWorker final : public KvThread
{
public:
  OvPoolWorker(const char *name, uint64_t affinity) : KvThread(name, DEFAULT_STACK_SIZE, 0, affinity), wanted(affinity) {}
  // Joined by the shutdown, or detached by the worker itself.
  ~OvPoolWorker() override { terminate(getOsThreadId() != get_current_thread_id()); }

  // The body it runs next, set under the pool's lock.
  void assign(OvWorkerJob &&j)
  {
    job = std::move(j);
    hasJob = true;
  }
  void execute() override;

  const uint64_t wanted;
  std::condition_variable wake;

private:
  // Under the pool's lock: a waiting body of this worker's affinity.
  bool takeWaiting(OvWorkerPool &pool);

  OvWorkerJob job;
  bool hasJob = false;
};

bool OvPoolWorker::takeWaiting(OvWorkerPool &pool)
{
  for (auto it = pool.waiting.begin(); it != pool.waiting.end(); ++it)
    if (it->affinity == wanted)
    {
      assign(std::move(*it));
      pool.waiting.erase(it);
      return true;
    }
  return false;
}

void OvPoolWorker::execute()
{
  OvWorkerPool &pool = worker_pool();
  std::unique_lock<std::mutex> guard(pool.lock);
  bool wokenByShutdown = false;
  for (;;)
  {
    if (!hasJob && !takeWaiting(pool))
    {
      if (pool.closed)
        break;
      pool.parked.push_back(this);
      wake.wait_for(guard, std::chrono::milliseconds(OV_WORKER_IDLE_MS), [&] { return hasJob || pool.closed; });
      if (!hasJob)
      {
        pool.parked.erase(std::find(pool.parked.begin(), pool.parked.end(), this));
        wokenByShutdown = pool.closed;
        break;
      }
    }
    const OvWorkerJob run = std::move(job);
    hasJob = false;
    guard.unlock();
    set_current_thread_name(run.name.c_str());
    // The body's owner may be gone once it returns: nothing of it is kept.
    run.body(run.arg);
    guard.lock();
    pool.inBody--;
  }
  pool.live--;
  if (wokenByShutdown)
    pool.ended.push_back(this);
  pool.workerLeft.notify_all();
  if (wokenByShutdown)
    return;
  guard.unlock();
  delete this;
}

// Joins and deletes the workers the shutdown woke.
void reap_ended_workers(OvWorkerPool &pool)
{
  std::vector<OvPoolWorker *> ended;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    ended.swap(pool.ended);
  }
  for (OvPoolWorker *w : ended)
    delete w;
}

// A forked child has none of the parent's threads; the records are dropped
// (not deleted: their threads are not there to join).
void lock_worker_pool_for_fork() { worker_pool().lock.lock(); }
void unlock_worker_pool_after_fork() { worker_pool().lock.unlock(); }
void forget_workers_in_child()
{
  OvWorkerPool &pool = worker_pool();
  pool.parked.clear();
  pool.waiting.clear();
  pool.ended.clear();
  pool.live = pool.inBody = 0;
  pool.lock.unlock();
}

OvWorkerPool &worker_pool()
{
  static OvWorkerPool *const pool = [] {
    auto *p = new OvWorkerPool;
    atexit(ov_worker_pool_shutdown);
    pthread_atfork(lock_worker_pool_for_fork, unlock_worker_pool_after_fork, forget_workers_in_child);
    return p;
  }();
  return *pool;
}
} // namespace

bool ov_worker_run(void (*body)(void *), void *arg, const char *name, uint64_t affinity)
{
  OvWorkerPool &pool = worker_pool();
  OvWorkerJob job{body, arg, name ? name : "", affinity};
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.inBody++;
    for (auto it = pool.parked.rbegin(); it != pool.parked.rend(); ++it)
      if ((*it)->wanted == affinity)
      {
        OvPoolWorker *w = *it;
        pool.parked.erase(std::next(it).base());
        w->assign(std::move(job));
        w->wake.notify_one();
        return true;
      }
    pool.waiting.push_back(std::move(job));
    pool.live++;
  }
  auto *w = new OvPoolWorker(name, affinity);
  if (w->start())
    return true;
  const int err = errno;
  delete w;
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.live--;
  // Another worker may have taken the body meanwhile: then it runs.
  for (auto it = pool.waiting.begin(); it != pool.waiting.end(); ++it)
    if (it->body == body && it->arg == arg)
    {
      pool.waiting.erase(it);
      pool.inBody--;
      errno = err;
      return false;
    }
  return true;
}

void ov_worker_pool_shutdown()
{
  OvWorkerPool &pool = worker_pool();
  {
    std::unique_lock<std::mutex> guard(pool.lock);
    pool.closed = true;
    for (OvPoolWorker *w : pool.parked)
      w->wake.notify_one();
    // Until every live worker is inside a body: the parked ones and those
    // between their body and the parked list have left their loops.
    pool.workerLeft.wait(guard, [&] { return pool.parked.empty() && pool.live == pool.inBody; });
  }
  reap_ended_workers(pool);
}
