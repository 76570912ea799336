// OvdJobThread: one thread that runs the jobs queued to it, one at a time in
// the order they were queued. Jobs queued before stop() still run, so every
// job answers whoever is waiting for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class OvdJobThread
{
public:
  OvdJobThread();
  ~OvdJobThread() { stop(); }
  OvdJobThread(const OvdJobThread &) = delete;
  OvdJobThread &operator=(const OvdJobThread &) = delete;

  // Any thread, a job of this thread's own included.
  void push(std::function<void()> job);
  // Runs what is queued, then ends the thread. Not from a job of this
  // thread.
  void stop();

private:
  void drain();

  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool quit = false;
  std::thread worker;
};
