// The job managers once something starts the job system.
#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <osApiWrappers/kvl_threads.h>
#include <startup/kvl_cpuState.h>
#include <osApiWrappers/kvl_dbgStr.h>

#include <tempDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace
{
using namespace std::chrono_literals;

// Jobs write what they saw into one shared record.
struct Record
{
  // Guards order, which manager threads append to while the test thread polls. get() hands out a
  // copy, so the caller can walk it without the lock.
  std::mutex m;
  std::vector<std::string> order;
  // Counted apart from order, so a test can tell a job that ran from one that was also released.
  std::atomic<int> released{0};
  void add(const std::string &s)
  {
    std::lock_guard<std::mutex> g(m);
    order.push_back(s);
  }
  std::vector<std::string> get()
  {
    std::lock_guard<std::mutex> g(m);
    return order;
  }
};

// doJob fills threadName and csr before it adds the name to the record. A test that has seen the
// name through get() can then read those plain fields, because the record's mutex orders the two
// threads.
struct NamedJob : cpujobs::IJob
{
  NamedJob(Record &r, std::string n) : rec(r), name(std::move(n)) {}
  void doJob() override
  {
    // A job without a gate runs straight through. A gate has to be set before the job is added, as
    // the pointer itself is not atomic.
    if (gate)
      while (!gate->load())
        std::this_thread::sleep_for(1ms);
    // Linux thread names hold at most 15 characters and a terminator.
    char threadName[16] = {};
    pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
    this->threadName = threadName;
    csr = _mm_getcsr();
    rec.add(name);
  }
  void releaseJob() override { rec.released++; }
  const char *getJobName() override { return "NamedJob"; }
  Record &rec;
  std::string name, threadName;
  std::atomic<bool> *gate = nullptr;
  uint32_t csr = 0;
};

// Polls about once a millisecond. The condition is tried once more after the limit, so one that
// came true during the last sleep still counts.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;)
  {
    if (done())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

class JobSystem : public ::testing::Test
{
protected:
  // TearDown runs after the test body, when its local jobs are already gone. A test that adds jobs
  // needing release must therefore call term() itself while they exist; the others add with the
  // last argument false.
  void SetUp() override { ASSERT_TRUE(cpujobs::init(4)); }
  void TearDown() override { cpujobs::term(); }
};
} // namespace

TEST_F(JobSystem, AManagerRunsItsQueueInOrderOnItsOwnThreadAndAPrependedJobRunsNext)
{
  EXPECT_FALSE(cpujobs::init(4)) << "already started";
  EXPECT_TRUE(cpujobs::is_inited());
  EXPECT_GE(cpujobs::get_logical_core_count(), 1);
  EXPECT_GE(cpujobs::get_physical_core_count(), 1);
  EXPECT_LE(cpujobs::get_physical_core_count(), cpujobs::get_logical_core_count());

  int id = cpujobs::create_virtual_job_manager(128 << 10, ~uint64_t(0), "TestMgr", 0, 60);
  ASSERT_GE(id, 0);
  Record rec;
  std::atomic<bool> gate{false};
  NamedJob a(rec, "a"), b(rec, "b"), c(rec, "c"), p(rec, "p");
  // Job a holds the manager until the gate opens, so b, c and p pile up behind it. p is added last
  // but at the front, which gives a, p, b, c.
  a.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &a));
  ASSERT_TRUE(wait_until([&] { return cpujobs::is_job_manager_thread_running(id); }));
  ASSERT_TRUE(cpujobs::add_job(id, &b));
  ASSERT_TRUE(cpujobs::add_job(id, &c, false, false));
  ASSERT_TRUE(cpujobs::add_job(id, &p, true));
  gate = true;
  ASSERT_TRUE(wait_until([&] { return rec.get().size() == 4; }));
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"a", "p", "b", "c"}));
  EXPECT_EQ(a.threadName, "TestMgr");
  EXPECT_STREQ(a.profileLabel, "NamedJob");
  // Only the control bits are compared, since the sticky exception flags in the same register
  // depend on earlier arithmetic. Leaving MXCSR_ROUNDING out of the expected value demands round
  // to nearest, whose bits are zero.
  EXPECT_EQ(a.csr & (MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO | MXCSR_EXCEPTION_MASKS | MXCSR_ROUNDING),
    MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO | MXCSR_EXCEPTION_MASKS)
    << "manager threads run with the engine's floating-point state";

  EXPECT_EQ(rec.released.load(), 0) << "finished jobs wait for their release";
  cpujobs::term();
  // a, b and p were added with release needed and c without, hence 3 of the 4.
  EXPECT_EQ(rec.released.load(), 3) << "every need-release job, and only those, is released at the stop";
  EXPECT_FALSE(cpujobs::is_inited());
  EXPECT_FALSE(cpujobs::add_job(id, &a));
  // Shows that the system can start again after a stop, and gives TearDown a running one to end.
  ASSERT_TRUE(cpujobs::init(4));
}

TEST_F(JobSystem, AnIdleManagerThreadEndsAndTheNextJobStartsAFreshOne)
{
  // The null name makes the thread call itself "JobMgr#" and the id. The last argument is the idle
  // time, kept short here so that the thread ends within the wait below.
  int id = cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), nullptr, 0, 1);
  ASSERT_GE(id, 0);
  Record rec;
  NamedJob first(rec, "first"), second(rec, "second");
  ASSERT_TRUE(cpujobs::add_job(id, &first, false, false));
  ASSERT_TRUE(wait_until([&] { return rec.get().size() == 1; }));
  EXPECT_EQ(first.threadName, "JobMgr#" + std::to_string(id));
  ASSERT_TRUE(wait_until([&] { return !cpujobs::is_job_manager_thread_running(id); }))
    << "the thread did not end after its idle time";
  ASSERT_TRUE(cpujobs::add_job(id, &second, false, false));
  ASSERT_TRUE(wait_until([&] { return rec.get().size() == 2; }));
  // The name belongs to the manager, so the fresh thread carries the same one.
  EXPECT_EQ(second.threadName, first.threadName);
}

TEST_F(JobSystem, ManyPostersKeepTheirOrderAndEveryJobRunsOnce)
{
  int id = cpujobs::create_virtual_job_manager(128 << 10, ~uint64_t(0), "Posted", 0, 0);
  ASSERT_GE(id, 0);
  constexpr int POSTERS = 6, PER_POSTER = 150;
  Record rec;
  std::vector<std::unique_ptr<NamedJob>> jobs;
  // Jobs are stored poster by poster: job 5 of poster 2 is jobs[2 * 150 + 5], which is jobs[305],
  // and is named "2:5". Every job is built before a poster starts, so the vector never changes
  // while threads read it.
  for (int t = 0; t < POSTERS; t++)
    for (int i = 0; i < PER_POSTER; i++)
      jobs.push_back(std::make_unique<NamedJob>(rec, std::to_string(t) + ":" + std::to_string(i)));
  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  for (int t = 0; t < POSTERS; t++)
    posters.emplace_back([&, t] {
      for (int i = 0; i < PER_POSTER; i++)
        if (!cpujobs::add_job(id, jobs[size_t(t * PER_POSTER + i)].get()))
          refused++;
    });
  for (std::thread &t : posters)
    t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(wait_until([&] { return rec.get().size() == size_t(POSTERS * PER_POSTER); }));
  // Posters may interleave freely, so only the order within each poster is fixed. next[t] is the
  // number expected next from poster t; with 900 records in total, a lost or repeated job would
  // break a sequence.
  std::vector<int> next(POSTERS, 0);
  for (const std::string &s : rec.get())
  {
    // stoi stops at the colon, so "3:17" gives t = 3, and the text after the colon gives i = 17.
    int t = std::stoi(s), i = std::stoi(s.substr(s.find(':') + 1));
    EXPECT_EQ(i, next[size_t(t)]++) << "poster " << t << " out of order";
  }
  cpujobs::term(); // releases the finished jobs while they exist
  EXPECT_EQ(rec.released.load(), POSTERS * PER_POSTER);
}

TEST_F(JobSystem, ReAddingAnOwnedJobWaitsUntilItLeftTheQueue)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), "Owned", 0, 0);
  Record rec;
  std::atomic<bool> gate{false};
  NamedJob blocker(rec, "blocker"), owned(rec, "owned");
  blocker.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &blocker, false, false));
  ASSERT_TRUE(cpujobs::add_job(id, &owned, false, false));
  // The second add blocks until the job has left the queue, and the queue is held by the gate. It
  // needs a thread of its own, because this one has to open the gate.
  std::thread again([&] { EXPECT_TRUE(cpujobs::add_job(id, &owned, false, false)); });
  // Gives the other thread time to reach its add. Nothing may be recorded yet, as blocker still
  // waits and owned is behind it.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rec.get().size(), 0u);
  gate = true;
  // Joining first ensures that the second add has been accepted before the three runs are counted.
  again.join();
  ASSERT_TRUE(wait_until([&] { return rec.get().size() == 3; }));
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"blocker", "owned", "owned"}));
}

TEST_F(JobSystem, TheTableHasALimitAndUnknownIdsAreRefused)
{
  // init(4) leaves room for ids 0 to 3, handed out in order, and the fifth request gets -1.
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), nullptr, 0, 0), i);
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), nullptr, 0, 0), -1);
  cpujobs::term();
  ASSERT_TRUE(cpujobs::init(2));
  Record rec;
  NamedJob j(rec, "j");
  EXPECT_FALSE(cpujobs::add_job(1, &j)) << "a context that was never created refuses jobs";
  // After init(2), id 1 is in range but unused and is merely refused, while id 2 is outside the
  // table and ends the process. The handle is set to 2, standard error, because that is where a
  // death test looks for the expected text.
  EXPECT_DEATH(
    {
      debug_set_console_handle(2);
      cpujobs::add_job(2, &j);
    },
    "core_or_vmgr_id");
}

TEST_F(JobSystem, ThreadsThatAskForAnyProcessorLeaveTheReservedOneFree)
{
  // The test below looks at processor 2, which exists only with three or more.
  if (cpujobs::get_logical_core_count() < 3)
    GTEST_SKIP() << "needs 3 processors";
  struct AffinityThread : KvThread
  {
    AffinityThread() : KvThread("Affinity") {}
    void execute() override
    {
      cpu_set_t set;
      CPU_ZERO(&set);
      pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
      onReserved = CPU_ISSET(2, &set);
      count = CPU_COUNT(&set);
    }
    // Starts as true, so a thread that never reached execute() fails the test instead of passing
    // it.
    bool onReserved = true;
    int count = 0;
  } t;
  ASSERT_TRUE(t.start());
  // The fields are plain, so they are read only after the thread has ended.
  ASSERT_TRUE(t.terminate(true, 10000));
  EXPECT_FALSE(t.onReserved);
  EXPECT_GE(t.count, 1);
}

TEST_F(JobSystem, ShellExecutionIsQueuedOnItsManagerUnlessTheCallerWaits)
{
  const TempDir tree("rt_jobs");
  const std::string &dir = tree.path;
  // The id comes from the same table of four managers. Asking again must return the same id, and
  // its thread must not run until a job arrives.
  EXPECT_LT(get_win_execute_mgr_id(), 4);
  int mgr = get_win_execute_mgr_id();
  ASSERT_GE(mgr, 0);
  EXPECT_EQ(get_win_execute_mgr_id(), mgr);
  EXPECT_FALSE(cpujobs::is_job_manager_thread_running(mgr));
  // The shell writes q.tmp and then renames it, so the polling below never sees a half-written
  // q.txt.
  ASSERT_TRUE(os_shell_execute("open", "/bin/sh", "-c \"echo queued > q.tmp && mv q.tmp q.txt\"", dir.c_str()));
  EXPECT_TRUE(cpujobs::is_job_manager_thread_running(mgr)) << "the job went to the manager";
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(dir + "/q.txt");
    std::string s;
    return bool(std::getline(in, s)) && s == "queued";
  }));
  // With wait the failure still comes back to the caller.
  EXPECT_FALSE(os_shell_execute("open", (dir + "/missing.doc").c_str(), nullptr, nullptr, true));
}
