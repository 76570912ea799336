// The worker threads of the parallel steps of a load: reading a large file,
// the full table's parsing and its packing.
#include "locTable.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
// Beyond this the threads mostly share the memory bandwidth.
constexpr unsigned LOC_WORKER_THREADS_MAX = 8;
} // namespace

unsigned loc_worker_threads()
{
  return std::min(LOC_WORKER_THREADS_MAX, std::max(1u, std::thread::hardware_concurrency()));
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
