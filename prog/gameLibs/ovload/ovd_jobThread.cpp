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

void OvdJobThread::drain()
{
  std::unique_lock<std::mutex> guard(lock);
  for (;;)
  {
    wake.wait(guard, [this] { return quit || !jobs.empty(); });
    if (jobs.empty())
      return;
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    guard.unlock();
    job();
    guard.lock();
  }
}
