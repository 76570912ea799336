// The parallel steps start no more threads than the processors the process
// may run on: pinned to two of a machine's many, eight threads would wait
// on each other while the caller spins for their chunks.
#include "locTable.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

TEST(LocWorkerThreads, AreNoMoreThanTheProcessorsTheThreadMayRunOn)
{
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &allowed))
      cpus.push_back(i);
  ASSERT_FALSE(cpus.empty());
  // A thread of its own is pinned, so the test's others keep their processors.
  for (size_t count : {size_t(1), std::min<size_t>(2, cpus.size()), cpus.size()})
  {
    unsigned workers = 0;
    std::thread pinned([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < count; i++)
        CPU_SET(cpus[i], &set);
      if (sched_setaffinity(0, sizeof(set), &set) == 0)
        workers = loc_worker_threads();
    });
    pinned.join();
    EXPECT_EQ(workers, std::min<unsigned>(unsigned(count), 8u)) << count << " processors";
  }
}
