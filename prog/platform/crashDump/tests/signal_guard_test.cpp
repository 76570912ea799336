/*
 * Drives the signal guard with two handlers that only count their calls, which shows which of them
 * is in force. The fixture installs the owner's handler through the guard's own sigaction entry
 * and only then turns protection on for SIGUSR1; teardown undoes this in reverse order. In
 * between, the tests go through plain sigaction and signal and compare what these report with what
 * stays installed.
 */
#include <signal_guard.h>

#include <gtest/gtest.h>
#include <signal.h>

namespace
{
volatile sig_atomic_t owner_calls = 0, foreign_calls = 0;
void owner_handler(int) { owner_calls = owner_calls + 1; }
void foreign_handler(int) { foreign_calls = foreign_calls + 1; }

sighandler_t current_handler(int sig)
{
  struct sigaction now;
  // A null new action makes this a query, so looking does not disturb what is installed.
  EXPECT_EQ(sigaction(sig, nullptr, &now), 0);
  return now.sa_handler;
}

struct Guarded : ::testing::Test
{
  void SetUp() override
  {
    struct sigaction sa{};
    sa.sa_handler = owner_handler;
    ASSERT_EQ(crash_signal_guard_real_sigaction(SIGUSR1, &sa, &saved), 0);
    ASSERT_TRUE(crash_signal_guard_enable(&PROTECTED, 1));
  }
  void TearDown() override
  {
    crash_signal_guard_disable();
    crash_signal_guard_real_sigaction(SIGUSR1, &saved, nullptr);
  }
  static constexpr int PROTECTED = SIGUSR1;
  struct sigaction saved;
};
} // namespace

TEST_F(Guarded, ReplacingAProtectedHandlerChangesNothingAndReportsTheOneInForce)
{
  struct sigaction foreign{}, old{};
  foreign.sa_handler = foreign_handler;
  EXPECT_EQ(sigaction(SIGUSR1, &foreign, &old), 0);
  EXPECT_EQ(old.sa_handler, owner_handler);
  EXPECT_EQ(signal(SIGUSR1, SIG_DFL), owner_handler);
  EXPECT_EQ(signal(SIGUSR1, SIG_IGN), owner_handler);
  EXPECT_EQ(current_handler(SIGUSR1), owner_handler);
  // raise returns only after the handler has run in this thread, so the counts can be read at
  // once.
  raise(SIGUSR1);
  EXPECT_EQ(owner_calls, 1);
  EXPECT_EQ(foreign_calls, 0);

  // other signals pass through, and the owner still changes its own
  sighandler_t before = signal(SIGUSR2, foreign_handler);
  EXPECT_EQ(current_handler(SIGUSR2), foreign_handler);
  // The fixture puts back only SIGUSR1, so this one is undone here.
  signal(SIGUSR2, before);
  struct sigaction sa{};
  sa.sa_handler = foreign_handler;
  EXPECT_EQ(crash_signal_guard_real_sigaction(SIGUSR1, &sa, nullptr), 0);
  EXPECT_EQ(current_handler(SIGUSR1), foreign_handler);
}

TEST_F(Guarded, OnceDisabledHandlersChangeAgain)
{
  EXPECT_TRUE(crash_signal_guard_is_protected(SIGUSR1));
  EXPECT_FALSE(crash_signal_guard_is_protected(SIGUSR2));
  crash_signal_guard_disable();
  EXPECT_FALSE(crash_signal_guard_is_protected(SIGUSR1));
  EXPECT_EQ(signal(SIGUSR1, foreign_handler), owner_handler);
  EXPECT_EQ(current_handler(SIGUSR1), foreign_handler);
  // 0 is no valid signal number; the valid SIGUSR1 beside it must not become protected either.
  const int bad[] = {SIGUSR1, 0};
  EXPECT_FALSE(crash_signal_guard_enable(bad, 2));
  EXPECT_FALSE(crash_signal_guard_is_protected(SIGUSR1)) << "a refused list protects nothing";
}
