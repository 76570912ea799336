// The worker threads of the parallel steps of a load: reading a large file,
// the full table's parsing and its packing.
#include "locTable.h"

#include <algorithm>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
// Beyond this the threads mostly share the memory bandwidth.
constexpr unsigned LOC_WORKER_THREADS_MAX = 8;

// The processors this process may run on: a process pinned to a few of the
// machine's (taskset, a container's set of processors) that started a
// thread for each of the machine's would have them wait on one another
// while the caller spins for their chunks.
unsigned usable_processors()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}
} // namespace

unsigned loc_worker_threads()
{
  return std::min(LOC_WORKER_THREADS_MAX, std::max(1u, usable_processors()));
}

void loc_run_on_threads(size_t helpers, const std::function<void()> &work)
{
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; i++)
    try
    {
      threads.emplace_back(work);
    }
    catch (const std::system_error &)
    {
      break;
    }
  work();
  for (std::thread &t : threads)
    t.join();
}
