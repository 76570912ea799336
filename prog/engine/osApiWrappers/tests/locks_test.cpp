#include <osApiWrappers/kvl_events.h>
#include <osApiWrappers/kvl_futex.h>
#include <osApiWrappers/kvl_rwLock.h>

#include <gtest/gtest.h>
#include <eventually.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
struct WaitOnAddressMode
{
  explicit WaitOnAddressMode(bool on) : was(is_wait_on_address_enabled()) { init_win_wait_on_address(on); }
  ~WaitOnAddressMode() { init_win_wait_on_address(was); }
  bool was;
};
} // namespace

class FutexMutexTest : public ::testing::TestWithParam<bool>
{};

TEST_P(FutexMutexTest, ContendedIncrementsAreNeverLostAndTheWordEndsFree)
{
  WaitOnAddressMode mode(GetParam());
  futex_word_t word{0};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        futex_lock(word);
        counter = counter + 1;
        futex_unlock(word);
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 6 * 20000);
  EXPECT_EQ(word.load(), 0);
}

TEST_P(FutexMutexTest, ContendedWordReturnsToZeroAndTheSleeperGetsTheLock)
{
  WaitOnAddressMode mode(GetParam());
  futex_word_t word{0};
  futex_lock(word);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    futex_lock(word);
    got = true;
    futex_unlock(word);
  });
  ASSERT_TRUE(eventually([&] { return word.load() == 2; }));
  EXPECT_FALSE(got.load());
  futex_unlock(word);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(word.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(WaitModes, FutexMutexTest, ::testing::Values(true, false),
  [](const auto &info) { return info.param ? std::string("FutexCall") : std::string("BackOff"); });

TEST(ReentrantRwLock, OwnerNestsWritesAndReadsAndReleasesOnlyAtTheOutermostEnd)
{
  OSReentrantReadWriteLock lock;
  std::atomic<bool> readerIn{false};
  std::thread reader;
  {
    ScopedWriteLock outer(lock);
    {
      ScopedWriteLock inner(lock);
      ScopedReadLock read(lock);
    }
    reader = std::thread([&] {
      ScopedReadLock r(lock);
      readerIn = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(readerIn.load()) << "the slim lock was released by an inner guard";
  }
  reader.join();
  EXPECT_TRUE(readerIn.load());
}

TEST(ReentrantRwLock, TwoReadersShareAndAWriterWaitsForBothDepthsToEnd)
{
  OSReentrantReadWriteLock lock;
  std::atomic<int> readersIn{0};
  std::atomic<bool> release{false}, writerIn{false};
  auto readerBody = [&] {
    lock.lockRead();
    lock.lockRead();
    readersIn++;
    while (!release)
      std::this_thread::sleep_for(1ms);
    lock.unlockRead();
    lock.unlockRead();
  };
  std::thread r1(readerBody), r2(readerBody);
  ASSERT_TRUE(eventually([&] { return readersIn == 2; }));
  std::thread w([&] {
    ScopedWriteLock g(lock);
    writerIn = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(writerIn.load());
  release = true;
  r1.join();
  r2.join();
  w.join();
  EXPECT_TRUE(writerIn.load());
}

TEST(ReentrantRwLock, GuardsOnANullLockDoNothing)
{
  ScopedReadLock r(nullptr);
  ScopedWriteLock w(nullptr);
  ScopedSpinRwReadLock sr(nullptr);
  ScopedSpinRwWriteLock sw(nullptr);
}

TEST(ReentrantRwLockDeathTest, UnbalancedUnlocksStopTheProcess)
{
  EXPECT_DEATH(
    {
      OSReentrantReadWriteLock lock;
      lock.unlockRead();
    },
    "");
  EXPECT_DEATH(
    {
      OSReentrantReadWriteLock lock;
      lock.unlockWrite();
    },
    "");
}

TEST(SpinRwLock, AWaitingWriterKeepsNewReadersOutAndLeavesTheWordFree)
{
  spin_rw_word_t word{0};
  spin_rw_lock_read(word);
  std::atomic<bool> writerIn{false}, readerIn{false}, writerSawReader{false};
  std::thread writer([&] {
    ScopedSpinRwWriteLock g(&word);
    writerIn = true;
    std::this_thread::sleep_for(20ms);
    writerSawReader = readerIn.load();
  });
  ASSERT_TRUE(eventually([&] { return (word.load() >> 16) == 1; }));
  std::thread reader([&] {
    ScopedSpinRwReadLock g(&word);
    readerIn = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(readerIn.load()) << "a reader got in past a waiting writer";
  EXPECT_FALSE(writerIn.load());
  spin_rw_unlock_read(word);
  writer.join();
  reader.join();
  EXPECT_TRUE(writerIn.load());
  EXPECT_FALSE(writerSawReader.load());
  EXPECT_EQ(word.load(), 0u);
}

TEST(SpinRwLock, ReadersAndWritersTogetherKeepDataConsistent)
{
  spin_rw_word_t word{0};
  long a = 0, b = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; i++)
        if (t % 2)
        {
          ScopedSpinRwWriteLock g(&word);
          a++;
          b++;
        }
        else
        {
          ScopedSpinRwReadLock g(&word);
          if (a != b)
            torn++;
        }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 10000);
  EXPECT_EQ(word.load(), 0u);
}

TEST(OsEvent, AutoResetWakesOneWaiterPerSetManualResetWakesAll)
{
  for (bool manual : {false, true})
  {
    SCOPED_TRACE(manual ? "manual" : "auto");
    os_event_t ev;
    os_event_create(&ev, "test", manual, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++)
      waiters.emplace_back([&] {
        if (os_event_wait(&ev, 500) == OS_WAIT_OK)
          woken++;
      });
    std::this_thread::sleep_for(20ms);
    os_event_set(&ev);
    for (auto &w : waiters)
      w.join();
    EXPECT_EQ(woken.load(), manual ? 3 : 1);
    EXPECT_EQ(os_event_wait(&ev, 0), manual ? OS_WAIT_OK : OS_WAIT_TIMEOUTED);
    EXPECT_EQ(os_event_destroy(&ev), 0);
  }
}

TEST(OsEvent, TimeOutsNoLimitAndInitialState)
{
  os_event_t ev;
  os_event_create(&ev, "t", false, true);
  EXPECT_EQ(os_event_wait(&ev, 0), OS_WAIT_OK);
  EXPECT_EQ(os_event_wait(&ev, 10), OS_WAIT_TIMEOUTED);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    os_event_set(&ev);
  });
  EXPECT_EQ(os_event_wait(&ev, -1), OS_WAIT_OK);
  setter.join();
  os_event_destroy(&ev);
}

TEST(OsEvent, NullAndDestroyedEventsAnswerMinusOneWithoutBlocking)
{
  os_event_t ev;
  os_event_create(&ev);
  ASSERT_EQ(os_event_destroy(&ev), 0);
  for (os_event_t *e : {(os_event_t *)nullptr, &ev})
  {
    EXPECT_EQ(os_event_wait(e, -1), -1);
    EXPECT_EQ(os_event_set(e), -1);
    EXPECT_EQ(os_event_destroy(e), -1);
  }
}

TEST(OsMutex, TimeOutZeroFailsWhileHeldElsewhereAndNoLimitWaits)
{
  os_mutex_t m;
  ASSERT_TRUE(os_mutex_create(&m));
  ASSERT_EQ(os_mutex_wait(&m, -1), 0);
  EXPECT_EQ(os_mutex_wait(&m, 0), 0) << "reentrant for the owner";
  os_mutex_release(&m);
  std::atomic<int> zeroWait{99}, timedWait{99}, unlimited{99};
  std::thread other([&] {
    zeroWait = os_mutex_wait(&m, 0);
    timedWait = os_mutex_wait(&m, 20);
    unlimited = os_mutex_wait(&m, -1);
    os_mutex_release(&m);
  });
  ASSERT_TRUE(eventually([&] { return timedWait != 99; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(unlimited.load(), 99);
  os_mutex_release(&m);
  other.join();
  EXPECT_EQ(zeroWait.load(), -1);
  EXPECT_EQ(timedWait.load(), -1);
  EXPECT_EQ(unlimited.load(), 0);
  EXPECT_EQ(os_mutex_destroy(&m), 0);
  EXPECT_EQ(os_mutex_wait(&m, -1), -1);
  EXPECT_EQ(os_mutex_wait(nullptr, -1), -1);
}

TEST(OsMutex, AMutexAbandonedByAnEndedThreadCountsAsAcquired)
{
#ifdef KV_TSAN
  GTEST_SKIP() << "the thread sanitizer does not model robust mutexes";
#endif
  os_mutex_t m;
  ASSERT_TRUE(os_mutex_create(&m));
  std::thread([&] { ASSERT_EQ(os_mutex_wait(&m, -1), 0); }).join();
  EXPECT_EQ(os_mutex_wait(&m, 100), 0);
  EXPECT_EQ(os_mutex_release(&m), 0);
  os_mutex_destroy(&m);
}

TEST_P(FutexMutexTest, EverySleeperIsWokenInTurnWhenTheHolderLetsGo)
{
  WaitOnAddressMode mode(GetParam());
  futex_word_t word{0};
  futex_lock(word);
  constexpr int SLEEPERS = 8;
  std::atomic<int> done{0}, started{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < SLEEPERS; i++)
    sleepers.emplace_back([&] {
      started++;
      futex_lock(word);
      std::this_thread::sleep_for(1ms);
      done++;
      futex_unlock(word);
    });
  ASSERT_TRUE(eventually([&] { return started == SLEEPERS && word.load() == 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done.load(), 0);
  futex_unlock(word);
  EXPECT_TRUE(eventually([&] { return done == SLEEPERS; }));
  for (auto &t : sleepers)
    t.join();
  EXPECT_EQ(word.load(), 0);
}
