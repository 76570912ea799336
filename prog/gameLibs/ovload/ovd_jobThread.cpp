#include "ovd_jobThread.h"

OvdJobThread::OvdJobThread() : worker([this] { drain(); }) {}

void OvdJobThread::push(std::function<void()> job)
{
  {
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
}

void OvdJobThread::stop()
{
  {
    std::lock_guard<std::mutex> guard(lock);
    quit = true;
  }
  wake.notify_all();
  if (worker.joinable())
    worker.join();
}

// Takes every queued job at once, so the queue's lock is not taken once a
// job while jobs are pushed as fast as they run.
void OvdJobThread::drain()
{
  std::deque<std::function<void()>> taken;
  std::unique_lock<std::mutex> guard(lock);
  for (;;)
  {
    wake.wait(guard, [this] { return quit || !jobs.empty(); });
    if (jobs.empty())
      return;
    taken.swap(jobs);
    guard.unlock();
    for (; !taken.empty(); taken.pop_front())
      taken.front()();
    guard.lock();
  }
}
