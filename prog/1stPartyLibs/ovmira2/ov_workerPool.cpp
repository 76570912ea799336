// Workers and their pool. The pool is one record under one lock: the parked
// workers (the last parked is the first taken, its stack and caches still
// warm), the workers whose loop has ended, which the next caller joins and
// deletes, and the counts of live workers and of those inside a body (a
// body is counted from its assignment to its return). The record is never
// freed: workers still running a body at exit use it after static
// destruction.
#include "ov_workerPool.h"

#include <osApiWrappers/kvl_threads.h>

#include <algorithm>
#include <errno.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace
{
class OvPoolWorker;

struct OvWorkerPool
{
  std::mutex lock;
  std::vector<OvPoolWorker *> parked;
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
  ~OvPoolWorker() override { terminate(true); }

  // The body it runs next, set under the pool's lock.
  void assign(void (*b)(void *), void *a, const char *n)
  {
    body = b;
    arg = a;
    bodyName = n ? n : "";
  }
  void execute() override;

  const uint64_t wanted;
  std::condition_variable wake;

private:
  void (*body)(void *) = nullptr;
  void *arg = nullptr;
  std::string bodyName;
};

void OvPoolWorker::execute()
{
  OvWorkerPool &pool = worker_pool();
  std::unique_lock<std::mutex> guard(pool.lock);
  for (;;)
  {
    void (*const run)(void *) = body;
    void *const runArg = arg;
    const std::string runName = bodyName;
    body = nullptr;
    guard.unlock();
    set_current_thread_name(runName.c_str());
    // The body's owner may be gone once it returns: nothing of it is kept.
    run(runArg);
    guard.lock();
    pool.inBody--;
    if (pool.closed)
      break;
    pool.parked.push_back(this);
    wake.wait_for(guard, std::chrono::milliseconds(OV_WORKER_IDLE_MS), [&] { return body || pool.closed; });
    if (!body)
    {
      pool.parked.erase(std::find(pool.parked.begin(), pool.parked.end(), this));
      break;
    }
  }
  pool.live--;
  pool.ended.push_back(this);
  pool.workerLeft.notify_all();
}

// Joins and deletes the workers whose loop has ended. A worker may call it:
// it is never among them while it runs a body.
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
  reap_ended_workers(pool);
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    for (auto it = pool.parked.rbegin(); it != pool.parked.rend(); ++it)
      if ((*it)->wanted == affinity)
      {
        OvPoolWorker *w = *it;
        pool.parked.erase(std::next(it).base());
        w->assign(body, arg, name);
        pool.inBody++;
        w->wake.notify_one();
        return true;
      }
    pool.live++;
    pool.inBody++;
  }
  auto *w = new OvPoolWorker(name, affinity);
  w->assign(body, arg, name);
  if (w->start())
    return true;
  const int err = errno;
  delete w;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.live--;
    pool.inBody--;
  }
  errno = err;
  return false;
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
