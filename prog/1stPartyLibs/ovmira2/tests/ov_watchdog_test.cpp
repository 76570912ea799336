#include <ov_logCapture.h>
#include "ov_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace
{
std::atomic<uint32_t> fake_now{0};
uint32_t fake_ticks() { return fake_now; }

void to_stderr(const char *text) { fputs(text, stderr); }

// Lets the watchdog thread run a few of its 100 ms cycles.
void let_cycles_pass() { usleep(350000); }

// The death tests' children: the log goes to stderr, where the test reads it.
struct Child
{
  Child(uint32_t start)
  {
    alarm(20);
    ov_log_set_sink(to_stderr);
    fake_now = start;
  }
};

void expire_after_30_seconds(void (*terminate)(), void (*expired)(), uint32_t start)
{
  Child child(start);
  OvWatchdog dog(30, fake_ticks);
  dog.onTerminate = terminate;
  dog.onExpire = expired;
  dog.start();
  let_cycles_pass();
  fake_now = start + 29999;
  let_cycles_pass();
  fputs(dog.hasFired() ? "fired early\n" : "still watching\n", stderr);
  fake_now = start + 30050;
  sleep(5);
  _exit(0);
}

void say_terminated() { fputs("terminate callback\n", stderr); }
void say_expired() { fputs("expire callback\n", stderr); }
} // namespace

TEST(OvWatchdogDeathTest, TerminatingModeEndsWithExitCode100)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads behind
  EXPECT_EXIT(expire_after_30_seconds(say_terminated, nullptr, 1000), testing::ExitedWithCode(100),
    "still watching\n(.|\n)*Watchdog hasn't been pinged for 30 seconds \\(30\\.050\\)\n"
    "Process terminated\nterminate callback");
}

TEST(OvWatchdogDeathTest, ExpiryCallsTheCallbackAndHandsOverToTheCrashPath)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads behind
  // Across the wrap of the 32-bit tick count.
  EXPECT_EXIT(expire_after_30_seconds(nullptr, say_expired, 0xFFFFF000u), testing::KilledBySignal(SIGTRAP),
    "Watchdog hasn't been pinged for 30 seconds \\(30\\.050\\)\nexpire callback");
}

static void survive_a_sleep_and_a_pause()
{
  Child child(5000);
  OvWatchdog dog(30, fake_ticks);
  dog.start();
  let_cycles_pass();
  fake_now = 5000 + 3600 * 1000; // the machine slept for an hour
  let_cycles_pass();
  fake_now += 29000; // the count restarted at the jump
  let_cycles_pass();
  dog.pause();
  let_cycles_pass();
  fake_now += 100000;
  let_cycles_pass();
  dog.resume();
  let_cycles_pass();
  fake_now += 29000;
  let_cycles_pass();
  fputs(dog.hasFired() ? "fired\n" : "not fired\n", stderr);
  _exit(0);
}

TEST(OvWatchdogDeathTest, AClockJumpCountsAsAPingAndAPauseNeverExpires)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads behind
  EXPECT_EXIT(survive_a_sleep_and_a_pause(), testing::ExitedWithCode(0),
    "^Creating thread \"Watchdog thread\"...\nThread \"Watchdog thread\" started\n"
    "Unexpected time wrap in 3570\\.000 seconds detected\nnot fired\n$");
}

TEST(OvWatchdog, DestroyingAStartedWatchdogReturnsOnceItsThreadLeft)
{
  LogCapture log;
  {
    OvWatchdog dog(30);
    ASSERT_TRUE(dog.start());
    dog.ping();
    usleep(50000);
  }
  EXPECT_EQ(log.count("Thread \"Watchdog thread\" done"), 1);
}
